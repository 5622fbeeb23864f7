// Instruction-set extensions beyond the baseline x86-64 target that the vector paths of the
// descriptors and patch routines may use; each is detected once per process, from any thread.
// Elsewhere (other architectures) every answer is false and the portable paths run.
#pragma once

namespace vision {

inline bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

inline bool cpu_has_popcnt() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

}  // namespace vision
