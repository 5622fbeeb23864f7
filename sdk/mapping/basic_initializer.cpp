/*
 * Decides when the current frame can serve as the second view of a first map. Every frame goes
 * through the corner tracker. After a restart on poor tracking and a few track-only frames, enough
 * inliers moving far enough trigger a pose attempt. The gyroscope advances the rotation prior,
 * refine_relative_pose fits rotation and translation direction to the inlier bearings, and
 * triangulation checks the translation's sign, the median depth, points behind the cameras and
 * viewing angles. Impl keeps the tracker, the prior and good_points, which corner_pairs and
 * corner_ids map back to the tracker's current data.
 */
#include "sdk/mapping/basic_initializer.h"

#include <TooN/Cholesky.h>

#include <algorithm>
#include <cmath>

#include "sdk/vision/pyramid.h"
#include "sdk/vision/two_view_geometry.h"

namespace slam {

namespace {

// Tracking quality below which the first view is given up.
constexpr int kMinCorrespondences = 10;
// Tracking also counts as poor when the tracker's error scale exceeds this or fewer than
// kMinInliers correspondences are inliers.
constexpr double kMaxErrorScale = 1e-4;
constexpr int kMinInliers = 6;
// Frames after a restart that only track.
constexpr int kTrackOnlyFrames = 4;
// Motion needed before a pose is tried: this many inliers moved more than 8 pixels.
constexpr int kMinMovedInliers = 8;
// Squared form of the 8 pixel threshold, compared with level-zero squared displacements; a corner
// that moved exactly 8 pixels (64) does not count.
constexpr double kMinMoveSquaredPx = 64;
// Depth (in baselines) beyond which the first points say the baseline is too short.
constexpr double kMaxMedianDepth = 40;
// Angle between the two viewing rays of a kept point, radians.
constexpr double kMinRayAngle = 0.08;
// Rays nearly opposite (above 2 rad) are refused as well as nearly parallel ones.
constexpr double kMaxRayAngle = 2.0;
// Counted over all inliers that pass the angle test, the first three included.
constexpr int kMinGoodPoints = 10;
// Relative pose refinement.
constexpr int kRefinementIterations = 15;
// Multiplies the three rotation entries of the J^T J diagonal, so each step moves the rotation far
// less than the translation direction and stays near the prior.
constexpr double kRotationDamping = 11;
constexpr double kConvergedStepSquared = 1e-15;

// Forwards each CornerTracker call to a HomographyTracker; the default constructor uses it.
class HomographyCornerTracker : public BasicInitializer::CornerTracker {
 public:
  void reset() override { tracker_.reset(); }
  void track(const std::shared_ptr<SIFT::Pyramid>& frame,
             const vision::CameraModel& camera) override {
    tracker_.track(frame, camera);
  }
  int num_correspondences() const override { return tracker_.num_correspondences(); }
  double error_scale() const override { return tracker_.error_scale(); }
  const std::vector<vision::PointMatch>& correspondences() const override {
    return tracker_.correspondences();
  }
  const std::vector<bool>& inliers() const override { return tracker_.inliers(); }
  const std::vector<int>& corner_indices() const override { return tracker_.corner_indices(); }
  const std::vector<BasicInitializer::CornerPair>& inlier_correspondences() override {
    return tracker_.inlier_correspondences();
  }
  std::shared_ptr<SIFT::Pyramid> reference_frame() const override {
    return tracker_.reference_frame();
  }

