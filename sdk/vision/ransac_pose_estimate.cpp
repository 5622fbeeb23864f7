/*
 * Estimates a camera pose from point-to-bearing correspondences. Each public entry point reads its
 * settings from global_config and runs the preemptive RANSAC loop with either a P3P generator or a
 * gravity-aided two-point generator. It can then hand the inliers to EPnP. pose_loop connects a
 * generator to preemptive_ransac_scored, passing per-record sampling weights and a PoseScorer
 * whose branch-free count must agree with is_pose_inlier record by record. The gravity path
 * rotates world points so the vertical becomes y, solves in that frame, and folds the rotation
 * back into the returned pose.
 */
#include "sdk/vision/ransac_pose_estimate.h"

#include <cmath>
#include <limits>

#include "sdk/core/camera_model.h"
#include "sdk/core/config_store.h"
#include "sdk/vision/epnp.h"
#include "sdk/vision/preemptive_ransac.h"

namespace vision {

namespace {

struct RansacPoseSettings {
  double threshold;
  int hypotheses;
  int block_size;
  bool refine_pose;
};

// Reads the four keys on every call, each falling back to the matching field of defaults; the two
// entry points pass different defaults (threshold 4e-05 with refinement on, 5e-05 with it off).
RansacPoseSettings read_settings(const RansacPoseSettings& defaults) {
  RansacPoseSettings s;
  s.threshold =
      global_config.get_double("vision.ransac_pose_estimate.threshold", defaults.threshold);
  s.hypotheses =
      global_config.get_int("vision.ransac_pose_estimate.hypotheses", defaults.hypotheses);
  s.block_size =
      global_config.get_int("vision.ransac_pose_estimate.block_size", defaults.block_size);
  s.refine_pose =
      global_config.get_bool("vision.ransac_pose_estimate.refine_pose", defaults.refine_pose);
  return s;
}

// Config integers may be negative; these become 0 instead of wrapping to a huge unsigned count, so
// -5 gives 0 and 200 stays 200.
unsigned at_least_zero(int value) {
  return value > 0 ? unsigned(value) : 0u;
}

// One sampling weight per correspondence, index for index, as correspondence_weight reads it.
std::vector<double> sampling_weights(const std::vector<PoseCorrespondence>& correspondences) {
  std::vector<double> weights(correspondences.size());
  for (size_t i = 0; i < correspondences.size(); ++i) {
    weights[i] = correspondence_weight(correspondences[i]);
  }
  return weights;
}

// EPnP over the inliers, with each bearing's pixel through the camera model; the pose is
// replaced only when EPnP finds a finite fit.
void refine_with_epnp(const std::vector<PoseCorrespondence>& correspondences,
                      const std::vector<bool>& inliers, const CameraModel& camera,
                      TooN::SE3<double>& pose) {
  std::vector<TooN::Vector<3>> world;
  std::vector<TooN::Vector<2>> pixels;
  for (size_t i = 0; i < correspondences.size(); ++i) {
    // inliers is read at every index, so it must hold at least one flag per correspondence; only
    // flagged records feed EPnP.
    if (!inliers[i]) continue;
    world.push_back(correspondences[i].world_point);
    pixels.push_back(camera.project(correspondences[i].bearing));
  }
  solve_epnp(world, pixels, camera, pose);
}

// The correspondences laid out for scoring: the inlier test runs M x N times, over
// contiguous arrays and without a root or a division. With k = 1 - threshold x scale > 0,
// 1 - X.b / |X| <= 1 - k is X.b >= 0 and (X.b)^2 >= k^2 |X|^2; records whose k is not
// positive take the direct test.
class PoseScorer {
 public:
  PoseScorer(const std::vector<PoseCorrespondence>& correspondences, double threshold)
      : correspondences_(correspondences), threshold_(threshold) {
    const size_t n = correspondences.size();
    for (std::vector<double>* v : {&px_, &py_, &pz_, &bx_, &by_, &bz_, &k2_}) v->resize(n);
    for (size_t i = 0; i < n; ++i) {
      const PoseCorrespondence& c = correspondences[i];
      px_[i] = c.world_point[0];
      py_[i] = c.world_point[1];
      pz_[i] = c.world_point[2];
      bx_[i] = c.bearing[0];
      by_[i] = c.bearing[1];
      bz_[i] = c.bearing[2];
      // Example: threshold 4e-05 and scale 1 give k = 0.99996 and k2 = 0.99992, while scale 25000
      // gives k = 0, which the squared form cannot handle.
      const double k = 1 - threshold * c.scale;
      if (k > 0) {
        k2_[i] = k * k;
      } else {
        k2_[i] = 0;
        // One such record switches the whole scorer to is_pose_inlier for every record, not only
        // this one; k2 is then never read.
        direct_ = true;
      }
    }
  }

