// The app's small persistent settings ("user defaults"): string values by key, kept as one
// JSON object in a file that is read once and written whole by synchronize(). A damaged or
// oversized file reads as empty, with one line on standard error. Main thread only.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace platform {

class UserDefaults {
 public:
  // Far above what a handful of keys need.
  static constexpr std::size_t kMaxFileBytes = 1u << 20;

  // Reads the file when it exists.
  explicit UserDefaults(std::string path);

  std::optional<std::string> get(const std::string& key) const;
  void set(const std::string& key, const std::string& value);
  void remove(const std::string& key);
  // Writes every value to the file (replaced whole or not at all); false when it could not.
  bool synchronize() const;

 private:
  std::string path_;
  std::map<std::string, std::string> values_;
};

}  // namespace platform
