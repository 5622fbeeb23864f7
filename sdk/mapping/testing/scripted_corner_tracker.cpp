/*
 * A scripted corner tracker for initialiser tests, plus builders of its scripts. FakeTracker
 * reports a fixed Script once track has been called since construction or since the last reset,
 * and reports empty lists before that. make_script places scene points in the first camera, moves
 * them through the second pose into normalised matches and pixel corner pairs, and appends
 * displaced outliers. unit_motion and points_at supply the poses and points that scenes are built
 * from.
 */
#include "sdk/mapping/testing/scripted_corner_tracker.h"

#include <random>

#include "sdk/vision/testing/plane_views.h"

namespace slam::testing {

FakeTracker::FakeTracker(Script script) : script_(std::move(script)) {}

void FakeTracker::reset() {
  reference_.reset();
  tracked_ = false;
  // resets counts the calls, so tests can check how often the initialiser restarted.
  ++resets;
}

void FakeTracker::track(const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel&) {
  // Only the first frame after a reset becomes the reference; later frames leave it as it is.
  if (!reference_) reference_ = frame;
  tracked_ = true;
}

int FakeTracker::num_correspondences() const {
  return tracked_ ? static_cast<int>(script_.matches.size()) : 0;
}

double FakeTracker::error_scale() const {
  return tracked_ ? script_.error_scale : 0;
}

const std::vector<vision::PointMatch>& FakeTracker::correspondences() const {
  return tracked_ ? script_.matches : empty_matches_;
}

const std::vector<bool>& FakeTracker::inliers() const {
  return tracked_ ? script_.inliers : empty_flags_;
}

const std::vector<int>& FakeTracker::corner_indices() const {
  // Indices are reported even before any track, unlike the other accessors.
  return script_.indices;
}

const std::vector<BasicInitializer::CornerPair>& FakeTracker::inlier_correspondences() {
  // Rebuilt on every call from the script's inlier flags, so a script swapped in by set_script
  // shows at once. inliers needs at least as many entries as pairs.
  inlier_pairs_.clear();
  for (std::size_t k = 0; k < script_.pairs.size(); ++k) {
    if (script_.inliers[k]) inlier_pairs_.push_back(script_.pairs[k]);
  }
  return inlier_pairs_;
}

std::shared_ptr<SIFT::Pyramid> FakeTracker::reference_frame() const {
  return reference_;
}

Script make_script(const Scene& scene) {
  const vision::CameraModel camera = vision::testing::plane_test_camera();
  Script s;
  // The fixed seed 5 makes the noise, and so every script, repeat from run to run.
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, scene.noise);
  const int n = static_cast<int>(scene.points.size());
  for (int k = 0; k < n + scene.outliers; ++k) {
    const bool inlier = k < n;
    // Outliers lie on a row at depth 5; for example, k = 12 gives (1.2, -0.2, 5).
    const TooN::Vector<3> x = inlier ? scene.points[k] : TooN::makeVector(0.1 * k, -0.2, 5.0);
    const TooN::Vector<3> y = scene.second * x;
    vision::PointMatch m;
    // Dividing by depth gives normalised image coordinates, whose third component is 1.
    m.reference = x / x[2];
    m.current = y / y[2];
    if (scene.noise > 0) {
      m.current[0] += noise(rng);
      m.current[1] += noise(rng);
    }
    // The 0.3 normalised shift puts the outlier's current point off the position the second pose
    // predicts.
    if (!inlier) m.current[0] += 0.3;
    s.matches.push_back(m);
    s.inliers.push_back(inlier);
    s.indices.push_back(100 + k);
    const TooN::Vector<2> a = camera.project(m.reference);
    TooN::Vector<2> b = camera.project(m.current);
    // With moved_count set, the true pixel motion is replaced. For example, moved_count 3 shifts
    // pairs 0 to 2 by 10 pixels and the rest by 4 pixels along x, whatever their depth.
    if (scene.moved_count >= 0) b = a + TooN::makeVector(k < scene.moved_count ? 10.0 : 4.0, 0.0);
    SIFT::DetectedCorner ca, cb;
    ca.x = static_cast<float>(a[0]);
    ca.y = static_cast<float>(a[1]);
    cb.x = static_cast<float>(b[0]);
    cb.y = static_cast<float>(b[1]);
    s.pairs.emplace_back(ca, cb);
  }
  return s;
}

TooN::SE3<double> unit_motion(double sign) {
  const TooN::SO3<double> r(TooN::makeVector(0.01, -0.02, 0.005));
  // The translation is (1, 0.1, 0.05) scaled to unit length and multiplied by sign. The small
  // rotation is the same for either sign.
  return TooN::SE3<double>(r, sign * TooN::unit(TooN::makeVector(1.0, 0.1, 0.05)));
}

std::vector<TooN::Vector<3>> points_at(int count, const std::vector<double>& depths) {
  std::vector<TooN::Vector<3>> out;
  for (int k = 0; k < count; ++k) {
    const double z = depths[k % depths.size()];
    // (k*7)%11 cycles through 0..10 and (k*5)%13 through 0..12. This spreads u over [-0.4, 0.4]
    // and v over [-0.3, 0.3]. Scaling by z keeps the image position fixed at any depth; for
    // example, k = 1 gives u = 0.16 and v = -0.05.
    const double u = -0.4 + 0.8 * ((k * 7) % 11) / 10.0, v = -0.3 + 0.6 * ((k * 5) % 13) / 12.0;
    out.push_back(TooN::makeVector(u * z, v * z, z));
  }
  return out;
}

}  // namespace slam::testing
