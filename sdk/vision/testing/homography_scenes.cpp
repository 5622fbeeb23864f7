/*
 * Builds synthetic homography scenes for estimator tests: a fixed homography with small
 * perspective terms, point matches generated through it with chosen noise and outliers, and
 * helpers that compare results up to scale.
 */
#include "sdk/vision/testing/homography_scenes.h"

#include <cmath>
#include <limits>

namespace vision {
namespace testing {

TooN::Matrix<3> example_homography() {
  return TooN::Data(1.1, 0.05, 20, -0.03, 0.95, -10, 1e-4, -2e-4, 1);
}

std::vector<PointMatch> make_matches(const TooN::Matrix<3>& h, int inliers, int outliers,
                                     double noise_px, std::mt19937& rng) {
  std::uniform_real_distribution<double> x(0, 640), y(0, 480);
  // A normal distribution needs a positive deviation, so 1 is used when noise_px is 0 or less;
  // nothing is drawn from it in that case.
  std::normal_distribution<double> noise(0, noise_px > 0 ? noise_px : 1);
  std::vector<PointMatch> matches;
  for (int i = 0; i < inliers + outliers; ++i) {
    PointMatch m;
    m.reference = TooN::makeVector(x(rng), y(rng), 1);
    const TooN::Vector<3> p = h * m.reference;
    TooN::Vector<3> current = TooN::makeVector(p[0] / p[2], p[1] / p[2], 1);
    if (i < inliers) {
      if (noise_px > 0) {
        current[0] += noise(rng);
        current[1] += noise(rng);
      }
    } else {
      TooN::Vector<3> wrong;
      // Inliers come first, outliers after. Each outlier is redrawn until it lies at least 40 px
      // from the true projection; the third components cancel, so the norm is the pixel distance.
      do {
        wrong = TooN::makeVector(x(rng), y(rng), 1);
      } while (TooN::norm(wrong - current) < 40);
      current = wrong;
    }
    m.current = current;
    matches.push_back(m);
  }
  return matches;
}

double max_difference(const TooN::Matrix<3>& a, const TooN::Matrix<3>& b) {
  double d = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!(std::fabs(a[r][c] - b[r][c]) <= d)) d = std::fabs(a[r][c] - b[r][c]);
  return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

TooN::Matrix<3> normalised(const TooN::Matrix<3>& h) {
  // Fixes the scale so that entry [2][2] becomes 1, which needs h[2][2] nonzero.
  return h / h[2][2];
}

}  // namespace testing
}  // namespace vision
