#include "platform/page_script.h"

#include <glib.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace platform {

std::string js_string(const std::string& text) {
  // The JSON writer already escapes every control character, both line separators and all of
  // non-ASCII, and replaces broken UTF-8; only the quote character differs.
  const std::string json =
      nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string literal = "'";
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    const char c = json[i];
    if (c == '\\') {
      if (json[i + 1] == '"') {
        literal += '"';
      } else {
        literal += '\\';
        literal += json[i + 1];
      }
      ++i;
    } else if (c == '\'') {
      literal += "\\'";
    } else {
      literal += c;
    }
  }
  literal += '\'';
  return literal;
}

std::string js_number(double value) {
  if (!std::isfinite(value)) return "NaN";
  // GTK sets the user's locale, whose decimal comma would split one argument into two.
  char buffer[G_ASCII_DTOSTR_BUF_SIZE + 320];
  return g_ascii_formatd(buffer, sizeof buffer, "%f", value);
}

}  // namespace platform
