/*
 * Implements ConfigStore, a mutex-guarded map from key to a list of strings that may be backed by
 * an override store whose values win on lookup. Text is loaded from INI-style text, from a file or
 * its zlib-compressed twin, or from a built-in profile; each line becomes a one-element list, and
 * later lines replace earlier ones. The typed getters parse the first element and, when the key is
 * absent, write the formatted default back, so that values() afterwards shows every setting used.
 * String lists travel as comma-separated text with quotes and backslash escapes, written by
 * format_string_list and read by parse_string_list.
 */
#include "sdk/core/config_store.h"

#include <boost/tokenizer.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <locale>
#include <memory>
#include <sstream>

#include "sdk/core/builtin_profiles.h"
#include "sdk/core/zlib_inflate.h"

namespace vision {

// Constructed ahead of ordinary static objects, so that their constructors may already read
// parameters, and destroyed after them. The SDK's threads read it too: the SDK's exit handler,
// registered later, has ended them all before then.
ConfigStore global_config __attribute__((init_priority(101)));

namespace {

// Configuration files are a few kilobytes; anything far larger is not one.
constexpr size_t kMaxConfigFileBytes = 4 << 20;

template <typename T>
std::string format_number(T value) {
  // Shortest text that reads back as the same value (1e-07, 1234567, 0.001).
  char buffer[64];
  std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

template <typename T>
std::optional<T> read_number(const std::string& text) {
  std::istringstream in(text);
  // The classic locale keeps '.' as the decimal point whatever the global locale is.
  in.imbue(std::locale::classic());
  T value{};
  // Reads a leading number and ignores the rest: "12abc" gives 12, "3.5" read as an int gives 3,
  // and "abc" gives nothing.
  if (in >> value) return value;
  return std::nullopt;
}

std::string printable_excerpt(const std::string& line) {
  std::string out;
  for (unsigned char c : line.substr(0, 60)) {
    // Bytes 0x80 and above are kept as they are; only control bytes are shown as \xNN.
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (line.size() > 60) out += "...";
  return out;
}

std::string trim(const std::string& s) {
  const char* space = " \t\r\n";
  size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  size_t last = s.find_last_not_of(space);
  return s.substr(first, last - first + 1);
}

bool has_control_character(const std::string& s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

std::string twin_path(const std::string& path) {
  // Matches any path ending in "conf" with at least one byte before it: "app.conf" gives
  // "app.hash".
  if (path.size() < 5 || path.compare(path.size() - 4, 4, "conf") != 0) return std::string();
  return path.substr(0, path.size() - 4) + "hash";
}

// The file's bytes, or nothing when it does not open; a read error or an oversized file
// raises ConfigError.
std::optional<std::string> read_config_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  // A file that does not open counts as absent, not as an error.
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, n);
    // The size is checked after each chunk, so at most one 4096-byte chunk past the limit is read
    // before giving up.
    if (bytes.size() > kMaxConfigFileBytes)
      throw ConfigError(path + ": larger than a configuration file may be");
    // A short read means end of file or an error; ferror below tells them apart.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) throw ConfigError(path + ": cannot be read");
  return bytes;
}

// One zlib stream (two-byte header, Adler-32 trailer), whole and nothing after it.
std::string inflate_config(const std::string& compressed, const std::string& path) {
  std::string text;
  const util::InflateResult result = util::zlib_inflate(
      reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size(),
      kMaxConfigFileBytes, util::TrailingBytes::rejected, text);
  switch (result.outcome) {
    case util::InflateOutcome::ok:
      return text;
    case util::InflateOutcome::cannot_start:
      throw ConfigError(path + ": cannot start decompression");
    case util::InflateOutcome::too_large:
      throw ConfigError(path + ": decompressed text larger than a configuration file may be");
    case util::InflateOutcome::truncated:
      throw ConfigError(path + ": compressed configuration is truncated");
    case util::InflateOutcome::trailing_bytes:
      throw ConfigError(path + ": unexpected bytes after the compressed configuration");
    case util::InflateOutcome::corrupt:
      // Leaves the switch for the message that carries zlib's own detail.
      break;
  }
  throw ConfigError(path + ": compressed configuration is damaged (" +
                    (result.zlib_message.empty()
                         ? "zlib error " + std::to_string(result.zlib_status)
                         : result.zlib_message) +
                    ")");
}

}  // namespace

ConfigStore::ConfigStore(const ConfigStore& other) {
  // Only the source is locked, since the new object is not yet shared.
  std::lock_guard<std::mutex> lock(other.mutex_);
  override_store_ = other.override_store_;
  values_ = other.values_;
}

ConfigStore& ConfigStore::operator=(const ConfigStore& other) {
  // scoped_lock would otherwise be given the same mutex twice, so self-assignment returns first.
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  override_store_ = other.override_store_;
  values_ = other.values_;
  return *this;
}

std::optional<std::vector<std::string>> ConfigStore::find(const std::string& key) const {
  // Lock order follows the override chain, which set_override keeps free of cycles.
  if (override_store_) {
    if (auto found = override_store_->find_locked(key)) return found;
  }
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<std::string>> ConfigStore::find_locked(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(key);
}

std::vector<std::string> ConfigStore::make_single_value(const std::string& value) {
  return std::vector<std::string>{value};
}

// A missing key or empty list records the formatted default in this store, not in an override, and
// returns it. Otherwise only the first element is parsed, and parse decides what a bad text
// yields.
template <typename T, typename Format, typename Parse>
T ConfigStore::get(const std::string& key, const T& default_value, Format format, Parse parse) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::vector<std::string>> found = find(key);
  if (!found || found->empty()) {
    values_[key] = make_single_value(format(default_value));
    return default_value;
  }
  return parse(found->front(), default_value);
}

std::string ConfigStore::get_string(const std::string& key, const std::string& default_value) {
  return get(
      key, default_value, [](const std::string& v) { return v; },
      [](const std::string& text, const std::string&) { return text; });
}

bool ConfigStore::get_bool(const std::string& key, bool default_value) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<std::vector<std::string>> found = find(key);
  if (!found) {
    // An absent key stores "1" or "0".
    values_[key] = make_single_value(default_value ? "1" : "0");
    return default_value;
  }
  // An empty list reads true, and only the exact text "0" reads false, so "false" reads true.
  return found->empty() || found->front() != "0";
}

namespace {
template <typename T>
T number_or_default(const std::string& text, T default_value) {
  return read_number<T>(text).value_or(default_value);
}
}  // namespace

int ConfigStore::get_int(const std::string& key, int default_value) {
  // An unparsable text returns the default without storing it, since the key already holds that
  // text.
  return get(key, default_value, format_number<int>, number_or_default<int>);
}

float ConfigStore::get_float(const std::string& key, float default_value) {
  return get(key, default_value, format_number<float>, number_or_default<float>);
}

double ConfigStore::get_double(const std::string& key, double default_value) {
  return get(key, default_value, format_number<double>, number_or_default<double>);
}

std::vector<int> ConfigStore::get_int_list(const std::string& key,
                                           const std::vector<int>& default_value) {
  auto format = [](const std::vector<int>& numbers) {
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i) {
      // {1, 2, 3} becomes "1,2,3".
      if (i) text += ",";
      text += format_number(numbers[i]);
    }
    return text;
  };
  auto parse = [](const std::string& text, const std::vector<int>&) {
    std::vector<int> numbers;
    size_t start = 0;
    // Runs once past the last comma so that the final piece is read; empty and unparsable pieces
    // are dropped, so "1,,x,3" gives {1, 3} and "" gives an empty list.
    while (start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      std::string piece = text.substr(start, comma - start);
      if (!piece.empty()) {
        if (std::optional<int> n = read_number<int>(piece)) numbers.push_back(*n);
      }
      start = comma + 1;
    }
    return numbers;
  };
  return get(key, default_value, format, parse);
}

