/*
 * Builds a seeded synthetic bundle-adjustment problem: true camera poses on a circle, true points
 * in a cube, perturbed start values, and projected pixel measurements. The measurements are sorted
 * by camera. fill_adjuster depends on that order: it walks the list with one cursor, adding each
 * camera followed by its run of measurements. The error helpers compare an adjuster's result with
 * the true points and poses.
 */
#include "sdk/vision/bundleadjuster/testing/synthetic_problem.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "sdk/core/config_store.h"

namespace bundleadjuster {
namespace testing {

SyntheticProblem make_synthetic_problem(const SyntheticOptions& options) {
  SyntheticProblem problem;
  problem.camera = vision::CameraModel::from_intrinsics(640, 480, 500.0, 500.0, 319.5, 239.5, 0.0);
  // The whole problem draws from this one engine in a fixed order, so the same seed and standard
  // library reproduce it.
  std::mt19937 random(options.seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::normal_distribution<double> gaussian(0.0, 1.0);
  // Draws each axis uniformly from [-scale, scale].
  auto noise = [&](double scale) {
    return TooN::makeVector(unit(random), unit(random), unit(random)) * scale;
  };

  // Cameras on a circle of radius 3 around the origin, 0.3 rad apart, each looking at the
  // origin; the points fill the cube [-1, 1]³. Wide angles between the cameras of a window
  // keep the problem well conditioned.
  const double step_rad = 0.3;
  for (int k = 0; k < options.cameras; ++k) {
    const double angle = k * step_rad;
    const TooN::Vector<3> centre =
        TooN::makeVector(3.0 * std::sin(angle), 0.2 * unit(random), -3.0 * std::cos(angle));
    const TooN::SO3<double> rotation =
        TooN::SO3<double>(noise(0.03)) *
        TooN::SO3<double>(-centre / std::sqrt(centre * centre), TooN::makeVector(0.0, 0.0, 1.0));
    // World-to-camera: x_c = R x_w + t, and t = -R c sends the centre c to the origin.
    const TooN::SE3<double> pose(rotation, -(rotation * centre));
    problem.true_poses.push_back(pose);
    const bool fixed = k < options.fixed_cameras;
    problem.camera_fixed.push_back(fixed);
    if (fixed) {
      problem.start_poses.push_back(pose);
    } else {
      TooN::Vector<6> u;
      u.slice<0, 3>() = noise(options.pose_translation_noise);
      u.slice<3, 3>() = noise(options.pose_rotation_noise);
      // Only free cameras start off their true pose: the first three components are translation
      // noise, the last three are rotation noise, applied on the left.
      problem.start_poses.push_back(TooN::SE3<double>::exp(u) * pose);
    }
  }

  // per_point is clamped to [1, cameras]. For example, with 10 cameras and 3 per point there are 8
  // windows, so point 9 is seen by cameras 1 to 3.
  const int per_point = std::max(1, std::min(options.cameras_per_point, options.cameras));
  const int windows = options.cameras - per_point + 1;
  for (int i = 0; i < options.points; ++i) {
    // Points cycle through the windows, so every window of consecutive cameras gets points.
    const int first = i % windows;
    const TooN::Vector<3> point = noise(1.0);
    problem.true_points.push_back(point);
    problem.start_points.push_back(point + noise(options.point_noise));
    for (int k = first; k < first + per_point; ++k) {
      const TooN::Vector<3> xc = problem.true_poses[k] * point;
      TooN::Matrix<2> derivative;
      const TooN::Vector<2> pixel = problem.camera.project(xc, derivative);
      problem.measurements.push_back(
          {k, i,
           pixel + TooN::makeVector(gaussian(random), gaussian(random)) * options.pixel_noise});
    }
  }
  // Camera order, as the mapper adds each key frame with its measurements.
  std::stable_sort(problem.measurements.begin(), problem.measurements.end(),
                   [](const SyntheticMeasurement& a, const SyntheticMeasurement& b) {
                     // A stable sort keeps the measurements of each camera in point order.
                     return a.camera_id < b.camera_id;
                   });
  return problem;
}

SolverSettings shipped_settings() {
  vision::ConfigStore base;
  base.load_builtin_profile("Vexel");
  // Loads the built-in profile and converts it into solver settings.
  return SolverSettings::from_config(base);
}

template <int N>
void fill_adjuster(BundleAdjuster<N>& adjuster, const SyntheticProblem& problem) {
  for (size_t i = 0; i < problem.start_points.size(); ++i) {
    // Each point's id is its index, matching point_id in the measurements.
    adjuster.add_point(problem.start_points[i], static_cast<int>(i), false);
  }
  size_t next = 0;
  for (size_t k = 0; k < problem.start_poses.size(); ++k) {
    adjuster.add_camera(problem.start_poses[k], problem.camera, static_cast<int>(k),
                        problem.camera_fixed[k]);
    // next is never reset: with the camera-sorted measurements, each camera's run starts where the
    // previous one ended.
    for (; next < problem.measurements.size() &&
           problem.measurements[next].camera_id == static_cast<int>(k);
         ++next) {
      const SyntheticMeasurement& m = problem.measurements[next];
      // The variance is always 1.0, as the header states.
      adjuster.add_measurement(m.camera_id, m.point_id, m.pixel[0], m.pixel[1], 1.0);
    }
  }
}

template <int N>
double largest_point_error(const BundleAdjuster<N>& adjuster, const SyntheticProblem& problem) {
  double largest = 0.0;
  for (size_t i = 0; i < problem.true_points.size(); ++i) {
    const TooN::Vector<3> error =
        adjuster.point_position(static_cast<int>(i)) - problem.true_points[i];
    // The Euclidean distance to the true point.
    largest = std::max(largest, std::sqrt(error * error));
  }
  return largest;
}

template <int N>
double largest_pose_error(const BundleAdjuster<N>& adjuster, const SyntheticProblem& problem) {
  double largest = 0.0;
  for (size_t k = 0; k < problem.true_poses.size(); ++k) {
    const TooN::Vector<6> error =
        (adjuster.camera_pose(static_cast<int>(k)) * problem.true_poses[k].inverse()).ln();
    largest = std::max(largest, std::sqrt(error * error));
  }
  return largest;
}

// The definitions live in this file, so only the N = 6 and N = 7 adjusters can use these helpers.
template void fill_adjuster(BundleAdjuster<6>&, const SyntheticProblem&);
template void fill_adjuster(BundleAdjuster<7>&, const SyntheticProblem&);
template double largest_point_error(const BundleAdjuster<6>&, const SyntheticProblem&);
template double largest_point_error(const BundleAdjuster<7>&, const SyntheticProblem&);
template double largest_pose_error(const BundleAdjuster<6>&, const SyntheticProblem&);
template double largest_pose_error(const BundleAdjuster<7>&, const SyntheticProblem&);

}  // namespace testing
}  // namespace bundleadjuster
