/*
 * Does printf-style formatting into a fixed buffer, splits on whole delimiters or on runs of one
 * separator character (split builds on split_on_string), and percent-encodes bytes.
 */
#include "sdk/core/string_util.h"

#include <cstdarg>
#include <cstdio>

namespace util {

std::string format(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  // vsnprintf writes at most 2047 characters and a NUL, returning the length it would have needed;
  // a negative value means formatting failed, which yields an empty string.
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return std::string();
  // Built from the NUL-terminated buffer, so the result also stops at the first NUL that a %c of
  // zero writes.
  return std::string(buffer);
}

std::vector<std::string> split_on_string(const std::string& text, const std::string& delimiter) {
  if (delimiter.empty()) return {text};
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t match = text.find(delimiter, start);
    if (match == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, match - start));
    start = match + delimiter.size();
  }
}

std::vector<std::string> split(const std::string& text, const std::string& delimiters) {
  if (delimiters.size() != 1) return split_on_string(text, delimiters);
  std::vector<std::string> all = split_on_string(text, delimiters);
  // Interior empty pieces come from runs of the separator, which count as one.
  std::vector<std::string> pieces;
  for (size_t i = 0; i < all.size(); ++i) {
    // For "a||b|" the pieces a, "", b, "" lose only the interior empty one, giving a, b, "".
    if (all[i].empty() && i != 0 && i + 1 != all.size()) continue;
    pieces.push_back(all[i]);
  }
  return pieces;
}

std::string percent_encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      // Unsigned bytes keep both nibble indexes in 0..15; a space, 0x20, becomes %20.
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

}  // namespace util