std::vector<std::string> ConfigStore::get_string_list(
    const std::string& key, const std::vector<std::string>& default_value) {
  auto parse = [&key](const std::string& text, const std::vector<std::string>&) {
    try {
      return parse_string_list(text);
    } catch (const ConfigError& e) {
      // Adds the key to the message for a malformed list.
      throw ConfigError("configuration key '" + key + "': " + e.what());
    }
  };
  return get(key, default_value, format_string_list, parse);
}

void ConfigStore::set_values(const std::string& key, const std::vector<std::string>& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_[key] = values;
}

void ConfigStore::set_string(const std::string& key, const std::string& value) {
  set_values(key, make_single_value(value));
}

void ConfigStore::set_override(ConfigStore* other) {
  // Walks the chain from the new override, holding each link's mutex only while reading its next
  // link. Meeting this store, which includes other == this, would make lookups recurse forever. A
  // null other skips the walk and clears the override.
  for (const ConfigStore* s = other; s;) {
    if (s == this) throw std::invalid_argument("configuration override would form a cycle");
    std::lock_guard<std::mutex> lock(s->mutex_);
    s = s->override_store_;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  override_store_ = other;
}

void ConfigStore::clear_override() {
  std::lock_guard<std::mutex> lock(mutex_);
  override_store_ = nullptr;
}

ConfigStore::Values ConfigStore::values() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

void ConfigStore::load_text(const std::string& text, const std::string& prefix) {
  load_named_text("configuration text", text, prefix);
}

void ConfigStore::load_named_text(const std::string& source, const std::string& text,
                                  const std::string& prefix) {
  // With prefix "app", key "x" in section "s" becomes "app.s.x".
  const std::string key_prefix = prefix.empty() ? std::string() : prefix + ".";
  std::string section;
  size_t start = 0;
  // A final newline ends the loop with start equal to the size, so no extra empty line is counted.
  for (int line_number = 1; start < text.size(); ++line_number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;

    size_t hash = line.find('#');
    // '#' starts a comment anywhere in the line, so no value can contain '#'.
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;

    auto fail = [&](const std::string& what) {
      throw ConfigError(source + ":" + std::to_string(line_number) + ": " + what + " '" +
                        printable_excerpt(line) + "'");
    };
    if (has_control_character(line)) fail("control character in line");
    // A section name gets a trailing '.' unless it already has one: "[slam.mapper]" followed by
    // "max_size=1" sets "slam.mapper.max_size", and "[]" returns to no section.
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      if (!section.empty() && section.back() != '.') section += '.';
      continue;
    }
    // The line is split at the first '=', so a value may contain '=' and ';'.
    size_t equals = line.find('=');
    if (equals == std::string::npos) fail("unrecognized line");
    set_values(key_prefix + section + trim(line.substr(0, equals)),
               make_single_value(trim(line.substr(equals + 1))));
  }
}

