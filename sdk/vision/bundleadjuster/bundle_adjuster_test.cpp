/*
 * Tests the adjuster's input checks and settings: error messages for unknown or negative ids, how
 * a re-added id resolves, how free cameras map to parameter blocks, when pruning is pending, how
 * solve refuses an empty problem, and how settings are read, defaulted and clamped from a config
 * store. Most tests build their own adjuster and store. One test loads a built-in profile into the
 * process-wide configuration and changes a key there, so that state stays in place for whatever
 * runs after it.
 */
#include "sdk/vision/bundleadjuster/bundle_adjuster.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/core/config_store.h"
#include "sdk/vision/bundleadjuster/testing/synthetic_problem.h"

namespace bundleadjuster {
namespace {

using testing::shipped_settings;

// Every camera in these tests shares this model; the readers below expect its fx of 500 back
// unchanged.
vision::CameraModel camera() {
  return vision::CameraModel::from_intrinsics(640, 480, 500.0, 500.0, 319.5, 239.5, 0.0);
}

// Only BundleAdjusterException is caught; any other exception escapes and fails the test. A call
// that returns normally yields the marker string, which never equals an expected message.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const BundleAdjusterException& e) {
    return e.what();
  }
  return "(no exception)";
}

// Point ids 0, 1 and 2 and camera ids 4 and 0 exist, so camera id 2 is a hole inside the id range.
// The last case shows that the point is checked before the camera.
TEST(BundleAdjusterTest, MeasurementOfUnknownPointOrCameraNamesIt) {
  BundleAdjuster<6> adjuster(-1, shipped_settings());
  for (int id : {0, 1, 2}) adjuster.add_point(TooN::makeVector(0.0, 0.0, 5.0), id, false);
  adjuster.add_camera(TooN::SE3<double>(), camera(), 4, true);
  adjuster.add_camera(TooN::SE3<double>(), camera(), 0, false);

  struct Case {
    int camera_id, point_id;
    const char* message;
  };
  // Both kinds of lookup failure report index -1. The point message also echoes the requested id
  // and the container size.
  const Case cases[] = {
      {4, 17, "Invalid point index -1 for id 17 (point vector size is 3)"},
      {4, -2, "Invalid point index -1 for id -2 (point vector size is 3)"},
      {9, 1, "Invalid camera index -1 (camera vector size is 2)"},
      {2, 1, "Invalid camera index -1 (camera vector size is 2)"},  // a hole in the id table
      {9, 17, "Invalid point index -1 for id 17 (point vector size is 3)"},  // point first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of([&] { adjuster.add_measurement(c.camera_id, c.point_id, 1, 2, 1); }),
              c.message);
  }
  // Valid pairs must not throw: a fixed camera (4) and a free one (0) are both accepted.
  adjuster.add_measurement(4, 2, 1, 2, 1);
  adjuster.add_measurement(0, 0, 1, 2, 1);
}

// Ids below, between and above the single added id all throw. Only point 3 and camera 2 resolve.
TEST(BundleAdjusterTest, ReadersRejectIdsNeverAdded) {
  BundleAdjuster<7> adjuster(-1, shipped_settings());
  adjuster.add_point(TooN::makeVector(1.0, 2.0, 3.0), 3, false);
  adjuster.add_camera(TooN::SE3<double>(), camera(), 2, false);
  for (int id : {-1, 0, 1, 4, 100}) {
    EXPECT_EQ(message_of([&] { adjuster.point_position(id); }), "Invalid point id") << id;
  }
  for (int id : {-1, 0, 1, 3, 100}) {
    EXPECT_EQ(message_of([&] { adjuster.camera_pose(id); }), "Invalid camera id") << id;
    EXPECT_EQ(message_of([&] { adjuster.camera_model(id); }), "Invalid camera id") << id;
  }
  EXPECT_EQ(adjuster.point_position(3)[1], 2.0);
  EXPECT_EQ(adjuster.camera_model(2).fx, 500.0);
}

