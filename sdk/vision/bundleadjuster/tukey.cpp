#include "sdk/vision/bundleadjuster/tukey.h"

#include <algorithm>
#include <cmath>

namespace bundleadjuster {

double tukey_sigma(std::vector<double> squared_errors) {
  if (squared_errors.empty()) return 0.0;
  const auto n = static_cast<long long>(squared_errors.size());
  auto median = squared_errors.begin() + n / 2;
  std::nth_element(squared_errors.begin(), median, squared_errors.end());
  const double spare = static_cast<double>(std::max(2 * n - 6, 1LL));
  return 1.4826 * (1.0 + 5.0 / spare) * std::sqrt(*median) * 4.6851;
}

}  // namespace bundleadjuster
