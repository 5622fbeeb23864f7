// A synthetic bundle-adjustment problem shared by the adjuster's tests and benchmarks: cameras
// on a circle looking at a cube of points, level-0 pixel measurements (exact unless noise is
// asked for), and a perturbed start. Deterministic for a given seed.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/vision/bundleadjuster/bundle_adjuster.h"

namespace bundleadjuster {
namespace testing {

struct SyntheticOptions {
  int cameras = 6;
  int fixed_cameras = 2;  // the first ones
  int points = 200;
  // Cameras that see each point: a window of consecutive cameras, so a long row of cameras
  // has the local covisibility of a real map. Clamped to the number of cameras.
  int cameras_per_point = 6;
  double pose_translation_noise = 0.02;  // world units, per axis, on free cameras
  double pose_rotation_noise = 0.005;    // radians, per axis, on free cameras
  double point_noise = 0.03;             // world units, per axis, on free points
  double pixel_noise = 0.0;              // standard deviation of the measurements, pixels
  unsigned seed = 1;
};

struct SyntheticMeasurement {
  int camera_id;
  int point_id;
  TooN::Vector<2> pixel;  // level 0
};

struct SyntheticProblem {
  vision::CameraModel camera;
  std::vector<TooN::SE3<double>> true_poses;  // world to camera, indexed by camera id
  std::vector<TooN::SE3<double>> start_poses;
  std::vector<bool> camera_fixed;
  std::vector<TooN::Vector<3>> true_points;  // world, indexed by point id
  std::vector<TooN::Vector<3>> start_points;
  std::vector<SyntheticMeasurement> measurements;
};

SyntheticProblem make_synthetic_problem(const SyntheticOptions& options);

// The adjuster settings of the built-in base profile.
SolverSettings shipped_settings();

// Adds points, then each camera followed by its measurements (variance 1), from the start
// state, the way the mapper fills an adjuster.
template <int N>
void fill_adjuster(BundleAdjuster<N>& adjuster, const SyntheticProblem& problem);

// Largest distance between the adjusted and the true points and camera centres.
template <int N>
double largest_point_error(const BundleAdjuster<N>& adjuster, const SyntheticProblem& problem);
template <int N>
double largest_pose_error(const BundleAdjuster<N>& adjuster, const SyntheticProblem& problem);

}  // namespace testing
}  // namespace bundleadjuster
