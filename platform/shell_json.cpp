#include "platform/shell_json.h"

#include <glib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace platform {
namespace {

using nlohmann::json;

std::string number_text(const json& value) {
  std::string text = value.dump();  // the shortest text that reads back as the same double
  if (value.is_number_float() && text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) {
    text.resize(text.size() - 2);
  }
  return text;
}

std::string value_text(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return value.get_ref<const std::string&>();
    case json::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return number_text(value);
    case json::value_t::null:
      return "<null>";
    default:
      return value.dump();
  }
}

// GLib's validator stops at a NUL byte, which is valid UTF-8 (and then fails as JSON).
bool is_utf8(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (!g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Whether arrays and objects nest deeper than kMaxJsonDepth, counting brackets outside strings
// in one pass. The parser's own per-event callback would do the same, but with a callback the
// parser rescans the enclosing array each time an element closes, which makes a reply of many
// small objects quadratic. For text the parser accepts, this count is its nesting; for any
// other text the parser fails on its own.
bool nests_too_deep(const std::string& text) {
  // Every level takes a byte at least.
  if (text.size() <= static_cast<std::size_t>(kMaxJsonDepth)) return false;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return true;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

json parse(const std::string& text) {
  if (!is_utf8(text)) throw std::invalid_argument("JSON string is not UTF-8");
  // The parser takes a NUL byte for the end of the text and would accept whatever follows.
  if (text.find('\0') != std::string::npos || nests_too_deep(text)) {
    throw std::runtime_error("JSON parsing failed");
  }
  try {
    return json::parse(text);
  } catch (const json::exception&) {
  }
  throw std::runtime_error("JSON parsing failed");
}

}  // namespace

std::map<std::string, std::string> shell_parse_json_object(const std::string& text,
                                                           const std::string& key) {
  const json root = parse(text);
  const json* object = &root;
  if (!key.empty()) {
    if (!root.is_object()) return {};
    const auto found = root.find(key);
    if (found == root.end() || !found->is_array() || found->empty()) return {};
    object = &found->front();
  }
  std::map<std::string, std::string> result;
  if (!object->is_object()) return result;
  for (const auto& member : object->items()) result[member.key()] = value_text(member.value());
  return result;
}

}  // namespace platform
