#include "sdk/core/running_statistics.h"

#include <cmath>

namespace vision {

void RunningStatistics::add(double x) {
  count += 1;
  // Comparisons with NaN are false, so a NaN sample leaves both bounds alone.
  if (min > x) min = x;
  if (max < x) max = x;
  const double d = x - mean;
  mean += d / count;
  m2 += (x - mean) * d;
}

double RunningStatistics::standard_deviation() const {
  return std::sqrt(m2 / count);
}

}  // namespace vision
