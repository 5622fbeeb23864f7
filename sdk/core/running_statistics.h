// One-pass minimum, maximum, mean and population standard deviation of a stream of
// doubles (Welford). Used for the spread of map-point positions and by plane detection.
#pragma once

#include <limits>

namespace vision {

struct RunningStatistics {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  double mean = 0;
  double m2 = 0;  // sum of squared deviations from the mean
  int count = 0;

  void reset() { *this = RunningStatistics(); }

  // A NaN sample counts and makes mean and m2 NaN, but never becomes min or max.
  void add(double x);

  // sqrt(m2 / count): NaN before the first sample.
  double standard_deviation() const;
};

}  // namespace vision
