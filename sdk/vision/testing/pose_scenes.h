// Synthetic camera scenes for pose-estimation tests and benchmarks: random poses, world
// points in front of the camera, and their exact bearings and pixels. Deterministic for a
// given generator seed.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <random>
#include <vector>

#include "sdk/vision/ransac_pose_estimate.h"

namespace vision {
namespace testing {

// A world-to-camera pose with a uniformly random rotation and a translation in [-2, 2]^3.
TooN::SE3<double> random_pose(std::mt19937& rng);

// n world points whose camera-frame depth lies in [2, 6] under pose and whose normalised
// image coordinates lie in [-0.6, 0.6]^2.
std::vector<TooN::Vector<3>> points_in_view(const TooN::SE3<double>& pose, int n,
                                            std::mt19937& rng);

// Unit bearing of a world point under pose.
TooN::Vector<3> bearing_of(const TooN::SE3<double>& pose, const TooN::Vector<3>& world);

// Largest entry difference between two poses (rotation and translation).
double pose_distance(const TooN::SE3<double>& a, const TooN::SE3<double>& b);

double uniform(std::mt19937& rng, double lo, double hi);

// n correspondences seen by pose with unit weight and scale; round(n x outlier_fraction)
// of them, at random places marked in is_inlier, get a wrong bearing at least 0.05 rad off.
struct CorrespondenceScene {
  TooN::SE3<double> pose;
  std::vector<PoseCorrespondence> correspondences;
  std::vector<bool> is_inlier;
};
CorrespondenceScene make_correspondence_scene(const TooN::SE3<double>& pose, int n,
                                              double outlier_fraction, std::mt19937& rng);

}  // namespace testing
}  // namespace vision
