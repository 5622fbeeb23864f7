#include "sdk/vision/position_jitter_estimator.h"

#include <TooN/LU.h>

#include <algorithm>
#include <cmath>

namespace slam {

namespace {

const size_t kPositions = 28;
const size_t kHistory = 45;

// F = (A^T A)^-1 A^T for rows (1, k, k^2), k = 0..6: the least-squares quadratic through
// seven equally spaced samples.
const TooN::Matrix<3, 7>& fit_matrix() {
  static const TooN::Matrix<3, 7> f = [] {
    TooN::Matrix<7, 3> a;
    for (int k = 0; k < 7; ++k) a[k] = TooN::makeVector(1, k, k * k);
    const TooN::Matrix<3> ata = a.T() * a;
    return TooN::Matrix<3, 7>(TooN::LU<3>(ata).get_inverse() * a.T());
  }();
  return f;
}

bool is_finite(const TooN::Vector<3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

void PositionJitterEstimator::add_position(const TooN::Vector<3>& position,
                                           const TooN::Matrix<3>& rotation) {
  // An infinite coordinate would make every later sum NaN, as a NaN would.
  if (!is_finite(position)) return;
  positions_.push_back(position);
  if (positions_.size() == kPositions) {
    update(position, rotation);
    positions_.pop_front();
  }
}

void PositionJitterEstimator::update(const TooN::Vector<3>& newest,
                                     const TooN::Matrix<3>& rotation) {
  TooN::Matrix<7, 3> q;
  for (int k = 0; k < 7; ++k) q[k] = rotation * (positions_[k] - newest);
  const TooN::Matrix<3> coefficients = fit_matrix() * q;
  TooN::Vector<3> e[7];
  for (int k = 3; k < 7; ++k) {
    e[k] = TooN::makeVector(1, k, k * k) * coefficients - q[k];
  }

  const float h = float(e[3][0] * e[3][0] + e[3][1] * e[3][1]);
  const float v = float(e[3][2] * e[3][2]);
  xy_history_.push_back(h);
  z_history_.push_back(v);
  // Summed afresh over the window (at most 45 values): a running sum that adds and later
  // subtracts huge residuals keeps a rounding residue long after they have left the window.
  xy_sum_ = 0;
  z_sum_ = 0;
  for (float x : xy_history_) xy_sum_ += x;
  for (float z : z_history_) z_sum_ += z;

  const double n = double(xy_history_.size());
  double extra_xy = 0, extra_z = 0;
  for (int k = 4; k < 7; ++k) {
    extra_xy += e[k][0] * e[k][0] + e[k][1] * e[k][1];
    extra_z += e[k][2] * e[k][2];
  }
  // Clamped at 0 in case rounding ever leaves a sum a hair below it.
  rms_xy = float(std::sqrt(std::max(0.0, (xy_sum_ + extra_xy) / (n + 3))));
  rms_z = float(std::sqrt(std::max(0.0, (z_sum_ + extra_z) / (n + 3))));

  if (xy_history_.size() == kHistory) {
    xy_history_.pop_front();
    z_history_.pop_front();
  }
}

}  // namespace slam
