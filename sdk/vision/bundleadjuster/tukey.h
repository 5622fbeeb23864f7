// Tukey-biweight robust statistics of the bundle adjuster: the robust scale of a set of
// squared residuals (pixels², information-scaled) and the weight and cost of one residual.
// Pure functions of their arguments; safe on any thread. Weight and cost are inline: they run
// for every measurement in every attempt.
#pragma once

#include <vector>

namespace bundleadjuster {

// Tukey scale of n squared errors: 1.4826 (normal consistency of the median absolute
// deviation) x small-sample correction x sqrt(median) x 4.6851 (biweight tuning constant for
// 95% efficiency). The median is the element at n/2 of the ascending order. The correction
// 1 + 5 / (2n - 6) counts two scalar residuals per measurement less six; below four
// measurements that count is held at 1, so the scale stays finite and positive. An empty set
// has scale 0.
double tukey_sigma(std::vector<double> squared_errors);

// 1 when s2 is 0; 0 when e2 > s2; otherwise 1 - e2 / s2. It scales residual and Jacobian, so
// the normal equations carry its square, the biweight weight.
inline double tukey_weight(double e2, double s2) {
  if (s2 == 0.0) return 1.0;
  if (e2 > s2) return 0.0;
  return 1.0 - e2 / s2;
}

// s2 / 6 when e2 > s2; otherwise s2 / 6 x (1 - k³) with k = 1 - e2 / s2 (k = 1 when s2 is 0).
inline double tukey_objective(double e2, double s2) {
  if (e2 > s2) return s2 / 6.0;
  const double k = s2 == 0.0 ? 1.0 : 1.0 - e2 / s2;
  return s2 / 6.0 * (1.0 - k * k * k);
}

}  // namespace bundleadjuster