  // Counts inliers among records begin to end-1, which must all be valid indices into the
  // correspondences.
  int count(const TooN::SE3<double>& pose, unsigned begin, unsigned end) const {
    if (direct_) {
      int inliers = 0;
      for (unsigned i = begin; i < end; ++i) {
        inliers += is_pose_inlier(pose, correspondences_[i], threshold_) ? 1 : 0;
      }
      return inliers;
    }
    // The pose is copied into scalars once per call, so the loop reads only the seven flat arrays.
    const TooN::Matrix<3>& r = pose.get_rotation().get_matrix();
    const TooN::Vector<3>& t = pose.get_translation();
    const double r00 = r[0][0], r01 = r[0][1], r02 = r[0][2], r10 = r[1][0], r11 = r[1][1],
                 r12 = r[1][2], r20 = r[2][0], r21 = r[2][1], r22 = r[2][2];
    const double t0 = t[0], t1 = t[1], t2 = t[2];
    const double largest = std::numeric_limits<double>::max();
    int inliers = 0;
    for (unsigned i = begin; i < end; ++i) {
      const double x = r00 * px_[i] + r01 * py_[i] + r02 * pz_[i] + t0;
      const double y = r10 * px_[i] + r11 * py_[i] + r12 * pz_[i] + t1;
      const double z = r20 * px_[i] + r21 * py_[i] + r22 * pz_[i] + t2;
      const double d = x * bx_[i] + y * by_[i] + z * bz_[i];
      const double n2 = x * x + y * y + z * z;
      // Bools are combined with & so the loop has no branches. d >= 0 rejects points behind the
      // bearing. n2 > 0 and n2 <= largest reject a point at the camera centre, an overflowed norm
      // and NaN, as the direct test does. Example with k2 = 0.99992, X = (0, 0, 5) and a bearing
      // 0.01 rad off: d^2 = 24.9975 < 0.99992 x 25 = 24.998, so it is an outlier.
      inliers += (d >= 0) & (n2 > 0) & (n2 <= largest) & (d * d >= k2_[i] * n2);
    }
    return inliers;
  }

  // Single-record form of count, so one record is flagged exactly as it was counted.
  bool test(const TooN::SE3<double>& pose, unsigned i) const {
    if (direct_) return is_pose_inlier(pose, correspondences_[i], threshold_);
    return count(pose, i, i + 1) == 1;
  }

