/*
 * Parses the header lines of one HTTP reply as they arrive, one call per line. A line starting
 * with "HTTP/" resets the stored headers, length and status and reads a three-digit status code; a
 * blank line closes a block and counts it when it is final; any other line with a colon becomes a
 * trimmed name/value pair. The byte total accumulates over every response of the reply, while the
 * header count is bounded per response.
 */
#include "app/net/reply_headers.h"

#include <cctype>

namespace network {
namespace {

// Strips leading spaces and tabs, and trailing CR, LF, spaces and tabs, so "  7 \r\n" becomes "7".
std::string trimmed(const char* data, std::size_t length) {
  std::size_t begin = 0;
  while (begin < length && (data[begin] == ' ' || data[begin] == '\t')) ++begin;
  while (length > begin && (data[length - 1] == '\r' || data[length - 1] == '\n' ||
                            data[length - 1] == ' ' || data[length - 1] == '\t')) {
    --length;
  }
  return std::string(data + begin, length - begin);
}

// A decimal length of at most 18 digits, or -1.
long long parse_length(const std::string& text) {
  // Eighteen digits at most keep the value below 10^18, which fits a long long with no overflow;
  // "1234567890123456789012" has 22 characters and gives -1, and a sign such as "-3" fails the
  // digit check.
  if (text.empty() || text.size() > 18) return -1;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

bool equals_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool ReplyHeaders::add_line(const char* data, std::size_t length) {
  // Checked before counting, so a refused line leaves bytes_ unchanged; written as a subtraction
  // so the sum cannot wrap.
  if (length > kMaxBytes - bytes_) return false;
  bytes_ += length;
  std::string line = trimmed(data, length);
  if (line.compare(0, 5, "HTTP/") == 0) {
    status_line_ = line;
    headers_.clear();
    content_length_ = -1;
    status_code_ = 0;
    std::size_t space = line.find(' ');
    // The three characters after the first space must exist: "HTTP/2 200" has its space at 6 and
    // length 10, so the code is 200, while "HTTP/1.1" has no space and leaves 0.
    if (space != std::string::npos && space + 4 <= line.size()) {
      int code = 0;
      bool digits = true;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') digits = false;
        code = code * 10 + (line[i] - '0');
      }
      if (digits) status_code_ = code;
    }
    return true;
  }
  if (line.empty()) {
    // A blank line ends a block; 1xx blocks and 3xx blocks carrying a Location are hops toward
    // another response and are not counted.
    bool interim = status_code_ >= 100 && status_code_ < 200;
    bool redirect_hop = false;
    if (status_code_ >= 300 && status_code_ < 400) {
      for (const auto& h : headers_) {
        if (equals_ignoring_case(h.first, "location")) redirect_hop = true;
      }
    }
    if (!interim && !redirect_hop) ++final_blocks_;
    return true;
  }
  std::size_t colon = line.find(':');
  // Lines without a colon are ignored but still count toward kMaxBytes.
  if (colon == std::string::npos) return true;
  if (headers_.size() >= kMaxCount) return false;
  std::string name = trimmed(line.data(), colon);
  std::string value = trimmed(line.data() + colon + 1, line.size() - colon - 1);
  if (equals_ignoring_case(name, "content-length")) content_length_ = parse_length(value);
  headers_.emplace_back(std::move(name), std::move(value));
  return true;
}

}  // namespace network
