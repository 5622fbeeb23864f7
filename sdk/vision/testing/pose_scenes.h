// Synthetic camera scenes for pose-estimation tests and benchmarks: random poses, world
// points in front of the camera, and their exact bearings and pixels. Deterministic for a
// given generator seed.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <random>
#include <vector>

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

}  // namespace testing
}  // namespace vision
