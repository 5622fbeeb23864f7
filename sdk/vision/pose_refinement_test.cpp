/*
 * Tests pose refinement on synthetic scenes: a random true pose from the testing helpers, map
 * points from points_in_view with their exact observations, and a start pose nudged off the truth.
 * The cases check tukey_weight and robust_scale against worked values, and refine_pose and
 * repeated robust_pose_update for convergence with and without outliers. Others check the stored
 * Jacobians against central differences, points that cannot be projected, the gravity prior at the
 * identity, and solve_pose_normal_equations's use of the upper triangle. Fixed mt19937 seeds make
 * every run repeat.
 */
#include "sdk/vision/pose_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sdk/vision/pose_solvers.h"
#include "sdk/vision/testing/pose_scenes.h"

namespace vision {
namespace {

using testing::pose_distance;
using testing::random_pose;

// Map points seen by pose and their exact normalised observations.
struct Scene {
  std::vector<TooN::Vector<3>> points;
  std::vector<PoseMeasurement> measurements;

  Scene(const TooN::SE3<double>& pose, int n, std::mt19937& rng) {
    for (const TooN::Vector<3>& p : testing::points_in_view(pose, n, rng)) {
      points.push_back(p);
    }
    // The observations come from the true pose, so every residual there is zero up to rounding.
    for (const TooN::Vector<3>& point : points) {
      const TooN::Vector<3> x = pose * point;
      PoseMeasurement m;
      m.x = x[0] / x[2];
      m.y = x[1] / x[2];
      // With a scale of 500, a normalised error of 0.2 becomes 100 in residual units, the unit of
      // the cut-offs used below.
      m.residual_scale = 500;
      m.point_world = point;
      measurements.push_back(m);
    }
  }
};

TooN::SE3<double> nudged(const TooN::SE3<double>& pose, double size) {
  // All six components scale with size, so the start is off in both translation and rotation, and
  // the offset is applied on the left like the refinement's own steps.
  return TooN::SE3<double>::exp(TooN::makeVector(size, -size, size / 2, -size, size, size / 3)) *
         pose;
}

TEST(TukeyWeight, FollowsTheBiweightInsideTheCutoff) {
  struct Case {
    double r2, c2, weight;
  };
  // (1 - 1/4)^2 = 0.5625, and r2 equal to c2 weighs 0. An infinite r2 weighs 0 even under an
  // infinite cut-off, while r2 = 1 under one weighs 1 because 1 / infinity is 0; NaN weighs 0.
  const Case cases[] = {
      {0, 4, 1}, {1, 4, 0.5625},          {4, 4, 0},        {5, 4, 0},   {0, 0, 1},
      {1, 0, 0}, {INFINITY, INFINITY, 0}, {1, INFINITY, 1}, {NAN, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tukey_weight(c.r2, c.c2), c.weight) << c.r2 << " " << c.c2;
  }
}

TEST(RobustScale, UsesTheUpperMedianClampedToTheBounds) {
  struct Case {
    const char* name;
    std::vector<double> errors;
    double sigma2_min, sigma2_max, cutoff;
  };
  // Sorted 1, 2, 3, 4 gives element 2, that is 3. A minimum of 10 raises sigma^2 to 10 and the
  // cut-off to 40, and a maximum of 1 lowers 3 / 0.45495025 to 1, giving 4. Sorted 0.5, 2, 9 gives
  // 2, and NaN sorts last so 1, 2, NaN gives 2. Sorted 1, inf, inf gives inf, which is clamped to
  // 7 for a cut-off of 28.
  const Case cases[] = {
      {"upper median of four", {4, 1, 3, 2}, 0, INFINITY, 4 * 3 / 0.45495025},
      {"raised to the minimum", {4, 1, 3, 2}, 10, INFINITY, 40},
      {"lowered to the maximum", {4, 1, 3, 2}, 0, 1, 4},
      {"odd count", {9, 0.5, 2}, 0, INFINITY, 4 * 2 / 0.45495025},
      {"no errors", {}, 1, 2, 0},
      {"NaN sorts as the largest", {NAN, 1, 2}, 0, INFINITY, 4 * 2 / 0.45495025},
      {"mostly unprojectable points", {INFINITY, INFINITY, 1}, 0, 7, 28},
  };
  for (const Case& c : cases) {
    RobustErrors errors;
    errors.squared_errors = c.errors;
    EXPECT_DOUBLE_EQ(robust_scale(errors, c.sigma2_min, c.sigma2_max), c.cutoff) << c.name;
    EXPECT_DOUBLE_EQ(errors.cutoff, c.cutoff) << c.name;
    ASSERT_EQ(errors.squared_errors.size(), c.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i) {
      // NaN entries are skipped because NaN never compares equal, even to itself.
      if (!std::isnan(c.errors[i])) {
        EXPECT_EQ(errors.squared_errors[i], c.errors[i]) << c.name;
      }
    }
  }
}

TEST(RefinePose, ConvergesToTheTruePoseAndKeepsAnExactOne) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 20; ++trial) {
    const TooN::SE3<double> truth = random_pose(rng);
    const Scene scene(truth, 40, rng);
    TooN::SE3<double> pose = nudged(truth, 0.01);
    // A cut-off of 1e6 lets every exact measurement weigh nearly 1.
    refine_pose(scene.measurements, pose, 0.001, 1e6);
    EXPECT_LT(pose_distance(pose, truth), 1e-9) << trial;

    TooN::SE3<double> exact = truth;
    // At the exact pose every residual is zero up to rounding, so b is too and the pose must not
    // drift.
    refine_pose(scene.measurements, exact, 0.001, 1e6);
    EXPECT_LT(pose_distance(exact, truth), 1e-12) << trial;
  }
}