// A refused negative id leaves nothing behind: no free camera is counted, and the next point still
// gets record index 0.
TEST(BundleAdjusterTest, NegativeIdsAreRefusedWithoutChange) {
  BundleAdjuster<6> adjuster(-1, shipped_settings());
  EXPECT_THROW(adjuster.add_point(TooN::makeVector(0.0, 0.0, 1.0), -1, false),
               BundleAdjusterException);
  EXPECT_THROW(adjuster.add_camera(TooN::SE3<double>(), camera(), -5, false),
               BundleAdjusterException);
  EXPECT_EQ(adjuster.free_camera_count(), 0);
  EXPECT_EQ(adjuster.add_point(TooN::makeVector(0.0, 0.0, 1.0), 0, false), 0);
}

// add_point returns the new record's index. Adding id 5 twice makes a second record, and lookup by
// id follows the newer one, which holds x = 2.
TEST(BundleAdjusterTest, ReAddedPointIdPointsAtTheNewRecord) {
  BundleAdjuster<6> adjuster(-1, shipped_settings());
  EXPECT_EQ(adjuster.add_point(TooN::makeVector(1.0, 0.0, 0.0), 5, false), 0);
  EXPECT_EQ(adjuster.add_point(TooN::makeVector(2.0, 0.0, 0.0), 5, true), 1);
  EXPECT_EQ(adjuster.point_position(5)[0], 2.0);
}

// Free cameras take offsets 0, N, 2N, … in the order they are added, and fixed cameras get -1.
// With N = 7, camera 12 starts at 7.
template <int N>
void expect_parameter_indices() {
  BundleAdjuster<N> adjuster(-1, shipped_settings());
  adjuster.add_camera(TooN::SE3<double>(), camera(), 10, true);
  adjuster.add_camera(TooN::SE3<double>(), camera(), 11, false);
  adjuster.add_camera(TooN::SE3<double>(), camera(), 12, false);
  adjuster.add_camera(TooN::SE3<double>(), camera(), 13, true);
  EXPECT_EQ(adjuster.parameter_index(10), -1);
  EXPECT_EQ(adjuster.parameter_index(11), 0);
  EXPECT_EQ(adjuster.parameter_index(12), N);
  EXPECT_EQ(adjuster.parameter_index(13), -1);
  EXPECT_EQ(adjuster.free_camera_count(), 2);
}

TEST(BundleAdjusterTest, FreeCamerasTakeConsecutiveParameterBlocks) {
  expect_parameter_indices<6>();
  expect_parameter_indices<7>();
}

// A maximum of -1 and a maximum of 0 both mean no pruning.
TEST(BundleAdjusterTest, PruningIsPendingOnlyForAPositiveMaximum) {
  EXPECT_FALSE(BundleAdjuster<6>(-1, shipped_settings()).pruning_pending());
  EXPECT_FALSE(BundleAdjuster<6>(0, shipped_settings()).pruning_pending());
  EXPECT_TRUE(BundleAdjuster<6>(1, shipped_settings()).pruning_pending());
  EXPECT_TRUE(BundleAdjuster<7>(3, shipped_settings()).pruning_pending());
}

// The missing-measurement check comes before any check on points or cameras, and a refused solve
// counts no iteration.
TEST(BundleAdjusterTest, SolveRefusesEmptyContainersInOrder) {
  BundleAdjuster<6> adjuster(-1, shipped_settings());
  EXPECT_EQ(message_of([&] { adjuster.solve(); }), "No measurements were added");

  // Points and cameras present but no measurement: still the measurement message first.
  adjuster.add_point(TooN::makeVector(0.0, 0.0, 5.0), 0, false);
  adjuster.add_camera(TooN::SE3<double>(), camera(), 0, false);
  EXPECT_EQ(message_of([&] { adjuster.solve(); }), "No measurements were added");
  EXPECT_EQ(adjuster.iteration_count(), 0);
}

