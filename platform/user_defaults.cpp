/*
 * Loads the file into an in-memory map once, in the constructor, serves get, set and remove from
 * that map alone, and writes the whole map back as indented JSON in synchronize. Any load failure
 * (unreadable, oversized, unparsable or not an object) empties the map and logs one line, so the
 * object starts empty rather than with part of the file.
 */
#include "platform/user_defaults.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "sdk/core/file_util.h"

namespace platform {

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
  // A missing file is no error and logs nothing.
  if (!util::file_exists(path_)) return;
  std::vector<unsigned char> bytes;
  try {
    if (!util::read_regular_file(path_, bytes)) throw std::runtime_error("not a readable file");
    // The size is checked only after the whole file has been read.
    if (bytes.size() > kMaxFileBytes) throw std::runtime_error("file too large");
    const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end());
    if (!json.is_object()) throw std::runtime_error("not a JSON object");
    for (const auto& [key, value] : json.items()) {
      // Values that are not strings are skipped silently, so they read as absent and are dropped
      // by the next synchronize.
      if (value.is_string()) values_[key] = value.get<std::string>();
    }
  } catch (const std::exception& e) {
    values_.clear();
    std::cerr << "Ignoring user defaults " << path_ << ": " << e.what() << "\n";
  }
}

std::optional<std::string> UserDefaults::get(const std::string& key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void UserDefaults::set(const std::string& key, const std::string& value) {
  values_[key] = value;
}

void UserDefaults::remove(const std::string& key) {
  values_.erase(key);
}

bool UserDefaults::synchronize() const {
  nlohmann::json json = nlohmann::json::object();
  // Keys come out sorted, as both the map and the library's default object are ordered.
  for (const auto& [key, value] : values_) json[key] = value;
  // Invalid UTF-8 in a value is replaced rather than refused, so the file is always written.
  const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return util::write_file(path_, text.data(), static_cast<int>(text.size()));
}

}  // namespace platform
