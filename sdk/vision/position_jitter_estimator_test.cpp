/*
 * Checks PositionJitterEstimator against least-squares fits solved by SVD. It stays silent until
 * the 28th position and ignores non-finite positions. It gives zero jitter for exact quadratic
 * motion and averages 48 squared residuals in the rotated frame once steady. Its sums come back to
 * exactly zero after huge residuals leave the window.
 */
#include "sdk/vision/position_jitter_estimator.h"

#include <TooN/SVD.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>

namespace slam {
namespace {

const TooN::Matrix<3> kIdentity = TooN::Identity;

// Reference: the quadratic least-squares fit through positions[0..6] (relative to newest,
// turned by r) by SVD, and its residuals at k = 3..6.
void reference_residuals(const std::deque<TooN::Vector<3>>& positions,
                         const TooN::Vector<3>& newest, const TooN::Matrix<3>& r,
                         TooN::Vector<3> e[7]) {
  // Design matrix with rows (1, k, k²); SVD back-substitution gives the least-squares coefficients
  // of a quadratic in k, one coordinate at a time.
  TooN::Matrix<7, 3> a;
  for (int k = 0; k < 7; ++k) a[k] = TooN::makeVector(1, k, k * k);
  TooN::SVD<7, 3> svd(a);
  for (int c = 0; c < 3; ++c) {
    TooN::Vector<7> y;
    // Each sample is taken relative to the newest position and turned into the rotation's frame
    // before the fit.
    for (int k = 0; k < 7; ++k) y[k] = (r * (positions[k] - newest))[c];
    const TooN::Vector<3> coeff = svd.backsub(y);
    for (int k = 3; k < 7; ++k) e[k][c] = a[k] * coeff - y[k];
  }
}

TEST(PositionJitterEstimator, FirstValuesComeWithTheTwentyEighthPosition) {
  std::mt19937 rng(61);
  std::normal_distribution<double> noise(0, 0.01);
  PositionJitterEstimator estimator;
  std::deque<TooN::Vector<3>> fed;
  // The estimator fits positions 27 to 21 calls old, so the 27 positions fed here leave both
  // values at 0.
  for (int i = 0; i < 27; ++i) {
    fed.push_back(TooN::makeVector(0.1 * i + noise(rng), noise(rng), 2 + noise(rng)));
    estimator.add_position(fed.back(), kIdentity);
    EXPECT_EQ(estimator.rms_xy, 0);
    EXPECT_EQ(estimator.rms_z, 0);
  }
  // Ignored: not queued, nothing computed.
  estimator.add_position(TooN::makeVector(NAN, 0, 0), kIdentity);
  estimator.add_position(TooN::makeVector(0, INFINITY, 0), kIdentity);
  EXPECT_EQ(estimator.rms_xy, 0);

  const TooN::Vector<3> newest = TooN::makeVector(2.7, 0.05, 2);
  estimator.add_position(newest, kIdentity);
  TooN::Vector<3> e[7];
  // fed holds exactly the 27 earlier positions, so fed[0..6] are the seven that are 27 to 21 calls
  // older than newest.
  reference_residuals(fed, newest, kIdentity, e);
  double xy = 0, z = 0;
  // The first fit has no history, so its residuals at k = 3..6 are the whole average: four
  // samples.
  for (int k = 3; k < 7; ++k) {
    xy += e[k][0] * e[k][0] + e[k][1] * e[k][1];
    z += e[k][2] * e[k][2];
  }
  EXPECT_NEAR(estimator.rms_xy, std::sqrt(xy / 4), 1e-6 * std::sqrt(xy / 4));
  EXPECT_NEAR(estimator.rms_z, std::sqrt(z / 4), 1e-6 * std::sqrt(z / 4));
  EXPECT_GT(estimator.rms_z, 0);
}

TEST(PositionJitterEstimator, QuadraticMotionHasNoJitter) {
  PositionJitterEstimator estimator;
  // After 27 warm-up calls, 33 fits run, all on exact quadratics in time, so every residual is
  // only rounding.
  for (int i = 0; i < 60; ++i) {
    const double t = i;
    estimator.add_position(TooN::makeVector(0.5 + 0.01 * t, -0.002 * t * t, 1 + 0.03 * t),
                           kIdentity);
  }
  EXPECT_NEAR(estimator.rms_xy, 0, 1e-7);
  EXPECT_NEAR(estimator.rms_z, 0, 1e-7);
}

TEST(PositionJitterEstimator, SteadyStateAveragesFortyEightResidualsInTheRotatedFrame) {
  std::mt19937 rng(62);
  std::normal_distribution<double> noise(0, 0.02);
  // Turns world z into the first coordinate, so z jitter shows in rms_xy.
  const TooN::Matrix<3> r = TooN::Data(0, 0, 1, 0, 1, 0, -1, 0, 0);
  PositionJitterEstimator estimator;
  std::deque<TooN::Vector<3>> held;
  std::deque<float> window_xy, window_z;
  for (int i = 0; i < 200; ++i) {
    const TooN::Vector<3> p = TooN::makeVector(noise(rng), 0.3 * noise(rng), 3 * noise(rng));
    held.push_back(p);
    estimator.add_position(p, r);
    // held then has 28 entries, the 27 before p and p itself; it is popped at the end of the
    // iteration to stay at 27.
    if (held.size() < 28) continue;
    TooN::Vector<3> e[7];
    reference_residuals(held, p, r, e);
    // Only the middle sample k = 3 of each fit enters the window; at most 45 are kept.
    window_xy.push_back(float(e[3][0] * e[3][0] + e[3][1] * e[3][1]));
    window_z.push_back(float(e[3][2] * e[3][2]));
    if (window_xy.size() > 45) {
      window_xy.pop_front();
      window_z.pop_front();
    }
    double xy = 0, z = 0;
    for (float v : window_xy) xy += v;
    for (float v : window_z) z += v;
    // The current fit's residuals at k = 4..6 come on top of the window, so count is the window
    // size plus 3.
    for (int k = 4; k < 7; ++k) {
      xy += e[k][0] * e[k][0] + e[k][1] * e[k][1];
      z += e[k][2] * e[k][2];
    }
    const double count = double(window_xy.size()) + 3;
    // The first fit comes at i = 27 and the window then holds i - 26 entries, full at 45 from i =
    // 71 on, giving 48.
    if (i >= 27 + 44) {
      ASSERT_EQ(count, 48);
    }
    ASSERT_NEAR(estimator.rms_xy, std::sqrt(xy / count), 1e-5 * std::sqrt(xy / count)) << i;
    ASSERT_NEAR(estimator.rms_z, std::sqrt(z / count), 1e-5 * std::sqrt(z / count)) << i;
    held.pop_front();
  }
  // The world z jitter (3x larger) lands in the first rotated coordinate.
  EXPECT_GT(estimator.rms_xy, estimator.rms_z);
}

TEST(PositionJitterEstimator, WindowEmptiesToExactlyZeroAfterLargeJitter) {
  // Huge residuals followed by perfectly smooth motion: once they have left the window, the
  // sums must be back at 0, never below it (a negative sum would make the RMS NaN).
  std::mt19937 rng(63);
  std::normal_distribution<double> noise(0, 1e7);
  PositionJitterEstimator estimator;
  for (int i = 0; i < 80; ++i) {
    estimator.add_position(TooN::makeVector(noise(rng), noise(rng), noise(rng)), kIdentity);
  }
  EXPECT_GT(estimator.rms_xy, 1e6);
  // Fits see only constants from the 28th constant call, and 45 such fits, by the 72nd call, push
  // every large residual out of the window.
  for (int i = 0; i < 100; ++i) estimator.add_position(TooN::makeVector(1, 2, 3), kIdentity);
  EXPECT_EQ(estimator.rms_xy, 0);
  EXPECT_EQ(estimator.rms_z, 0);
}

}  // namespace
}  // namespace slam