 private:
  HomographyTracker tracker_;
};

// Both corners are taken to level-zero pixels before differencing, so corners found on different
// pyramid levels compare in one scale.
double squared_displacement(const BasicInitializer::CornerPair& pair) {
  const double dx = SIFT::to_level_zero(pair.second.x, pair.second.level) -
                    SIFT::to_level_zero(pair.first.x, pair.first.level);
  const double dy = SIFT::to_level_zero(pair.second.y, pair.second.level) -
                    SIFT::to_level_zero(pair.first.y, pair.first.level);
  return dx * dx + dy * dy;
}

}  // namespace

// Gauss-Newton over five parameters: a left turn of R and turns of Q about its second and third
// axes. Because t is a column of a rotation matrix, it stays unit length without a constraint.
TooN::SE3<double> refine_relative_pose(const TooN::SO3<double>& rotation_prior,
                                       const std::vector<TooN::Vector<3>>& first_bearings,
                                       const std::vector<TooN::Vector<3>>& second_bearings) {
  TooN::SO3<double> r = rotation_prior;
  // The translation direction is Q's first column; the prior has no translation, so Q starts
  // as the identity.
  TooN::SO3<double> q;
  // Pairs beyond the shorter vector are ignored.
  const std::size_t n = std::min(first_bearings.size(), second_bearings.size());
  for (int iteration = 0; iteration < kRefinementIterations; ++iteration) {
    const TooN::Matrix<3> qm = q.get_matrix();
    const TooN::Vector<3> t = qm.T()[0], q2 = qm.T()[1], q3 = qm.T()[2];
    TooN::Matrix<5> jtj = TooN::Zeros;
    TooN::Vector<5> jte = TooN::Zeros;
    for (std::size_t k = 0; k < n; ++k) {
      const TooN::Vector<3> x = r * first_bearings[k];
      const TooN::Vector<3>& b2 = second_bearings[k];
      const TooN::Vector<3> x_cross_b2 = x ^ b2;
      // Zero exactly when t, R b1 and b2 are coplanar, as for a noise-free match.
      const double e = t * x_cross_b2;  // b2 . (t x x)
      TooN::Vector<5> j;
      j.slice<0, 3>() = x ^ (b2 ^ t);  // a turn w of R moves x by w x x
      j[3] = -(q3 * x_cross_b2);       // t moves by b Q e2 - a Q e3
      j[4] = q2 * x_cross_b2;
      jtj += j.as_col() * j.as_row();
      jte += e * j;
    }
    for (int i = 0; i < 3; ++i) jtj[i][i] *= kRotationDamping;
    const TooN::Cholesky<5> cholesky(jtj);
    const TooN::Vector<5> d = cholesky.backsub(-jte);
    // A non-finite step, as from a singular system, ends the loop with the last estimate
    // unchanged.
    if (!std::isfinite(d * d)) break;
    r = TooN::SO3<double>::exp(d.slice<0, 3>()) * r;
    // Right-multiplying applies the step in Q's own axes; a turn about the first axis would leave
    // t unchanged, so it is not a parameter.
    q = q * TooN::SO3<double>::exp(TooN::makeVector(0.0, d[3], d[4]));
    if (d * d <= kConvergedStepSquared) break;
  }
  return TooN::SE3<double>(r, q.get_matrix().T()[0]);
}

struct BasicInitializer::Impl {
  std::unique_ptr<CornerTracker> homography_tracker;
  // Positions in the inlier list, in correspondence order, of the points kept by the last
  // viewing-angle step. It is cleared only at that step, so it survives rejections that come
  // earlier.
  std::vector<int> good_points;
  bool started = false;
  // Counts restarts caused by poor tracking; reset() leaves it unchanged.
  int num_restarts = 0;
  int frames_since_start = 0;
  // Only its rotation is used, as the gyroscope-integrated prior; its translation stays zero.
  TooN::SE3<double> pose;
  TooN::Vector<3> first_view_gravity = TooN::Zeros;

  void reset() {
    pose = TooN::SE3<double>();
    frames_since_start = 0;
    started = false;
    homography_tracker->reset();
  }

  bool tracking_is_poor() const {
    const std::vector<bool>& flags = homography_tracker->inliers();
    return homography_tracker->num_correspondences() < kMinCorrespondences ||
           homography_tracker->error_scale() > kMaxErrorScale ||
           std::count(flags.begin(), flags.end(), true) < kMinInliers;
  }