TEST(RefinePose, IgnoresMeasurementsOutsideTheCutoff) {
  std::mt19937 rng(32);
  const TooN::SE3<double> truth = random_pose(rng);
  Scene scene(truth, 40, rng);
  // Scaled by 500 the shift is 100 and r2 = 10000, far above the cut-off of 25 near the truth, so
  // these 8 weigh 0 and the 32 exact measurements decide.
  for (int i = 0; i < 8; ++i) scene.measurements[i].x += 0.2;  // 100 units off after scaling
  TooN::SE3<double> pose = nudged(truth, 0.002);
  refine_pose(scene.measurements, pose, 0.001, 25);
  EXPECT_LT(pose_distance(pose, truth), 1e-9);
}

TEST(RobustPoseUpdate, FillsResidualsAndLeftUpdateJacobians) {
  std::mt19937 rng(33);
  const TooN::SE3<double> truth = random_pose(rng);
  const Scene scene(truth, 10, rng);
  const TooN::SE3<double> start = nudged(truth, 0.003);
  TooN::SE3<double> pose = start;
  // Three entries are filled in to show that the call clears residuals before appending.
  std::vector<TooN::Vector<2>> residuals(3);  // cleared first
  std::vector<PoseJacobian> jacobians;
  RobustErrors errors;
  // lambda 0 and a sigma2 range of [0, infinity] leave the cut-off at the median estimate.
  robust_pose_update(scene.measurements, 0, 0, INFINITY, std::nullopt, pose, residuals, jacobians,
                     errors);
  ASSERT_EQ(residuals.size(), 10u);
  ASSERT_GE(jacobians.size(), 10u);
  ASSERT_EQ(errors.squared_errors.size(), 10u);
  const double h = 1e-7;
  for (size_t i = 0; i < 10; ++i) {
    const PoseMeasurement& m = scene.measurements[i];
    // Jacobians and residuals are taken at the pose before the update, so the references use
    // start, not pose.
    const TooN::Vector<3> x = start * m.point_world;
    const TooN::Vector<2> e = 500 * TooN::makeVector(x[0] / x[2] - m.x, x[1] / x[2] - m.y);
    EXPECT_NEAR(TooN::norm(residuals[i] - e), 0, 1e-12);
    EXPECT_NEAR(errors.squared_errors[i], e * e, 1e-12 * (e * e));
    for (int k = 0; k < 6; ++k) {
      TooN::Vector<6> d = TooN::Zeros;
      d[k] = h;
      // These are central differences of the projection under the left update exp(d) start,
      // matching the step convention, with the same scale of 500.
      const TooN::Vector<3> xp = TooN::SE3<double>::exp(d) * start * m.point_world;
      d[k] = -h;
      const TooN::Vector<3> xm = TooN::SE3<double>::exp(d) * start * m.point_world;
      const double du = 500 * (xp[0] / xp[2] - xm[0] / xm[2]) / (2 * h);
      const double dv = 500 * (xp[1] / xp[2] - xm[1] / xm[2]) / (2 * h);
      EXPECT_NEAR(jacobians[i][0][k], du, 1e-5 * (1 + std::fabs(du))) << i << " " << k;
      EXPECT_NEAR(jacobians[i][1][k], dv, 1e-5 * (1 + std::fabs(dv))) << i << " " << k;
    }
  }
}

