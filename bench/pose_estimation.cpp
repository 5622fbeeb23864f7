// Costs of the pose estimators on the sizes they meet per frame or per relocalisation:
// preemptive RANSAC over 240 correspondences with half of them wrong, EPnP over 100 points,
// and one robust pose update over 100 measurements.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <random>

#include "sdk/core/camera_model.h"
#include "sdk/vision/epnp.h"
#include "sdk/vision/pose_refinement.h"
#include "sdk/vision/ransac_pose_estimate.h"
#include "sdk/vision/testing/pose_scenes.h"

namespace {

const vision::CameraModel kCamera =
    vision::CameraModel::from_intrinsics(640, 480, 520, 520, 319.5, 239.5, 0);

void BM_RansacPose240HalfOutliers(benchmark::State& state) {
  std::mt19937 rng(1);
  // The drand48 stream is seeded beside the scene generator, so any draws taken from it start in
  // the same state on every run.
  srand48(1);
  const vision::testing::CorrespondenceScene scene =
      vision::testing::make_correspondence_scene(vision::testing::random_pose(rng), 240, 0.5, rng);
  std::vector<bool> inliers;
  // Holds only the last run's outcome, and the benchmark is skipped when that run found no pose.
  bool success = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vision::ransac_pose_estimate(scene.correspondences, success, kCamera, inliers));
  }
  if (!success) state.SkipWithError("no pose found");
}
BENCHMARK(BM_RansacPose240HalfOutliers)->Unit(benchmark::kMicrosecond);

void BM_RansacPoseWithGravity240HalfOutliers(benchmark::State& state) {
  std::mt19937 rng(2);
  srand48(2);
  const vision::testing::CorrespondenceScene scene =
      vision::testing::make_correspondence_scene(vision::testing::random_pose(rng), 240, 0.5, rng);
  const TooN::Vector<3> world_vertical = TooN::makeVector(0, -1, 0);
  // The world vertical is rotated into the camera by the true pose, so the gravity hint agrees
  // with the scene.
  const TooN::Vector<3> camera_vertical = scene.pose.get_rotation() * world_vertical;
  std::vector<bool> inliers;
  bool success = false;
  for (auto _ : state) {
    // The gravity variant takes a non-const vector, so each run gets its own copy, made with the
    // clock paused, and starts from the same correspondences.
    state.PauseTiming();
    std::vector<vision::PoseCorrespondence> correspondences = scene.correspondences;
    state.ResumeTiming();
    benchmark::DoNotOptimize(vision::ransac_pose_estimate_with_gravity(
        correspondences, success, kCamera, inliers, camera_vertical, world_vertical));
  }
  if (!success) state.SkipWithError("no pose found");
}
BENCHMARK(BM_RansacPoseWithGravity240HalfOutliers)->Unit(benchmark::kMicrosecond);

void BM_Epnp100Points(benchmark::State& state) {
  std::mt19937 rng(3);
  const TooN::SE3<double> truth = vision::testing::random_pose(rng);
  const std::vector<TooN::Vector<3>> world = vision::testing::points_in_view(truth, 100, rng);
  std::vector<TooN::Vector<2>> pixels;
  // These are exact projections with no noise, so EPnP is timed on a problem with an exact
  // solution.
  for (const TooN::Vector<3>& p : world) {
    const TooN::Vector<3> x = truth * p;
    pixels.push_back(kCamera.project(x));
  }
  for (auto _ : state) {
    TooN::SE3<double> pose;
    benchmark::DoNotOptimize(vision::solve_epnp(world, pixels, kCamera, pose));
  }
}
BENCHMARK(BM_Epnp100Points)->Unit(benchmark::kMicrosecond);

void BM_RobustPoseUpdate100Measurements(benchmark::State& state) {
  std::mt19937 rng(4);
  const TooN::SE3<double> truth = vision::testing::random_pose(rng);
  std::vector<TooN::Vector<3>> points;
  for (const TooN::Vector<3>& p : vision::testing::points_in_view(truth, 100, rng)) {
    points.push_back(p);
  }
  std::normal_distribution<double> noise(0, 0.002);
  std::vector<vision::PoseMeasurement> measurements;
  for (const TooN::Vector<3>& point : points) {
    const TooN::Vector<3> x = truth * point;
    vision::PoseMeasurement m;
    // Normalised image coordinates with Gaussian noise of deviation 0.002: a camera-frame point
    // (0.2, 0.1, 2.0) gives x = 0.1 and y = 0.05 before noise.
    m.x = x[0] / x[2] + noise(rng);
    m.y = x[1] / x[2] + noise(rng);
    m.residual_scale = 500;
    m.point_world = point;
    measurements.push_back(m);
  }
  // The start is a small twist away from the truth, so each update has an error to reduce.
  const TooN::SE3<double> start =
      TooN::SE3<double>::exp(TooN::makeVector(0.01, 0, -0.01, 0.002, 0, 0.001)) * truth;
  vision::GravityPrior prior;
  prior.camera_direction = truth.get_rotation() * TooN::makeVector(0, -1, 0);
  prior.world_direction = TooN::makeVector(0, 1, 0);
  const bool with_prior = state.range(0) != 0;
  std::vector<TooN::Vector<2>> residuals;
  // The Jacobians are sized to the 100 measurements once, and these buffers are reused by every
  // run.
  std::vector<vision::PoseJacobian> jacobians(measurements.size());
  vision::RobustErrors errors;
  for (auto _ : state) {
    // The pose is reset to the same start each run, so every update begins from the same error.
    TooN::SE3<double> pose = start;
    benchmark::DoNotOptimize(vision::robust_pose_update(
        measurements, 0.1, 1, 100,
        with_prior ? std::optional<vision::GravityPrior>(prior) : std::nullopt, pose, residuals,
        jacobians, errors));
  }
}
// Arg 0 runs without the gravity prior and Arg 1 runs with it.
BENCHMARK(BM_RobustPoseUpdate100Measurements)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
