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

double tukey_weight(double e2, double s2) {
  if (s2 == 0.0) return 1.0;
  if (e2 > s2) return 0.0;
  return 1.0 - e2 / s2;
}

double tukey_objective(double e2, double s2) {
  if (e2 > s2) return s2 / 6.0;
  const double k = s2 == 0.0 ? 1.0 : 1.0 - e2 / s2;
  return s2 / 6.0 * (1.0 - k * k * k);
}

}  // namespace bundleadjuster
