/*
 * Builds synthetic pose-estimation scenes from one caller-owned mt19937. random_pose draws a
 * rotation from a normalised Gaussian quaternion plus a translation. points_in_view samples
 * camera-frame points and maps them to the world through the pose's inverse.
 * make_correspondence_scene pairs those points with exact unit bearings and then swaps a shuffled
 * subset for wrong ones. Every draw advances the same generator, so a seed's results depend on the
 * order and count of calls as well as on n.
 */
#include "sdk/vision/testing/pose_scenes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace vision {
namespace testing {

// A new distribution is built for each call; it draws from [lo, hi) and its state lives only in
// rng.
double uniform(std::mt19937& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

TooN::SE3<double> random_pose(std::mt19937& rng) {
  std::normal_distribution<double> normal;
  // A normalised Gaussian quaternion is uniform over rotations.
  double q[4];
  double norm = 0;
  for (double& c : q) {
    c = normal(rng);
    norm += c * c;
  }
  norm = std::sqrt(norm);
  for (double& c : q) c /= norm;
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  // The rotation matrix of the unit quaternion (w, x, y, z), given row by row to TooN::Data.
  TooN::Matrix<3> r = TooN::Data(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                                 2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                                 2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
  const TooN::Vector<3> t =
      TooN::makeVector(uniform(rng, -2, 2), uniform(rng, -2, 2), uniform(rng, -2, 2));
  return TooN::SE3<double>(TooN::SO3<double>(r), t);
}

std::vector<TooN::Vector<3>> points_in_view(const TooN::SE3<double>& pose, int n,
                                            std::mt19937& rng) {
  std::vector<TooN::Vector<3>> points;
  // pose maps world to camera, so its inverse takes the points sampled in the camera frame back to
  // world coordinates.
  const TooN::SE3<double> camera_to_world = pose.inverse();
  for (int i = 0; i < n; ++i) {
    // Depth is drawn first and x, y are scaled by it, so x/z and y/z stay in [-0.6, 0.6): for
    // example z = 4 and a draw of 0.5 give x = 2, normalised 0.5.
    const double z = uniform(rng, 2, 6);
    const TooN::Vector<3> camera_point =
        TooN::makeVector(uniform(rng, -0.6, 0.6) * z, uniform(rng, -0.6, 0.6) * z, z);
    points.push_back(camera_to_world * camera_point);
  }
  return points;
}

TooN::Vector<3> bearing_of(const TooN::SE3<double>& pose, const TooN::Vector<3>& world) {
  // pose * world is the point in camera coordinates; normalising it gives the bearing, independent
  // of depth.
  return TooN::unit(pose * world);
}

double pose_distance(const TooN::SE3<double>& a, const TooN::SE3<double>& b) {
  double d = 0;
  const TooN::Matrix<3> dr = a.get_rotation().get_matrix() - b.get_rotation().get_matrix();
  const TooN::Vector<3> dt = a.get_translation() - b.get_translation();
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(dt[i]) <= d)) d = std::fabs(dt[i]);
    for (int j = 0; j < 3; ++j)
      if (!(std::fabs(dr[i][j]) <= d)) d = std::fabs(dr[i][j]);
  }
  // d ends as the largest absolute difference over the 9 rotation entries and 3 translation
  // entries; a NaN still in d is reported as infinitely far.
  return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
}

}  // namespace testing
}  // namespace vision

namespace vision {
namespace testing {

CorrespondenceScene make_correspondence_scene(const TooN::SE3<double>& pose, int n,
                                              double outlier_fraction, std::mt19937& rng) {
  CorrespondenceScene scene;
  scene.pose = pose;
  // Points are drawn before the shuffle and the wrong bearings, so the generator's use follows
  // that order.
  const std::vector<TooN::Vector<3>> world = points_in_view(pose, n, rng);
  // Rounded to nearest with halves away from zero: n = 10 and 0.25 give lround(2.5) = 3 outliers.
  const int outliers = int(std::lround(n * outlier_fraction));
  std::vector<bool> flags(n, true);
  // The first `outliers` flags are cleared and then shuffled, so the count is exact while the
  // positions are random.
  for (int i = 0; i < outliers; ++i) flags[i] = false;
  std::shuffle(flags.begin(), flags.end(), rng);
  for (int i = 0; i < n; ++i) {
    PoseCorrespondence c;
    c.world_point = world[i];
    c.bearing = bearing_of(pose, world[i]);
    if (!flags[i]) {
      TooN::Vector<3> wrong;
      // Rejection sampling in the same view cone: the dot product of two unit vectors is the
      // cosine of their angle, so the loop repeats until the angle to the true bearing exceeds
      // 0.05 rad.
      do {
        wrong = TooN::unit(TooN::makeVector(uniform(rng, -0.6, 0.6), uniform(rng, -0.6, 0.6), 1));
      } while (wrong * c.bearing > std::cos(0.05));
      c.bearing = wrong;
    }
    scene.correspondences.push_back(c);
  }
  scene.is_inlier = flags;
  return scene;
}

}  // namespace testing
}  // namespace vision