void ConfigStore::load_file(const std::string& path, const std::string& prefix) {
  std::string twin = twin_path(path);
  if (!twin.empty()) {
    // When the compressed twin opens, the plain file is not read at all; a damaged twin throws
    // rather than falling back to it.
    if (std::optional<std::string> compressed = read_config_file(twin)) {
      load_named_text(twin, inflate_config(*compressed, twin), prefix);
      return;
    }
  }
  // When neither file opens, nothing is loaded and no error is raised.
  if (std::optional<std::string> text = read_config_file(path))
    load_named_text(path, *text, prefix);
}

void ConfigStore::load_builtin_profile(const std::string& name) {
  auto it = builtin_profiles.find(name);
  // The source name appears in ConfigError messages.
  if (it != builtin_profiles.end()) load_named_text("built-in profile " + name, it->second, "");
}

std::string format_string_list(const std::vector<std::string>& elements) {
  std::string text;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i) text += ',';
    const std::string& e = elements[i];
    // A lone empty element is quoted too: written bare it would read back as no element.
    bool quote = e.find(',') != std::string::npos || (e.empty() && elements.size() == 1);
    if (quote) text += '"';
    for (char c : e) {
      // A newline is written as the escape backslash-n, and backslash and quote are escaped, so
      // parse_string_list reads them back; {"a,b", "c"} becomes "\"a,b\",c".
      if (c == '\n') {
        text += "\\n";
      } else if (c == '\\' || c == '"') {
        text += '\\';
        text += c;
      } else {
        text += c;
      }
    }
    if (quote) text += '"';
  }
  return text;
}

std::vector<std::string> parse_string_list(const std::string& text) {
  using Separator = boost::escaped_list_separator<char>;
  try {
    // Escape '\\', separator ',' and quote '"' match what format_string_list writes; a malformed
    // escape raises escaped_list_error, which becomes ConfigError.
    boost::tokenizer<Separator> tokens(text, Separator('\\', ',', '"'));
    return std::vector<std::string>(tokens.begin(), tokens.end());
  } catch (const boost::escaped_list_error& e) {
    throw ConfigError(std::string("bad string list: ") + e.what());
  }
}

}  // namespace vision