 private:
  // Held by reference, so the scorer must not outlive the vector it was built from; pose_loop
  // keeps it only for one call.
  const std::vector<PoseCorrespondence>& correspondences_;
  double threshold_;
  std::vector<double> px_, py_, pz_, bx_, by_, bz_, k2_;
  bool direct_ = false;
};

// Builds fresh weights and a fresh scorer on each call; sample_size is how many records generate
// receives per hypothesis.
template <class Generate>
int pose_loop(const std::vector<PoseCorrespondence>& correspondences, double threshold,
              unsigned hypotheses, unsigned block_size, TooN::SE3<double>& pose,
              std::vector<bool>& inliers, unsigned sample_size, Generate&& generate) {
  return preemptive_ransac_scored(correspondences, sampling_weights(correspondences), hypotheses,
                                  block_size, sample_size, pose, inliers, generate,
                                  PoseScorer(correspondences, threshold));
}

}  // namespace

bool is_pose_inlier(const TooN::SE3<double>& pose, const PoseCorrespondence& c, double threshold) {
  const TooN::Vector<3> x = pose * c.world_point;
  // With a unit bearing the left side is 1 - cos of the angle between X and the bearing, from 0
  // when aligned to 2 when opposite. A zero X gives 0/0 = NaN, so the comparison is false.
  return 1 - (x * c.bearing) / std::sqrt(x * x) <= threshold * c.scale;
}

bool pose_hypothesis_p3p(TooN::SE3<double>& out, const PoseCorrespondence sample[3],
                         P3PContext& context) {
  // Cleared so the draw below picks only from this sample's solutions.
  context.poses.clear();
  solve_p3p(sample[0].world_point, sample[1].world_point, sample[2].world_point, sample[0].bearing,
            sample[1].bearing, sample[2].bearing, context.poses);
  if (context.poses.empty()) return false;
  // One of the solutions at random; the unsigned cast keeps the modulo non-negative.
  out = context.poses[unsigned(locked_rand()) % context.poses.size()];
  return true;
}

bool pose_hypothesis_two_point(TooN::SE3<double>& out, const PoseCorrespondence sample[2],
                               TwoPointContext& context) {
  const TooN::Vector<3>& b1 = sample[0].bearing;
  const TooN::Vector<3>& b2 = sample[1].bearing;
  // Bearings become normalised image coordinates x/z and y/z, which needs a nonzero z. The solver
  // works in the frame where the vertical is y, with Rc passed in.
  solve_two_point_pose_known_vertical(b1[0] / b1[2], b1[1] / b1[2], b2[0] / b2[2], b2[1] / b2[2],
                                      sample[0].world_point, sample[1].world_point,
                                      context.rc.get_matrix(), context.poses);
  if (context.poses.empty()) return false;
  // Draws one of the first two solutions at random.
  const TooN::SE3<double>& partial = context.poses[unsigned(locked_rand()) % 2];
  // Rc on the left turns the solver's y-up frame onto the camera's vertical; the translation is
  // kept as found.
  out = TooN::SE3<double>(context.rc * partial.get_rotation(), partial.get_translation());
  return true;
}

int preemptive_ransac_p3p(const std::vector<PoseCorrespondence>& correspondences, double threshold,
                          unsigned hypotheses, unsigned block_size, TooN::SE3<double>& pose,
                          std::vector<bool>& inliers, P3PContext& context) {
  // Three records per P3P sample; every hypothesis of this run shares the one context.
  return pose_loop(correspondences, threshold, hypotheses, block_size, pose, inliers, 3,
                   [&](TooN::SE3<double>& h, const PoseCorrespondence* s) {
                     return pose_hypothesis_p3p(h, s, context);
                   });
}

int preemptive_ransac_with_gravity(const std::vector<PoseCorrespondence>& correspondences,
                                   double threshold, unsigned hypotheses, unsigned block_size,
                                   TooN::SE3<double>& pose, std::vector<bool>& inliers,
                                   TwoPointContext& context) {
  // Two records per sample for the two-point solver, with the context carrying Rc.
  return pose_loop(correspondences, threshold, hypotheses, block_size, pose, inliers, 2,
                   [&](TooN::SE3<double>& h, const PoseCorrespondence* s) {
                     return pose_hypothesis_two_point(h, s, context);
                   });
}

TooN::SO3<double> rotation_taking(const TooN::Vector<3>& from, const TooN::Vector<3>& to) {
  // unit divides by the norm, so a zero vector comes out non-finite, and the check below turns
  // that into the identity.
  const TooN::Vector<3> a = TooN::unit(from), b = TooN::unit(to);
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(a[i]) || !std::isfinite(b[i])) return TooN::SO3<double>();
  }
  // Non-parallel directions: TooN's two-vector constructor gives the rotation that takes a onto b.
  if (TooN::norm_sq(a ^ b) > 0) return TooN::SO3<double>(a, b);
  // Parallel and pointing the same way, such as (0,1,0) and (0,5,0): there is nothing to turn.
  if (a * b >= 0) return TooN::SO3<double>();
  // Opposite directions: any axis perpendicular to them serves; cross with the coordinate
  // axis least aligned with a.
  int least = 0;
  for (int i = 1; i < 3; ++i) {
    if (std::fabs(a[i]) < std::fabs(a[least])) least = i;
  }
  TooN::Vector<3> axis = TooN::Zeros;
  axis[least] = 1;
  // Example: a = (0,1,0) picks x as least aligned, a ^ x = (0,0,-1), and a half turn about that
  // axis takes y to -y. The least aligned axis keeps the cross product far from zero.
  return TooN::SO3<double>::exp(M_PI * TooN::unit(a ^ axis));
}

