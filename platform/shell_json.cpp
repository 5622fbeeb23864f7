#include "platform/shell_json.h"

#include <glib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace platform {
namespace {

using nlohmann::json;

struct TooDeep {};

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

json parse(const std::string& text) {
  if (!is_utf8(text)) throw std::invalid_argument("JSON string is not UTF-8");
  // The parser takes a NUL byte for the end of the text and would accept whatever follows.
  if (text.find('\0') != std::string::npos) throw std::runtime_error("JSON parsing failed");
  try {
    return json::parse(text, [](int depth, json::parse_event_t, json&) {
      if (depth > kMaxJsonDepth) throw TooDeep{};
      return true;
    });
  } catch (const json::exception&) {
  } catch (const TooDeep&) {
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
