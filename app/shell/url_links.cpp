/*
 * Splits links of the app's scheme into a URICommand and decodes percent escapes. parse_link
 * checks the scheme first and then the byte cap. It takes type, id and action from the path before
 * the first "?". It fills the parameters from the query, which runs up to a second "?", and
 * refuses more pairs than the cap before storing any of them. percent_decode replaces each valid
 * escape, but returns its input whole when the result is not UTF-8 or holds a NUL.
 * decode_url_format turns "+" into blanks first.
 */
#include "app/shell/url_links.h"

#include <glib.h>

#include <iostream>

#include "app/core/page_calls.h"
#include "sdk/core/string_util.h"

namespace shell {
namespace {

// Returns -1 for any character that is not a hex digit, so callers test for >= 0 before using the
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<URICommand> parse_link(const std::string& text) {
  const std::string scheme = kLinkScheme;
  // A text shorter than the scheme compares unequal, so an empty text is refused here. A text of
  // another scheme is refused silently, even when it is past the byte cap.
  if (text.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  if (text.size() > kMaxLinkBytes) {
    std::cerr << "Link ignored: longer than " << kMaxLinkBytes << " bytes" << std::endl;
    return std::nullopt;
  }
  const std::string rest = text.substr(scheme.size());
  // The path ends at the first "?". For "placed_world?id=1/2", the "/" inside the query does not
  // count, so the path has one field and the link is refused.
  const size_t query_start = rest.find('?');
  const std::string path = rest.substr(0, query_start);

  const std::vector<std::string> fields = util::split_on_string(path, "/");
  if (fields.size() < 2) return std::nullopt;
  URICommand command(fields[0], fields[1], fields.size() >= 3 ? fields[2] : "view");

  if (query_start != std::string::npos) {
    // For "k=v?ignored=1", the query is just "k=v".
    const size_t query_end = rest.find('?', query_start + 1);
    const std::string query =
        rest.substr(query_start + 1, query_end == std::string::npos ? std::string::npos
                                                                    : query_end - query_start - 1);
    const std::vector<std::string> pairs = util::split_on_string(query, "&");
    // The count is checked before anything is stored. A query of only separators still yields one
    // element per "&", so 10000 of them are refused.
    if (pairs.size() > kMaxLinkParameters) {
      std::cerr << "Link ignored: more than " << kMaxLinkParameters << " parameters" << std::endl;
      return std::nullopt;
    }
    for (const std::string& pair : pairs) {
      const size_t equals = pair.find('=');
      // A key given twice keeps its last value through operator[]; "a=1&a=2" gives a=2.
      if (equals == std::string::npos) {
        command.parameters[pair] = "";
      } else {
        // Only the text up to a second "=" is the value.
        const size_t value_end = pair.find('=', equals + 1);
        command.parameters[pair.substr(0, equals)] =
            pair.substr(equals + 1, value_end == std::string::npos ? std::string::npos
                                                                   : value_end - equals - 1);
      }
    }
  }
  return command;
}

std::string percent_decode(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The test i + 2 < size makes sure both digits exist. "%4" and "100%" stay as they are, and
    // "%zz%41" becomes "%zzA".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      // "%7C" gives 7*16+12 = 124, which is "|".
      decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  // A NUL would cut the text short for every C string API behind us.
  if (decoded.find('\0') != std::string::npos ||
      !g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr)) {
    // The whole input comes back still escaped, never a partly decoded text. For example, "%ff"
    // decodes to the byte 0xff, which is not UTF-8, so the result is "%ff".
    return text;
  }
  return decoded;
}

std::string decode_url_format(const std::string& text) {
  // Plus signs are replaced before decoding, so an escaped "%2B" survives as "+". For example,
  // "a+b%20c%2B" becomes "a b c+".
  std::string plus_free = text;
  for (char& c : plus_free) {
    if (c == '+') c = ' ';
  }
  return percent_decode(plus_free);
}

std::string uri_received_script(const URICommand& command) {
  return page_calls::uri_received(command.type, command.id, command.action);
}

}  // namespace shell
