// Instruction-set extensions that the vector paths of the descriptors and patch routines may
// use; detected once per process, from any thread. Elsewhere (other architectures) every
// answer is false and the portable paths run. Every routine that dispatches on them also takes
// them as an argument, so that each path can be run and compared on any processor.
#pragma once

namespace vision {

struct CpuFeatures {
  bool sse2 = false;  // part of every x86-64 processor
  bool avx2 = false;
  bool popcnt = false;
};

// No extension: the portable code, as on other architectures.
constexpr CpuFeatures kPortableCode{};

inline const CpuFeatures& cpu_features() {
  static const CpuFeatures features = [] {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
#if defined(__SSE2__)
    f.sse2 = true;
#endif
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
    f.popcnt = __builtin_cpu_supports("popcnt") != 0;
#endif
    return f;
  }();
  return features;
}

}  // namespace vision
