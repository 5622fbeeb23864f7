// Robust camera pose from weighted 2-D/3-D correspondences with many wrong matches, by
// preemptive RANSAC over P3P hypotheses, or over two-point hypotheses when the vertical
// direction is known in both frames, optionally refined by EPnP over the inliers. Returns
// world-to-camera poses; the success flag is the only sign of a usable pose. Caller's thread.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <vector>

#include "sdk/vision/pose_solvers.h"

namespace vision {

class CameraModel;

struct PoseCorrespondence {
  TooN::Vector<3> world_point = TooN::Zeros;
  TooN::Vector<3> bearing = TooN::Zeros;  // camera frame, unit length, z > 0
  double weight = 1;                      // sampling weight
  double scale = 1;                       // factor on the inlier threshold
};

// The sampling weight the loop reads.
inline double correspondence_weight(const PoseCorrespondence& c) {
  return c.weight;
}

struct P3PContext {
  PoseList poses;
};

struct TwoPointContext {
  TooN::SO3<double> rc;  // turns the y axis onto the camera-frame vertical
  PoseList poses;
};

// Inlier test: X = R world_point + t is an inlier when 1 - X.bearing / |X| is at most
// threshold x scale (never when that is NaN).
bool is_pose_inlier(const TooN::SE3<double>& pose, const PoseCorrespondence& c, double threshold);

// One hypothesis from three records (P3P, a random one of its solutions) or two records (the
// two-point solver with the context's Rc, pose (Rc Ry, t)). False when the solver finds none.
bool pose_hypothesis_p3p(TooN::SE3<double>& out, const PoseCorrespondence sample[3],
                         P3PContext& context);
bool pose_hypothesis_two_point(TooN::SE3<double>& out, const PoseCorrespondence sample[2],
                               TwoPointContext& context);

// The preemptive loop with each generator; pose is the initial value of every hypothesis on
// entry and the winner on return. Returns the winner's number of inliers.
int preemptive_ransac_p3p(const std::vector<PoseCorrespondence>& correspondences, double threshold,
                          unsigned hypotheses, unsigned block_size, TooN::SE3<double>& pose,
                          std::vector<bool>& inliers, P3PContext& context);
int preemptive_ransac_with_gravity(const std::vector<PoseCorrespondence>& correspondences,
                                   double threshold, unsigned hypotheses, unsigned block_size,
                                   TooN::SE3<double>& pose, std::vector<bool>& inliers,
                                   TwoPointContext& context);

// The rotation about from x to that turns from onto to; opposite directions give a half
// turn about an axis perpendicular to both, zero or non-finite input the identity.
TooN::SO3<double> rotation_taking(const TooN::Vector<3>& from, const TooN::Vector<3>& to);

// Needs at least 5 correspondences; with fewer, success is false, the identity is returned
// and the flags are untouched. Success needs at least 5 inliers.
TooN::SE3<double> ransac_pose_estimate(const std::vector<PoseCorrespondence>& correspondences,
                                       bool& success, const CameraModel& camera,
                                       std::vector<bool>& inliers);

// camera_vertical and world_vertical are one physical direction in the camera and world
// frames. The correspondences' world points are rotated in place so that world_vertical is
// the y axis; the returned pose maps the caller's (unrotated) world frame into the camera.
// Needs at least 4 correspondences and 4 inliers.
TooN::SE3<double> ransac_pose_estimate_with_gravity(
    std::vector<PoseCorrespondence>& correspondences, bool& success, const CameraModel& camera,
    std::vector<bool>& inliers, TooN::Vector<3> camera_vertical, TooN::Vector<3> world_vertical);

}  // namespace vision
