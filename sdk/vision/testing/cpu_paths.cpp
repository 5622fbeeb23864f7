/*
 * Lists the feature sets a test should run: the portable code, then one entry for each detected
 * extension with only that flag set, then every detected flag together.
 */
#include "sdk/vision/testing/cpu_paths.h"

namespace vision {
namespace testing {

std::vector<CpuPath> available_cpu_paths() {
  const CpuFeatures& all = cpu_features();
  std::vector<CpuPath> paths{{"portable", kPortableCode}};
  CpuFeatures one;
  if (all.sse2) {
    one = CpuFeatures();
    one.sse2 = true;
    paths.push_back({"sse2", one});
  }
  if (all.popcnt) {
    one = CpuFeatures();
    one.popcnt = true;
    paths.push_back({"popcnt", one});
  }
  if (all.sse2 || all.avx2 || all.popcnt) paths.push_back({"all detected", all});
  return paths;
}

}  // namespace testing
}  // namespace vision
