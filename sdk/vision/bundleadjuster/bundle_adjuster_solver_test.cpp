// test-labels: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <set>
#include <utility>

#include "sdk/vision/bundleadjuster/bundle_adjuster.h"
#include "sdk/vision/bundleadjuster/testing/synthetic_problem.h"

namespace bundleadjuster {
namespace {

using testing::fill_adjuster;
using testing::largest_point_error;
using testing::largest_pose_error;
using testing::make_synthetic_problem;
using testing::shipped_settings;
using testing::SyntheticOptions;
using testing::SyntheticProblem;

// Light damping: the steps are nearly Gauss-Newton, so a converged run is exact to rounding.
SolverSettings light_damping() {
  SolverSettings settings = shipped_settings();
  settings.lambda = 1e-6;
  return settings;
}

// A start close enough that every true measurement is within the robust scale's floor.
SyntheticOptions close_start() {
  SyntheticOptions options;
  options.pose_translation_noise = 0.0002;
  options.pose_rotation_noise = 0.0001;
  options.point_noise = 0.0005;
  return options;
}

bool same(const TooN::Vector<3>& a, const TooN::Vector<3>& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool same(const TooN::SE3<double>& a, const TooN::SE3<double>& b) {
  const TooN::Matrix<3> ra = a.get_rotation().get_matrix(), rb = b.get_rotation().get_matrix();
  for (int i = 0; i < 3; ++i) {
    if (a.get_translation()[i] != b.get_translation()[i]) return false;
    for (int j = 0; j < 3; ++j) {
      if (ra(i, j) != rb(i, j)) return false;
    }
  }
  return true;
}

template <int N>
void expect_recovery(const SolverSettings& settings, double tolerance) {
  const SyntheticProblem problem = make_synthetic_problem(SyntheticOptions());
  BundleAdjuster<N> adjuster(-1, settings);
  fill_adjuster(adjuster, problem);
  ASSERT_GT(largest_point_error(adjuster, problem), 0.01);
  EXPECT_EQ(adjuster.solve(), 0);
  EXPECT_LT(largest_point_error(adjuster, problem), tolerance);
  EXPECT_LT(largest_pose_error(adjuster, problem), tolerance);
  EXPECT_TRUE(adjuster.removed_measurements().empty());
  EXPECT_TRUE(adjuster.dropped_camera_ids().empty());
  EXPECT_EQ(adjuster.robust_scale(), 0.2);  // a perfect fit sits at the scale's floor
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(adjuster.camera_model(k).fx, 500.0, 500.0 * tolerance);
    EXPECT_NEAR(adjuster.camera_model(k).fy, 500.0, 500.0 * tolerance);
  }
}

TEST(BundleAdjusterSolverTest, RecoversPerturbedCamerasAndPoints) {
  expect_recovery<6>(light_damping(), 1e-6);
  expect_recovery<7>(light_damping(), 1e-6);
}

TEST(BundleAdjusterSolverTest, ShippedSettingsStopWithinTheirThresholds) {
  // The shipped damping slows the last steps; the run stops once the updates are below the
  // thresholds (1e-6 squared), which leaves errors of that order.
  expect_recovery<6>(shipped_settings(), 1e-3);
  expect_recovery<7>(shipped_settings(), 1e-3);
}

// The thresholds bound the step of a typical point and camera: a map with many points must
// converge as a small one does, in about as many iterations, rather than run into the
// iteration limit because the steps of thousands of points add up.
TEST(BundleAdjusterSolverTest, ConvergenceDoesNotTightenWithTheNumberOfPoints) {
  for (int points : {200, 4000}) {
    SCOPED_TRACE(points);
    SyntheticOptions options;
    options.cameras = 3;
    options.fixed_cameras = 1;
    options.points = points;
    options.cameras_per_point = 2;
    options.pixel_noise = 0.3;
    const SyntheticProblem problem = make_synthetic_problem(options);
    BundleAdjuster<6> adjuster(-1, shipped_settings());
    fill_adjuster(adjuster, problem);
    EXPECT_EQ(adjuster.solve(), 0);
    EXPECT_LT(adjuster.iteration_count(), shipped_settings().max_iterations);
  }
}

TEST(BundleAdjusterSolverTest, RefinesAPerturbedFocalLength) {
  SyntheticProblem problem = make_synthetic_problem(SyntheticOptions());
  BundleAdjuster<7> adjuster(-1, light_damping());
  for (size_t i = 0; i < problem.true_points.size(); ++i) {
    adjuster.add_point(problem.true_points[i], static_cast<int>(i), false);
  }
  vision::CameraModel wrong = problem.camera;
  wrong.fx = wrong.fy = 520.0;
  wrong.inv_fx = wrong.inv_fy = 1.0 / 520.0;
  wrong.update_field_of_view();
  for (size_t k = 0; k < problem.true_poses.size(); ++k) {
    const bool fixed = problem.camera_fixed[k];
    adjuster.add_camera(problem.true_poses[k], fixed ? problem.camera : wrong, static_cast<int>(k),
                        fixed);
  }
  for (const auto& m : problem.measurements) {
    adjuster.add_measurement(m.camera_id, m.point_id, m.pixel[0], m.pixel[1], 1.0);
  }
  const int result = adjuster.solve();
  EXPECT_EQ(result, 0);
  for (int k = 2; k < 6; ++k) {
    const vision::CameraModel& model = adjuster.camera_model(k);
    EXPECT_NEAR(model.fx, 500.0, 1e-4) << k;
    EXPECT_NEAR(model.fy, 500.0, 1e-4) << k;
    EXPECT_EQ(model.inv_fx, 1.0 / model.fx);
    EXPECT_EQ(model.fov_x, 2 * std::atan((model.width - model.cx) * model.inv_fx));
  }
  EXPECT_EQ(adjuster.camera_model(0).fx, 500.0);  // fixed cameras keep their model
}

TEST(BundleAdjusterSolverTest, RejectsExactlyTheMovedMeasurements) {
  SyntheticProblem problem = make_synthetic_problem(close_start());
  std::set<std::pair<int, int>> moved;
  // One in ten, at most one per point, in every direction.
  for (size_t i = 0; i < problem.measurements.size(); ++i) {
    auto& m = problem.measurements[i];
    if ((m.camera_id + m.point_id) % 10 != 0) continue;
    const double angle = 0.7 * static_cast<double>(i);
    m.pixel += TooN::makeVector(std::cos(angle), std::sin(angle)) * 30.0;
    moved.emplace(m.camera_id, m.point_id);
  }
  BundleAdjuster<6> adjuster(-1, light_damping());
  fill_adjuster(adjuster, problem);
  EXPECT_EQ(adjuster.solve(), 0);
  const auto& removed = adjuster.removed_measurements();
  const std::set<std::pair<int, int>> removed_set(removed.begin(), removed.end());
  EXPECT_EQ(removed_set, moved);
  EXPECT_EQ(removed.size(), moved.size());
  EXPECT_EQ(moved.size(), problem.measurements.size() / 10);
  EXPECT_LT(largest_point_error(adjuster, problem), 1e-6);
  EXPECT_LT(largest_pose_error(adjuster, problem), 1e-6);
}

TEST(BundleAdjusterSolverTest, PointBehindItsCameraIsRemovedInTheFirstIteration) {
  SyntheticOptions options;
  options.points = 50;
  const SyntheticProblem problem = make_synthetic_problem(options);
  BundleAdjuster<6> adjuster(-1, light_damping());
  fill_adjuster(adjuster, problem);
  // Behind camera 3 (which looks down +z from near the origin), seen by it alone.
  adjuster.add_point(TooN::makeVector(0.5, 0.0, -4.0), 99, false);
  adjuster.add_measurement(3, 99, 320.0, 240.0, 1.0);
  EXPECT_EQ(adjuster.solve(), 0);
  ASSERT_FALSE(adjuster.removed_measurements().empty());
  EXPECT_EQ(adjuster.removed_measurements().size(), 1u);
  EXPECT_EQ(adjuster.removed_measurements()[0], (std::pair<int, int>(3, 99)));
  EXPECT_EQ(adjuster.point_position(99)[2], -4.0);  // no measurement left to move it
  EXPECT_LT(largest_pose_error(adjuster, problem), 1e-6);
}

TEST(BundleAdjusterSolverTest, MeasurementsWithoutAFiniteResidualAreRejected) {
  const SyntheticProblem problem = make_synthetic_problem(close_start());
  BundleAdjuster<6> adjuster(-1, light_damping());
  fill_adjuster(adjuster, problem);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Added against point order: the removed ones are still reported in the order added.
  adjuster.add_measurement(2, 7, 100.0, 100.0, 0.0);  // no variance: infinite weight
  adjuster.add_measurement(3, 6, nan, 100.0, 1.0);
  adjuster.add_measurement(4, 5, 100.0, 100.0, nan);
  EXPECT_EQ(adjuster.solve(), 0);
  EXPECT_EQ(adjuster.removed_measurements(),
            (std::vector<std::pair<int, int>>{{2, 7}, {3, 6}, {4, 5}}));
  // From this close start the first step already moves a typical point by less than the
  // thresholds allow (1e-6 squared), so the run stops there, with errors of that order.
  EXPECT_LT(largest_point_error(adjuster, problem), 1e-3);
  EXPECT_LT(largest_pose_error(adjuster, problem), 1e-3);
}

TEST(BundleAdjusterSolverTest, FreeCameraLeftWithoutMeasurementsStaysPut) {
  // Camera 6 sees only a point behind it; once that measurement is removed its rows in the
  // reduced system are empty, and the rest of the problem must still solve.
  const SyntheticProblem problem = make_synthetic_problem(close_start());
  BundleAdjuster<6> adjuster(-1, light_damping());
  fill_adjuster(adjuster, problem);
  adjuster.add_point(TooN::makeVector(0.0, 0.0, -9.0), 1000, false);
  const TooN::SE3<double> lonely = problem.true_poses[0];
  adjuster.add_camera(lonely, problem.camera, 6, false);
  adjuster.add_measurement(6, 1000, 320.0, 240.0, 1.0);
  ASSERT_LT((lonely * TooN::makeVector(0.0, 0.0, -9.0))[2], 0.0);

  EXPECT_EQ(adjuster.solve(), 0);
  EXPECT_EQ(adjuster.removed_measurements(), (std::vector<std::pair<int, int>>{{6, 1000}}));
  EXPECT_TRUE(same(adjuster.camera_pose(6), lonely));
  EXPECT_TRUE(adjuster.dropped_camera_ids().empty());  // only pruning drops cameras
  EXPECT_LT(largest_point_error(adjuster, problem), 1e-6);
  EXPECT_LT(largest_pose_error(adjuster, problem), 1e-6);
}

template <int N>
void expect_points_only_run() {
  SyntheticOptions options;
  options.fixed_cameras = 6;
  const SyntheticProblem problem = make_synthetic_problem(options);
  BundleAdjuster<N> adjuster(-1, shipped_settings());
  fill_adjuster(adjuster, problem);
  EXPECT_EQ(adjuster.free_camera_count(), 0);
  EXPECT_EQ(adjuster.solve(), 0);
  // The run stops once a typical point's step is under the shipped threshold: errors of a
  // fraction of that step are left.
  EXPECT_LT(largest_point_error(adjuster, problem), 1e-5);
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(same(adjuster.camera_pose(k), problem.true_poses[k]));
}

TEST(BundleAdjusterSolverTest, WithNoFreeCameraStillAdjustsThePoints) {
  expect_points_only_run<6>();
  expect_points_only_run<7>();
}

TEST(BundleAdjusterSolverTest, ThreeMeasurementsGiveAFiniteScale) {
  SyntheticOptions options;
  options.cameras = 3;
  options.fixed_cameras = 3;
  options.points = 1;
  options.cameras_per_point = 3;
  const SyntheticProblem problem = make_synthetic_problem(options);
  ASSERT_EQ(problem.measurements.size(), 3u);
  BundleAdjuster<6> adjuster(-1, shipped_settings());
  fill_adjuster(adjuster, problem);
  EXPECT_EQ(adjuster.solve(), 0);
  EXPECT_TRUE(std::isfinite(adjuster.robust_scale()));
  EXPECT_LT(largest_point_error(adjuster, problem), 1e-6);
  EXPECT_TRUE(adjuster.removed_measurements().empty());
}

TEST(BundleAdjusterSolverTest, AbortAlreadySetChangesNothing) {
  const SyntheticProblem problem = make_synthetic_problem(SyntheticOptions());
  BundleAdjuster<6> adjuster(-1, shipped_settings());
  fill_adjuster(adjuster, problem);
  const std::atomic<bool> abort(true);
  EXPECT_EQ(adjuster.solve_abortable(abort), 1);
  EXPECT_EQ(adjuster.iteration_count(), 0);
  EXPECT_EQ(adjuster.lambda(), 0.001);
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(same(adjuster.point_position(i), problem.start_points[i]));
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(same(adjuster.camera_pose(k), problem.start_poses[k]));
}

TEST(BundleAdjusterSolverTest, AbortFromAnotherThreadEndsTheRun) {
  SyntheticOptions options;
  options.cameras = 40;
  options.points = 4000;
  options.cameras_per_point = 5;
  const SyntheticProblem problem = make_synthetic_problem(options);
  BundleAdjuster<6> adjuster(-1, shipped_settings());
  fill_adjuster(adjuster, problem);
  std::atomic<bool> abort(false);
  std::future<int> result =
      std::async(std::launch::async, [&] { return adjuster.solve_abortable(abort); });
  abort = true;
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const int code = result.get();
  // Stopped before the end: no step at all (1) or some accepted steps (2), never converged.
  EXPECT_TRUE(code == 1 || code == 2) << code;
  EXPECT_LE(adjuster.iteration_count(), 2);
}

TEST(BundleAdjusterSolverTest, IterationLimitAfterAnAcceptedStepGivesTwo) {
  const SyntheticProblem problem = make_synthetic_problem(SyntheticOptions());
  SolverSettings settings = shipped_settings();
  settings.max_iterations = 1;
  BundleAdjuster<6> adjuster(-1, settings);
  fill_adjuster(adjuster, problem);
  const double before = largest_point_error(adjuster, problem);
  EXPECT_EQ(adjuster.solve(), 2);
  EXPECT_EQ(adjuster.iteration_count(), 1);
  EXPECT_LT(largest_point_error(adjuster, problem), before);
  // One accepted step: the factor back at 2 and lambda divided by it.
  EXPECT_EQ(adjuster.lambda(), 0.0005);
  EXPECT_EQ(adjuster.lambda_factor(), 2.0);

  // A second call continues the count and stops at once.
  EXPECT_EQ(adjuster.solve(), 1);
  EXPECT_EQ(adjuster.iteration_count(), 1);
}

TEST(BundleAdjusterSolverTest, SystemThatIsNotPositiveDefiniteIsNeverUsed) {
  // A negative damping makes every damped block indefinite: each attempt is rejected and the
  // damping raised, so nothing moves and no result is usable.
  const SyntheticProblem problem = make_synthetic_problem(SyntheticOptions());
  SolverSettings settings = shipped_settings();
  settings.lambda = -1.5;
  settings.max_iterations = 3;
  BundleAdjuster<6> adjuster(-1, settings);
  fill_adjuster(adjuster, problem);
  EXPECT_EQ(adjuster.solve(), 1);
  EXPECT_EQ(adjuster.iteration_count(), 3);
  // Nine rejections: lambda times 2, 4, ..., 512; the factor doubled nine times.
  EXPECT_EQ(adjuster.lambda(), -1.5 * std::ldexp(1.0, 45));
  EXPECT_EQ(adjuster.lambda_factor(), 1024.0);
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(same(adjuster.point_position(i), problem.start_points[i]));
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(same(adjuster.camera_pose(k), problem.start_poses[k]));
}

TEST(BundleAdjusterSolverTest, PruningKeepsTheMostInformativeMeasurementsAndDropsCameras) {
  // Three near cameras (two fixed) and two far ones see every point; keeping three
  // measurements per point prunes the far ones, whose cameras are then left with none. The
  // start is close, so that no Tukey weight shrinks a near measurement's information.
  SyntheticProblem problem = make_synthetic_problem(close_start());
  const TooN::Vector<3> back = TooN::makeVector(0.0, 0.0, 25.0);
  problem.true_poses[3] = TooN::SE3<double>(problem.true_poses[3].get_rotation(),
                                            problem.true_poses[3].get_translation() + back);
  problem.true_poses[4] = TooN::SE3<double>(problem.true_poses[4].get_rotation(),
                                            problem.true_poses[4].get_translation() + 1.4 * back);
  problem.start_poses[3] = problem.true_poses[3];
  problem.start_poses[4] = problem.true_poses[4];
  problem.start_poses.pop_back();
  problem.true_poses.pop_back();
  problem.camera_fixed.pop_back();
  std::vector<testing::SyntheticMeasurement> measurements;
  for (const auto& m : problem.measurements) {
    if (m.camera_id == 5) continue;
    TooN::Matrix<2> derivative;
    measurements.push_back(
        {m.camera_id, m.point_id,
         problem.camera.project(problem.true_poses[m.camera_id] * problem.true_points[m.point_id],
                                derivative)});
  }
  problem.measurements = measurements;

  BundleAdjuster<6> adjuster(3, light_damping());
  fill_adjuster(adjuster, problem);
  EXPECT_EQ(adjuster.solve(), 0);
  EXPECT_FALSE(adjuster.pruning_pending());
  EXPECT_EQ(adjuster.dropped_camera_ids(), (std::set<int>{3, 4}));
  EXPECT_EQ(adjuster.free_camera_count(), 1);
  EXPECT_EQ(adjuster.parameter_index(2), 0);
  EXPECT_EQ(adjuster.parameter_index(3), -1);
  const auto& removed = adjuster.removed_measurements();
  ASSERT_EQ(removed.size(), 2u * 200u);
  for (const auto& [camera, point] : removed) EXPECT_TRUE(camera == 3 || camera == 4) << camera;
  EXPECT_TRUE(same(adjuster.camera_pose(3), problem.start_poses[3]));
  EXPECT_LT(largest_point_error(adjuster, problem), 1e-6);
  EXPECT_LT(largest_pose_error(adjuster, problem), 1e-6);
}

TEST(BundleAdjusterSolverTest, FixedPointsStayAndTheCamerasFitThem) {
  const SyntheticProblem problem = make_synthetic_problem(SyntheticOptions());
  BundleAdjuster<6> adjuster(-1, light_damping());
  for (size_t i = 0; i < problem.true_points.size(); ++i) {
    adjuster.add_point(problem.true_points[i], static_cast<int>(i), true);
  }
  for (size_t k = 0; k < problem.start_poses.size(); ++k) {
    adjuster.add_camera(problem.start_poses[k], problem.camera, static_cast<int>(k),
                        problem.camera_fixed[k]);
  }
  for (const auto& m : problem.measurements) {
    adjuster.add_measurement(m.camera_id, m.point_id, m.pixel[0], m.pixel[1], 1.0);
  }
  EXPECT_EQ(adjuster.solve(), 0);
  EXPECT_LT(largest_pose_error(adjuster, problem), 1e-6);
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(same(adjuster.point_position(i), problem.true_points[i]));
}

TEST(BundleAdjusterSolverTest, FixedPointSeenByOneFreeCameraDoesNotPullIt) {
  // A fixed point is eliminated like a free one: seen by a single free camera, it could
  // absorb its own residual, so it leaves that camera's step alone (up to the damping).
  const SyntheticProblem problem = make_synthetic_problem(SyntheticOptions());
  BundleAdjuster<6> adjuster(-1, light_damping());
  for (size_t i = 0; i < problem.true_points.size(); ++i) {
    adjuster.add_point(problem.true_points[i], static_cast<int>(i), false);
  }
  const TooN::Vector<3> lone = TooN::makeVector(0.1, 0.2, 0.3);
  adjuster.add_point(lone, 500, true);
  for (size_t k = 0; k < problem.true_poses.size(); ++k) {
    adjuster.add_camera(problem.true_poses[k], problem.camera, static_cast<int>(k),
                        problem.camera_fixed[k]);
  }
  for (const auto& m : problem.measurements) {
    adjuster.add_measurement(m.camera_id, m.point_id, m.pixel[0], m.pixel[1], 1.0);
  }
  // 0.3 px off: inside the robust scale's floor, so weighted, not rejected.
  TooN::Matrix<2> derivative;
  const TooN::Vector<2> pixel = problem.camera.project(problem.true_poses[3] * lone, derivative);
  adjuster.add_measurement(3, 500, pixel[0] + 0.3, pixel[1], 1.0);

  EXPECT_EQ(adjuster.solve(), 0);
  EXPECT_TRUE(adjuster.removed_measurements().empty());
  EXPECT_LT(largest_pose_error(adjuster, problem), 1e-8);
  EXPECT_LT(largest_point_error(adjuster, problem), 1e-8);
}

TEST(BundleAdjusterSolverTest, OutliersFromAFarStartStillConverge) {
  // Far from the solution the robust scale is wide, so the moved measurements are first
  // down-weighted rather than rejected; the run must still make progress and end at the truth.
  SyntheticProblem problem = make_synthetic_problem(SyntheticOptions());
  std::set<std::pair<int, int>> moved;
  for (auto& m : problem.measurements) {
    if ((m.camera_id + m.point_id) % 10 != 0) continue;
    m.pixel += TooN::makeVector(30.0, 0.0);
    moved.emplace(m.camera_id, m.point_id);
  }
  BundleAdjuster<6> adjuster(-1, light_damping());
  fill_adjuster(adjuster, problem);
  EXPECT_EQ(adjuster.solve(), 0);
  EXPECT_GE(adjuster.iteration_count(), 2);
  const auto& removed = adjuster.removed_measurements();
  for (const auto& pair : moved) {
    EXPECT_NE(std::find(removed.begin(), removed.end(), pair), removed.end());
  }
  EXPECT_LT(largest_pose_error(adjuster, problem), 1e-6);
  // Rejection is for good, so a point may have lost its measurements on the way; every point
  // that keeps two is back in place.
  std::vector<int> kept(problem.true_points.size(), 0);
  for (const auto& m : problem.measurements) ++kept[m.point_id];
  for (const auto& [camera, point] : removed) --kept[point];
  int placed = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] < 2) continue;
    const TooN::Vector<3> error =
        adjuster.point_position(static_cast<int>(i)) - problem.true_points[i];
    EXPECT_LT(std::sqrt(error * error), 1e-6) << i;
    ++placed;
  }
  EXPECT_GT(placed, 150);
}

