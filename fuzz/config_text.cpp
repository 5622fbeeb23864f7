// Feeds arbitrary bytes to the INI loader and to the escaped string-list reader, then reads
// every stored value back through each typed getter. Bad input must end in ConfigError,
// never in a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "sdk/core/builtin_profiles.h"
#include "sdk/core/config_store.h"

VEXEL_FUZZ_SEEDS(dir) {
  int i = 0;
  for (const auto& profile : vision::builtin_profiles) {
    const std::string& text = profile.second;
    fuzz::write_seed(dir, "profile" + std::to_string(i++), {text.begin(), text.end()});
  }
  const std::string lists[] = {
      vision::format_string_list({"p,q", "r", "line\nbreak", "back\\slash", "say \"hi\""}),
      "strategies=\"[a]\nx=1\",[b]\n",
      "a\\x,b",
      "[s]\nk=4,,5\nbad line\n",
  };
  for (const std::string& list : lists)
    fuzz::write_seed(dir, "list" + std::to_string(i++), {list.begin(), list.end()});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vision::ConfigStore store;
  try {
    store.load_text(text, size % 2 ? "p" : "");
  } catch (const vision::ConfigError&) {
  }
  try {
    vision::parse_string_list(text);
  } catch (const vision::ConfigError&) {
  }
  for (const auto& entry : store.values()) {
    const char* key = entry.first.c_str();
    store.get_bool(key, false);
    store.get_int(key, 0);
    store.get_float(key, 0);
    store.get_double(key, 0);
    store.get_int_list(key, {});
    try {
      std::vector<std::string> list = store.get_string_list(key, {});
      // What the writer makes of a list must read back to the same list.
      if (vision::parse_string_list(vision::format_string_list(list)) != list) __builtin_trap();
    } catch (const vision::ConfigError&) {
    }
  }
  return 0;
}