  std::optional<TooN::SE3<double>> process_frame(
      const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel& camera,
      const TooN::Vector<3>& gravity, const std::optional<TooN::Vector<3>>& rotation_rate,
      double dt_seconds);
};

std::optional<TooN::SE3<double>> BasicInitializer::Impl::process_frame(
    const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel& camera,
    const TooN::Vector<3>& gravity, const std::optional<TooN::Vector<3>>& rotation_rate,
    double dt_seconds) {
  // The tracker's state is the previous frame's: a poor one makes this frame the first view.
  if (tracking_is_poor()) {
    ++num_restarts;
    reset();
  }
  // Gravity is recorded once per first view, on the frame after a restart.
  if (!started) {
    first_view_gravity = gravity;
    started = true;
  }
  homography_tracker->track(frame, camera);
  // Post-increment: counts 0 to 3 only track, so the fifth frame since the start is the first one
  // tested.
  if (frames_since_start++ < kTrackOnlyFrames) return std::nullopt;

  const std::vector<vision::PointMatch>& matches = homography_tracker->correspondences();
  const std::vector<bool>& flags = homography_tracker->inliers();
  std::vector<TooN::Vector<3>> first_bearings, second_bearings;
  std::vector<const vision::PointMatch*> inliers;
  // Inliers keep correspondence order, so inlier index g matches entry g of
  // inlier_correspondences.
  for (std::size_t k = 0; k < matches.size() && k < flags.size(); ++k) {
    if (!flags[k]) continue;
    inliers.push_back(&matches[k]);
    first_bearings.push_back(TooN::unit(matches[k].reference));
    second_bearings.push_back(TooN::unit(matches[k].current));
  }
  int moved = 0;
  for (const CornerPair& pair : homography_tracker->inlier_correspondences()) {
    if (squared_displacement(pair) > kMinMoveSquaredPx) ++moved;
  }
  // At least three inliers are needed for the first-three check below.
  if (moved < kMinMovedInliers || inliers.size() < 3) return std::nullopt;

  // The rate is integrated only on frames that reach this step, by one exponential step exp(r dt)
  // R.
  if (rotation_rate) {
    pose =
        TooN::SE3<double>(TooN::SO3<double>::exp(*rotation_rate * dt_seconds) * pose.get_rotation(),
                          pose.get_translation());
  }
  TooN::SE3<double> relative =
      refine_relative_pose(pose.get_rotation(), first_bearings, second_bearings);

  // The first three inliers decide the translation's sign and the median-depth test.
  TooN::Vector<3> first_points[3];
  int behind = 0;
  for (int g = 0; g < 3; ++g) {
    vision::triangulate_point(first_points[g], inliers[g]->reference, inliers[g]->current,
                              relative);
    if (first_points[g][2] <= 0) ++behind;
  }
  if (behind >= 2) {
    // The epipolar error does not see the translation's sign: take the one that puts most
    // of the first points in front.
    relative.get_translation() *= -1;
    // Negating t mirrors each triangulated point through the first camera, so the behind count
    // becomes its complement, for example 2 becomes 1.
    for (TooN::Vector<3>& p : first_points) p *= -1;
    behind = 3 - behind;
  }
  double depths[3] = {first_points[0][2], first_points[1][2], first_points[2][2]};
  std::sort(depths, depths + 3);
  // With a unit baseline, a median depth of 40.5 rejects the attempt and 39.5 passes.
  if (depths[1] > kMaxMedianDepth) return std::nullopt;

  // The second camera's centre in first-view coordinates, -R^T t.
  const TooN::Vector<3> centre = -(relative.get_rotation().inverse() * relative.get_translation());
  const auto viewing_angle_ok = [&centre](const TooN::Vector<3>& x) {
    // Written as !(x[2] > 0) so that NaN depths are refused too.
    if (!(x[2] > 0)) return false;
    const TooN::Vector<3> other = x - centre;
    // The angle between the rays from each camera centre to the point.
    const double cosine = (x * other) / std::sqrt((x * x) * (other * other));
    const double angle = std::acos(std::max(-1.0, std::min(1.0, cosine)));
    return angle > kMinRayAngle && angle < kMaxRayAngle;
  };
  good_points.clear();
  for (int g = 0; g < 3; ++g) {
    if (viewing_angle_ok(first_points[g])) good_points.push_back(g);
  }
  for (int g = 3; g < static_cast<int>(inliers.size()); ++g) {
    TooN::Vector<3> x;
    vision::triangulate_point(x, inliers[g]->reference, inliers[g]->current, relative);
    if (x[2] <= 0) {
      ++behind;
      // behind also holds the first three's count. A single point behind at g=4 gives 1 >= 1 and
      // rejects, while at g=5 it gives 1 < 1.25 and the loop continues.
      if (static_cast<float>(behind) >= static_cast<float>(g) / 4.0f) return std::nullopt;
      continue;
    }
    if (viewing_angle_ok(x)) good_points.push_back(g);
  }
  // good_points keeps its list even on this rejection, for corner_pairs and corner_ids.
  if (static_cast<int>(good_points.size()) < kMinGoodPoints) return std::nullopt;
  return relative;
}

BasicInitializer::BasicInitializer()
    : BasicInitializer(std::make_unique<HomographyCornerTracker>()) {}

// The Impl is held by shared_ptr, so copies of an initializer share one tracker and one state.
BasicInitializer::BasicInitializer(std::unique_ptr<CornerTracker> tracker)
    : impl_(std::make_shared<Impl>()) {
  impl_->homography_tracker = std::move(tracker);
}

void BasicInitializer::reset() {
  impl_->reset();
}

std::optional<TooN::SE3<double>> BasicInitializer::process_frame(
    const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel& camera,
    const TooN::Vector<3>& gravity, const std::optional<TooN::Vector<3>>& rotation_rate,
    double dt_seconds) {
  return impl_->process_frame(frame, camera, gravity, rotation_rate, dt_seconds);
}

int BasicInitializer::num_restarts() const {
  return impl_->num_restarts;
}
const std::vector<vision::PointMatch>& BasicInitializer::matches() const {
  return impl_->homography_tracker->correspondences();
}
const std::vector<bool>& BasicInitializer::inlier_mask() const {
  return impl_->homography_tracker->inliers();
}
const std::vector<int>& BasicInitializer::match_corner_indices() const {
  return impl_->homography_tracker->corner_indices();
}

std::vector<BasicInitializer::CornerPair> BasicInitializer::corner_pairs() const {
  const std::vector<CornerPair>& pairs = impl_->homography_tracker->inlier_correspondences();
  std::vector<CornerPair> out;
  out.reserve(impl_->good_points.size());
  for (int g : impl_->good_points) {
    // Indices past the end are skipped in case the tracker has more recent, shorter data.
    if (g < static_cast<int>(pairs.size())) out.push_back(pairs[g]);
  }
  return out;
}

// Maps each kept inlier position to its correspondence, then to its start-corner index. For
// example, flags {1,0,1} and good_points {1} give inlier_positions {0,2} and indices[2].
std::vector<int> BasicInitializer::corner_ids() const {
  // Position of each inlier among all correspondences.
  const std::vector<bool>& flags = impl_->homography_tracker->inliers();
  const std::vector<int>& indices = impl_->homography_tracker->corner_indices();
  std::vector<int> inlier_positions;
  for (std::size_t k = 0; k < flags.size() && k < indices.size(); ++k) {
    if (flags[k]) inlier_positions.push_back(static_cast<int>(k));
  }
  std::vector<int> out;
  out.reserve(impl_->good_points.size());
  for (int g : impl_->good_points) {
    if (g < static_cast<int>(inlier_positions.size())) out.push_back(indices[inlier_positions[g]]);
  }
  return out;
}

std::shared_ptr<SIFT::Pyramid> BasicInitializer::first_view_pyramid() const {
  return impl_->homography_tracker->reference_frame();
}

TooN::Vector<3> BasicInitializer::first_view_gravity() const {
  return impl_->first_view_gravity;
}

}  // namespace slam
