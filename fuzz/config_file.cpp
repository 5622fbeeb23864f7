// Feeds arbitrary bytes to the configuration-file loader as the compressed twin of a
// ".conf" file: damaged, truncated or oversized streams must end in ConfigError.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "sdk/core/builtin_profiles.h"
#include "sdk/core/config_store.h"
#include "sdk/core/testing/config_files.h"

// Seeds are each built-in profile compressed, plus 100,000 '#' characters, which compress to a
// short stream that inflates far beyond its own size.
VEXEL_FUZZ_SEEDS(dir) {
  int i = 0;
  for (const auto& profile : vision::builtin_profiles) {
    std::string compressed = vision::testing::zlib_compress(profile.second);
    fuzz::write_seed(dir, "twin" + std::to_string(i++), {compressed.begin(), compressed.end()});
  }
  std::string repetitive = vision::testing::zlib_compress(std::string(100000, '#'));
  fuzz::write_seed(dir, "repetitive", {repetitive.begin(), repetitive.end()});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id in the path keeps parallel fuzzing jobs from overwriting each other's file.
  static const std::string base = "/tmp/fuzz_config_file." + std::to_string(::getpid());
  static const std::string twin = base + ".hash";
  // Registered once per process, the exit handler removes the twin file left from the last input.
  static const bool cleanup = std::atexit([] { std::remove(twin.c_str()); }) == 0;
  (void)cleanup;
  // The input is written as the ".hash" twin, while the loader is handed the ".conf" name. If the
  // file cannot be opened, the input is skipped.
  if (std::FILE* f = std::fopen(twin.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  vision::ConfigStore store;
  try {
    store.load_file(base + ".conf", "");
  } catch (const vision::ConfigError&) {
  }
  return 0;
}
