// How much the tracked camera position jitters: a quadratic in time is fitted through seven
// consecutive positions 27 to 21 calls old, and the root mean square of its residuals is kept
// over a sliding window, split into the first two coordinates and the third, in the frame of
// the rotation passed with each position. Owned and used by one tracker thread.
#pragma once

#include <TooN/TooN.h>

#include <deque>

namespace slam {

class PositionJitterEstimator {
 public:
  // Feeds one position (a pose translation) with its rotation. A position with a coordinate
  // that is not finite is ignored.
  void add_position(const TooN::Vector<3>& position, const TooN::Matrix<3>& rotation);

  float rms_xy = 0;  // 0 until the 28th position
  float rms_z = 0;

 private:
  void update(const TooN::Vector<3>& newest, const TooN::Matrix<3>& rotation);

  double xy_sum_ = 0;  // sums of the history values, as of the last update
  double z_sum_ = 0;
  std::deque<float> z_history_;  // squared residuals of past fits' middle samples, oldest first
  std::deque<float> xy_history_;
  std::deque<TooN::Vector<3>> positions_;  // oldest first, at most 27 between calls
};

}  // namespace slam