TEST(RobustPoseUpdate, RepeatedStepsRejectOutliersAndReachTheTruePose) {
  std::mt19937 rng(34);
  const TooN::SE3<double> truth = random_pose(rng);
  Scene scene(truth, 100, rng);
  // 30 of 100 points are shifted by 0.05 to 0.2 per axis, 25 to 100 after scaling; the upper
  // median (element 50) still falls among the 70 inliers.
  for (int i = 0; i < 30; ++i) {
    scene.measurements[i].x += testing::uniform(rng, 0.05, 0.2);
    scene.measurements[i].y -= testing::uniform(rng, 0.05, 0.2);
  }
  TooN::SE3<double> pose = nudged(truth, 0.003);
  std::vector<TooN::Vector<2>> residuals;
  std::vector<PoseJacobian> jacobians;
  RobustErrors errors;
  // Each of the 30 undamped steps re-estimates the cut-off from the current residuals.
  for (int step = 0; step < 30; ++step) {
    robust_pose_update(scene.measurements, 0.0, 1e-6, INFINITY, std::nullopt, pose, residuals,
                       jacobians, errors);
  }
  EXPECT_LT(pose_distance(pose, truth), 1e-9);
  // At the true pose the inliers' residuals are 0 and the outliers weigh nothing.
  const double mean = robust_pose_update(scene.measurements, 0.0, 1e-6, INFINITY, std::nullopt,
                                         pose, residuals, jacobians, errors);
  EXPECT_NEAR(mean, 0, 1e-12);
  // At the truth the median is about 0, so sigma^2 is raised to the minimum of 1e-6 and the
  // cut-off becomes 4e-6.
  EXPECT_DOUBLE_EQ(errors.cutoff, 4e-6);
}

TEST(RobustPoseUpdate, ExactPoseReturnsZeroAndStays) {
  std::mt19937 rng(35);
  const TooN::SE3<double> truth = random_pose(rng);
  const Scene scene(truth, 12, rng);
  // Also with a zero minimum variance: every residual is 0, and so is the cut-off.
  for (double sigma2_min : {1e-4, 0.0}) {
    // A zero cut-off relies on tukey_weight's c2 == 0 case: a zero residual weighs 1, so the
    // weight sum is nonzero and the mean is not 0 / 0.
    TooN::SE3<double> pose = truth;
    std::vector<TooN::Vector<2>> residuals;
    std::vector<PoseJacobian> jacobians;
    RobustErrors errors;
    const double mean = robust_pose_update(scene.measurements, 0.01, sigma2_min, INFINITY,
                                           std::nullopt, pose, residuals, jacobians, errors);
    EXPECT_NEAR(mean, 0, 1e-20) << sigma2_min;
    EXPECT_LT(pose_distance(pose, truth), 1e-12) << sigma2_min;
  }
}

