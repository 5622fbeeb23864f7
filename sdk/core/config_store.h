// The configuration store: dotted keys ("slam.mapper.max_size") to lists of text values,
// with an optional override store searched first. One process-wide store, global_config,
// serves every component; every operation may be called from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vision {

// Bad configuration text, file or value; the message names the file (or key) and line.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ConfigStore {
 public:
  using Values = std::map<std::string, std::vector<std::string>>;

  ConfigStore() = default;
  // Copies the override pointer and the values; each store keeps its own mutex.
  ConfigStore(const ConfigStore& other);
  ConfigStore& operator=(const ConfigStore& other);

  // Typed getters: a missing key (or one with an empty list) gets the default written back
  // into this store (never into the override) as text that reads back to the same value,
  // and the default is returned. A present value is converted from its first element.

  std::string get_string(const std::string& key, const std::string& default_value);
  // False only for the exact text "0"; a present key with an empty list reads as true.
  bool get_bool(const std::string& key, bool default_value);
  // Numbers are read like a stream read: leading space skipped, trailing text ignored
  // ("12px" is 12, "1.5" as an int is 1). Text that does not start with a number gives
  // the default (without writing it back).
  int get_int(const std::string& key, int default_value);
  float get_float(const std::string& key, float default_value);
  double get_double(const std::string& key, double default_value);
  // Text "4,,5" is {4, 5}: empty pieces and pieces that are not numbers are dropped.
  std::vector<int> get_int_list(const std::string& key, const std::vector<int>& default_value);
  // The escaped-list form (see format_string_list); a bad escape raises ConfigError.
  std::vector<std::string> get_string_list(const std::string& key,
                                           const std::vector<std::string>& default_value);

  // Replace the key's list in this store's own values (also while an override is set).
  void set_values(const std::string& key, const std::vector<std::string>& values);
  void set_string(const std::string& key, const std::string& value);

  // The other store is searched first until clear_override; it is not owned and must
  // outlive its use here. A chain that would lead back to this store is refused
  // (std::invalid_argument).
  void set_override(ConfigStore* other);
  void clear_override();

  // INI text: "[section]" lines, "name = value" lines, "#" comments. Each option is stored
  // at once under "prefix.section.name" (no "prefix." when the prefix is empty, no
  // "section." before the first section line), so a bad line raises ConfigError after the
  // options before it have been stored. A later option with the same key replaces it.
  void load_text(const std::string& text, const std::string& prefix);
  // Loads path; a path ending "conf" is first looked for as its zlib-compressed twin ending
  // "hash". A file that does not exist is skipped silently; a damaged one raises ConfigError.
  void load_file(const std::string& path, const std::string& prefix);
  // Loads the built-in profile of that name; an unknown name does nothing.
  void load_builtin_profile(const std::string& name);

  // A copy of this store's own values, without the override.
  Values values() const;

 private:
  // The key's list, override first; caller holds mutex_.
  std::optional<std::vector<std::string>> find(const std::string& key) const;
  std::optional<std::vector<std::string>> find_locked(const std::string& key) const;
  static std::vector<std::string> make_single_value(const std::string& value);
  void load_named_text(const std::string& source, const std::string& text,
                       const std::string& prefix);

  template <typename T, typename Format, typename Parse>
  T get(const std::string& key, const T& default_value, Format format, Parse parse);

  ConfigStore* override_store_ = nullptr;
  mutable std::mutex mutex_;
  Values values_;
};

// The one store the whole program reads its parameters from.
extern ConfigStore global_config;

// Escaped-list form: elements joined with ","; an element holding a comma is quoted, and so
// is a lone empty element (so that it is not read back as an empty list); inside every
// element newline, backslash and quote are written as \n, \\ and \".
std::string format_string_list(const std::vector<std::string>& elements);
// Reads the escaped-list form: commas outside quotes end an element, quotes only group,
// \n, \\, \" and \, are escapes. An empty text is an empty list. Any other escape, or a
// text ending in a lone backslash, raises ConfigError.
std::vector<std::string> parse_string_list(const std::string& text);

}  // namespace vision
