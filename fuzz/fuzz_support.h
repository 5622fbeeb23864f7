// Shared glue for the libFuzzer targets: each target can write its own seed corpus.
// When VEXEL_FUZZ_WRITE_SEEDS names a folder, the target's seed writer fills it and
// the process exits before fuzzing starts; scripts/test uses this to make the corpus.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

inline void write_seed(const std::string& dir, const std::string& name,
                       const std::vector<unsigned char>& bytes) {
  std::string path = dir + "/" + name;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace fuzz

// Defines LLVMFuzzerInitialize so that the seed writer runs when asked.
// Usage: VEXEL_FUZZ_SEEDS(dir) { fuzz::write_seed(dir, "a", bytes); }
#define VEXEL_FUZZ_SEEDS(dir_param)                                          \
  static void vexel_fuzz_write_seeds(const std::string& dir_param);          \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                       \
    if (const char* dir = std::getenv("VEXEL_FUZZ_WRITE_SEEDS")) {           \
      vexel_fuzz_write_seeds(dir);                                           \
      std::exit(0);                                                          \
    }                                                                        \
    return 0;                                                                \
  }                                                                          \
  static void vexel_fuzz_write_seeds(const std::string& dir_param)