TEST(RobustPoseUpdate, PointAtOrBehindTheCameraGetsNoWeight) {
  std::mt19937 rng(36);
  const TooN::SE3<double> truth = random_pose(rng);
  Scene scene(truth, 20, rng);
  // The inverse pose maps a camera-frame point to the world, so at the truth these points sit at
  // depth -3 and 0; with the missing point they become indices 20, 21 and 22.
  const TooN::Vector<3> behind = truth.inverse() * TooN::makeVector(0.1, 0.2, -3);
  const TooN::Vector<3> on_plane = truth.inverse() * TooN::makeVector(0.1, 0.2, 0);
  PoseMeasurement m;
  m.point_world = behind;
  scene.measurements.push_back(m);
  m.point_world = on_plane;
  scene.measurements.push_back(m);
  m.point_world = PoseMeasurement().point_world;  // a missing point
  scene.measurements.push_back(m);

  TooN::SE3<double> pose = nudged(truth, 0.001);
  std::vector<TooN::Vector<2>> residuals;
  std::vector<PoseJacobian> jacobians;
  RobustErrors errors;
  for (int step = 0; step < 10; ++step) {
    const double mean = robust_pose_update(scene.measurements, 0, 1e-8, INFINITY, std::nullopt,
                                           pose, residuals, jacobians, errors);
    // The 20 scene points keep the weight sum positive, so the mean stays finite despite the three
    // infinite or huge residuals.
    EXPECT_TRUE(std::isfinite(mean));
    EXPECT_TRUE(std::isfinite(errors.cutoff));
  }
  EXPECT_LT(pose_distance(pose, truth), 1e-9);
  // A point behind the camera and a missing point both get an infinite squared error from
  // measurement_term.
  EXPECT_EQ(errors.squared_errors[20], INFINITY);
  EXPECT_EQ(errors.squared_errors[22], INFINITY);
  // The point on the camera plane sits at a rounding-level depth: far outside the cut-off.
  EXPECT_GT(errors.squared_errors[21], errors.cutoff);

  TooN::SE3<double> refined = nudged(truth, 0.001);
  // refine_pose skips the two unprojectable points outright; the third enters only through
  // tukey_weight under the cut-off of 1e6.
  refine_pose(scene.measurements, refined, 0.001, 1e6);
  // Six orders of magnitude closer; the last digits differ between compilers.
  EXPECT_LT(pose_distance(refined, truth), 1e-8);
}

TEST(RobustPoseUpdate, GravityPriorAtTheIdentityGivesAFiniteStepTowardsIt) {
  // Points seen exactly from the identity pose, and a gravity reading slightly off the
  // world's: the prior must move the pose a little, never to NaN.
  std::mt19937 rng(37);
  // The default SE3 is the identity, so the measurement residuals are zero at the start and only
  // the prior pulls; at the identity the log is zero, and the prior's finite-difference step is
  // its 1e-6 floor.
  const Scene scene(TooN::SE3<double>(), 30, rng);
  GravityPrior prior;
  prior.world_direction = TooN::makeVector(0, 1, 0);
  // At the identity v = g, so v + h is about (0.05, 0, 0) and the prior is violated a little.
  prior.camera_direction = TooN::unit(TooN::makeVector(0.05, -1, 0));  // wants -h in world
  TooN::SE3<double> pose;
  std::vector<TooN::Vector<2>> residuals;
  std::vector<PoseJacobian> jacobians;
  RobustErrors errors;
  const auto prior_error = [&](const TooN::SE3<double>& p) {
    return TooN::norm(TooN::unit(p.get_rotation().inverse() * prior.camera_direction) +
                      prior.world_direction);
  };
  const double before = prior_error(pose);
  robust_pose_update(scene.measurements, 0, 1e-6, INFINITY, prior, pose, residuals, jacobians,
                     errors);
  ASSERT_TRUE(is_finite_pose(pose));
  EXPECT_GT(pose_distance(pose, TooN::SE3<double>()), 0);
  EXPECT_LT(prior_error(pose), before);
}

TEST(SolvePoseNormalEquations, UsesTheUpperTriangleAndReportsSingularSystems) {
  TooN::Matrix<6> a = TooN::Zeros;
  for (int i = 0; i < 6; ++i) a[i][i] = i + 1;
  a[0][5] = 0.5;
  a[5][0] = 1000;  // ignored: the lower triangle is rebuilt from the upper one
  const TooN::Vector<6> b = TooN::makeVector(1, 2, 3, 4, 5, 6);
  const TooN::Vector<6> x = solve_pose_normal_equations(a, b);
  // Restoring the symmetric value gives the matrix that was actually solved, against which the
  // residual is checked.
  a[5][0] = 0.5;
  EXPECT_LT(TooN::norm(a * x - b), 1e-12);
  // An all-zero matrix has a Cholesky rank below 6, so every component is NaN.
  EXPECT_TRUE(std::isnan(solve_pose_normal_equations(TooN::Zeros, b)[0]));
}

}  // namespace
}  // namespace vision