TooN::SE3<double> ransac_pose_estimate(const std::vector<PoseCorrespondence>& correspondences,
                                       bool& success, const CameraModel& camera,
                                       std::vector<bool>& inliers) {
  TooN::SE3<double> pose;
  // Settings are read before the size check, so the config is consulted even when the call fails
  // early.
  const RansacPoseSettings settings = read_settings({4e-05, 200, 200, true});
  if (correspondences.size() < 5) {
    success = false;
    return pose;
  }
  P3PContext context;
  context.poses.reserve(4);
  const int count =
      preemptive_ransac_p3p(correspondences, settings.threshold, at_least_zero(settings.hypotheses),
                            at_least_zero(settings.block_size), pose, inliers, context);
  // Success comes from the RANSAC count alone; the refinement below runs even when it is false and
  // does not change it.
  success = count >= 5;
  if (settings.refine_pose) refine_with_epnp(correspondences, inliers, camera, pose);
  return pose;
}

TooN::SE3<double> ransac_pose_estimate_with_gravity(
    std::vector<PoseCorrespondence>& correspondences, bool& success, const CameraModel& camera,
    std::vector<bool>& inliers, TooN::Vector<3> camera_vertical, TooN::Vector<3> world_vertical) {
  const TooN::Vector<3> y_axis = TooN::makeVector(0, 1, 0);
  // rw takes the world vertical onto y and rc takes y onto the camera vertical, which is the frame
  // pair the two-point solver works in.
  const TooN::SO3<double> rw = rotation_taking(world_vertical, y_axis);
  TwoPointContext context;
  context.rc = rotation_taking(y_axis, camera_vertical);
  context.poses.reserve(2);
  // Rotated in place before the size check, so the caller's points change even when the call fails
  // early.
  for (PoseCorrespondence& c : correspondences) c.world_point = rw * c.world_point;

  TooN::SE3<double> pose;
  const RansacPoseSettings settings = read_settings({5e-05, 200, 200, false});
  if (correspondences.size() < 4) {
    success = false;
    return pose;
  }
  const int count = preemptive_ransac_with_gravity(
      correspondences, settings.threshold, at_least_zero(settings.hypotheses),
      at_least_zero(settings.block_size), pose, inliers, context);
  success = count >= 4;
  if (settings.refine_pose) refine_with_epnp(correspondences, inliers, camera, pose);
  // The found pose maps rotated points, X_c = R (rw X) + t, so R rw with t maps the caller's
  // original world points. The early-return identity is not composed with rw.
  return TooN::SE3<double>(pose.get_rotation() * rw, pose.get_translation());
}

}  // namespace vision
