// The instruction-set paths this processor can run, for tests that check that every vector
// path gives the same result as the portable code.
#pragma once

#include <string>
#include <vector>

#include "sdk/vision/cpu_features.h"

namespace vision {
namespace testing {

struct CpuPath {
  std::string name;
  CpuFeatures features;
};

// The portable code first, then each extension this processor has, alone, then all of them.
std::vector<CpuPath> available_cpu_paths();

}  // namespace testing
}  // namespace vision