// A mapper window (8 cameras, 4 fixed, 2,000 points) a pixel or so off, with 10% of the
// measurements moved by 30 pixels. The moved ones are rejected in the first iteration; they
// must cost the same in the current and the candidate error, or every step looks worse than
// standing still and nothing is adjusted.
SyntheticProblem outlier_window() {
  SyntheticOptions options;
  options.cameras = 8;
  options.fixed_cameras = 4;
  options.points = 2000;
  options.cameras_per_point = 5;
  options.pose_translation_noise = 0.003;
  options.pose_rotation_noise = 0.001;
  options.point_noise = 0.005;
  SyntheticProblem problem = make_synthetic_problem(options);
  for (auto& m : problem.measurements) {
    if ((m.camera_id * 7 + m.point_id) % 10 == 0) m.pixel += TooN::makeVector(30.0, 0.0);
  }
  return problem;
}

TEST(BundleAdjusterSolverTest, WindowWithOutliersIsAdjustedToTheTruth) {
  const SyntheticProblem problem = outlier_window();
  struct Case {
    const char* name;
    double threshold;  // all four convergence thresholds
    int max_iterations;
    double tolerance;  // world units
  };
  // With thresholds at 0 the run ends by the iteration limit; the damping must come down
  // again after accepted steps for it to keep making progress there.
  const Case cases[] = {{"shipped", -1, -1, 1e-4}, {"thresholds 0", 0.0, 40, 1e-7}};
  for (const Case& c : cases) {
    SolverSettings settings = shipped_settings();
    if (c.threshold >= 0) {
      settings.point_convergence_threshold = c.threshold;
      settings.camera_pos_convergence_threshold = c.threshold;
      settings.camera_rot_convergence_threshold = c.threshold;
      settings.focal_convergence_threshold = c.threshold;
    }
    if (c.max_iterations > 0) settings.max_iterations = c.max_iterations;
    BundleAdjuster<6> adjuster(-1, settings);
    fill_adjuster(adjuster, problem);
    const double before = largest_pose_error(adjuster, problem);
    ASSERT_GT(before, 0.001);
    const int result = adjuster.solve();
    EXPECT_TRUE(result == 0 || result == 2) << c.name << " " << result;
    EXPECT_GT(adjuster.iteration_count(), 1) << c.name;
    EXPECT_LT(largest_pose_error(adjuster, problem), c.tolerance) << c.name;
    EXPECT_LT(adjuster.lambda(), 1.0) << c.name;
    EXPECT_FALSE(adjuster.removed_measurements().empty());
  }
}

}  // namespace
}  // namespace bundleadjuster
