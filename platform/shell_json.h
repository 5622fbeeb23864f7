// One JSON object of a service reply as a map from member name to text, for the reply parsers.
// No shared state; any thread.
#pragma once

#include <map>
#include <string>

namespace platform {

// Arrays and objects nested deeper than this are refused as malformed: no reply of the service
// comes close, and it keeps hostile input from exhausting the stack.
constexpr int kMaxJsonDepth = 256;

// The object is the root when key is empty, else the first element of the array under key
// in the root; missing or not an object gives an empty map. Values become text: strings as
// they are, numbers in their shortest form (1.0 gives "1"), true and false "1" and "0", null
// "<null>", arrays and objects their compact JSON text.
// Throws std::invalid_argument "JSON string is not UTF-8" for text that is not UTF-8 and
// std::runtime_error "JSON parsing failed" for text that is not JSON.
std::map<std::string, std::string> shell_parse_json_object(const std::string& json,
                                                           const std::string& key);

}  // namespace platform