// Writes to the global configuration. The fractional "20.9" checks truncation, and every other
// value comes from the profile.
TEST(BundleAdjusterTest, ReadsTheBaseProfileThroughTheGlobalConfiguration) {
  vision::global_config.load_builtin_profile("Vexel");
  vision::global_config.set_string("bundleadjuster.max_iterations", "20.9");
  const BundleAdjuster<6> adjuster(-1);
  const SolverSettings& s = adjuster.settings();
  EXPECT_EQ(s.lambda, 0.001);
  EXPECT_EQ(s.lambda_factor, 2.0);
  EXPECT_EQ(s.max_iterations, 20);  // truncated toward zero
  EXPECT_EQ(s.point_convergence_threshold, 1e-6);
  EXPECT_EQ(s.camera_pos_convergence_threshold, 1e-6);
  EXPECT_EQ(s.camera_rot_convergence_threshold, 1e-7);
  EXPECT_EQ(s.focal_convergence_threshold, 0.01);
  EXPECT_EQ(adjuster.lambda(), 0.001);
  EXPECT_EQ(adjuster.lambda_factor(), 2.0);
  EXPECT_EQ(adjuster.robust_scale(), 0.2);
}

TEST(BundleAdjusterTest, MissingKeysReadAsZeroAndAreStored) {
  vision::ConfigStore config;
  // An empty value list counts as missing, so lambda reads as zero.
  config.set_values("bundleadjuster.lambda", {});  // an empty list counts as missing
  const SolverSettings s = SolverSettings::from_config(config);
  EXPECT_EQ(s.lambda, 0.0);
  EXPECT_EQ(s.max_iterations, 0);
  EXPECT_EQ(s.focal_convergence_threshold, 0.0);
  // Each missing key is written back as "0", so later reads of the store see the stored zero.
  const vision::ConfigStore::Values values = config.values();
  for (const char* key :
       {"bundleadjuster.lambda", "bundleadjuster.lambda_factor", "bundleadjuster.max_iterations",
        "bundleadjuster.point_convergence_threshold",
        "bundleadjuster.camera_pos_convergence_threshold",
        "bundleadjuster.camera_rot_convergence_threshold",
        "bundleadjuster.focal_convergence_threshold"}) {
    ASSERT_EQ(values.count(key), 1u) << key;
    EXPECT_EQ(values.at(key), std::vector<std::string>{"0"}) << key;
  }
}

TEST(BundleAdjusterTest, IterationLimitOutOfRangeIsClamped) {
  struct Case {
    const char* text;
    int limit;
  };
  // Negative values and NaN clamp to 0, values above the int range clamp to INT_MAX, and fractions
  // truncate, so "7.99" gives 7.
  const Case cases[] = {{"-3.5", 0}, {"nan", 0}, {"1e300", 2147483647}, {"7.99", 7}};
  for (const Case& c : cases) {
    vision::ConfigStore config;
    config.set_string("bundleadjuster.max_iterations", c.text);
    EXPECT_EQ(SolverSettings::from_config(config).max_iterations, c.limit) << c.text;
  }
}

TEST(BundleAdjusterTest, ZeroSettingsDoNoIteration) {
  // What an adjuster built without any profile loaded gets: every key reads as 0.
  testing::SyntheticOptions options;
  options.points = 20;
  const testing::SyntheticProblem problem = testing::make_synthetic_problem(options);
  // A default SolverSettings has max_iterations 0. solve then returns 1 without iterating, so
  // points stay at their start and no measurement is rejected.
  BundleAdjuster<6> adjuster(-1, SolverSettings());
  testing::fill_adjuster(adjuster, problem);
  EXPECT_EQ(adjuster.solve(), 1);
  EXPECT_EQ(adjuster.iteration_count(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(adjuster.point_position(0)[i], problem.start_points[0][i]);
  EXPECT_TRUE(adjuster.removed_measurements().empty());
}

}  // namespace
}  // namespace bundleadjuster
