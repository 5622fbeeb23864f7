/*
 * These tests pose synthetic scenes: world points are projected through a known pose, and
 * solve_epnp must recover that pose with a near-zero error. They cover non-coplanar sets of five
 * or more points, the four corners of a rectangle on z = 0, and many points on a plane in an
 * arbitrary frame. A distorted camera checks that the returned error equals the mean squared
 * reprojection through that camera. Unusable input must return infinity and leave the pose as
 * passed in. epnp_qr_solve is checked against an SVD least-squares solve and for reporting a zero
 * column.
 */
#include "sdk/vision/epnp.h"

#include <TooN/SVD.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sdk/core/camera_model.h"
#include "sdk/vision/pose_solvers.h"
#include "sdk/vision/testing/pose_scenes.h"

namespace vision {
namespace {

using testing::pose_distance;
using testing::random_pose;

// This camera is undistorted: the distortion test builds the same intrinsics but passes 0.9 as the
// last argument.
const CameraModel kCamera = CameraModel::from_intrinsics(640, 480, 520, 515, 319.5, 239.5, 0);

// The pose maps world points into the camera frame and the camera projects them to pixels. Nothing
// checks that points lie in front of the camera or inside the image.
std::vector<TooN::Vector<2>> pixels_of(const TooN::SE3<double>& pose,
                                       const std::vector<TooN::Vector<3>>& world,
                                       const CameraModel& camera) {
  std::vector<TooN::Vector<2>> pixels;
  for (const TooN::Vector<3>& p : world) {
    const TooN::Vector<3> x = pose * p;
    pixels.push_back(camera.project(x));
  }
  return pixels;
}

TEST(SolveEpnp, RecoversExactPoseFromNonCoplanarPoints) {
  // Four general points leave a four-dimensional null space that the linearised estimates
  // cannot resolve; from five points on the estimates are exact.
  std::mt19937 rng(11);
  for (int n : {5, 6, 20, 100}) {
    for (int trial = 0; trial < 50; ++trial) {
      const TooN::SE3<double> truth = random_pose(rng);
      const std::vector<TooN::Vector<3>> world = testing::points_in_view(truth, n, rng);
      TooN::SE3<double> pose;
      const double error = solve_epnp(world, pixels_of(truth, world, kCamera), kCamera, pose);
      // The error is a mean of squared pixel distances, so 1e-12 means a reprojection of about a
      // micro-pixel.
      EXPECT_LT(error, 1e-12) << n << " " << trial;
      EXPECT_LT(pose_distance(pose, truth), 1e-10) << n << " " << trial;
    }
  }
}

TEST(SolveEpnp, PlanarRectangleGivesNoGrossFailure) {
  // The image-target path: the four corners of a rectangle on z = 0.
  std::mt19937 rng(12);
  // These corners span an axis-aligned plane, so the spread has a zero direction and cc_pinv
  // zeroes its barycentric coordinate for every point. That makes null_space_basis take its planar
  // branch, where one control point is dropped.
  const std::vector<TooN::Vector<3>> corners = {
      TooN::makeVector(-0.4, -0.3, 0), TooN::makeVector(0.4, -0.3, 0),
      TooN::makeVector(0.4, 0.3, 0), TooN::makeVector(-0.4, 0.3, 0)};
  int gross = 0;
  for (int trial = 0; trial < 300; ++trial) {
    // A camera 1.5 to 4 units in front of the target, looking at it from up to 60 degrees.
    const double tilt = testing::uniform(rng, -1.0, 1.0);
    const double pan = testing::uniform(rng, -1.0, 1.0);
    const double roll = testing::uniform(rng, -M_PI, M_PI);
    // Tilt and pan stay within one radian each, and roll turns the view by any angle about the
    // optical axis.
    const TooN::SO3<double> rotation = TooN::SO3<double>::exp(TooN::makeVector(0, 0, roll)) *
                                       TooN::SO3<double>::exp(TooN::makeVector(tilt, pan, 0));
    const TooN::Vector<3> translation =
        TooN::makeVector(testing::uniform(rng, -0.3, 0.3), testing::uniform(rng, -0.3, 0.3),
                         testing::uniform(rng, 1.5, 4));
    const TooN::SE3<double> truth(rotation, translation);
    TooN::SE3<double> pose;
    const double error = solve_epnp(corners, pixels_of(truth, corners, kCamera), kCamera, pose);
    // Writing the check as a negated conjunction also counts a NaN error or distance as a gross
    // failure.
    if (!(error < 1e-6 && pose_distance(pose, truth) < 1e-6)) ++gross;
  }
  EXPECT_EQ(gross, 0);
}

// The plane is not aligned with the world axes, so the spread across it is rounding noise rather
// than zero. This exercises the kFlat threshold rather than an exact zero direction.
TEST(SolveEpnp, RecoversExactPoseFromManyPointsOnAPlane) {
  std::mt19937 rng(15);
  for (int trial = 0; trial < 100; ++trial) {
    // Points on a plane in an arbitrary world frame, seen from 3 units in front of the
    // plane, tilted and rolled.
    const TooN::SE3<double> plane_to_world = random_pose(rng);
    std::vector<TooN::Vector<3>> world;
    for (int i = 0; i < 12; ++i) {
      world.push_back(plane_to_world * TooN::makeVector(testing::uniform(rng, -1, 1),
                                                        testing::uniform(rng, -1, 1), 0));
    }
    const TooN::Vector<3> tilt =
        TooN::makeVector(testing::uniform(rng, -0.6, 0.6), testing::uniform(rng, -0.6, 0.6),
                         testing::uniform(rng, -M_PI, M_PI));
    // Points go from world to the plane frame and then through the tilted rotation, and the plane
    // ends up 3 units along the camera's z axis.
    const TooN::SE3<double> camera_pose =
        TooN::SE3<double>(TooN::SO3<double>(tilt), TooN::makeVector(0, 0, 3)) *
        plane_to_world.inverse();
    TooN::SE3<double> pose;
    const double error = solve_epnp(world, pixels_of(camera_pose, world, kCamera), kCamera, pose);
    // The tolerances here are looser than in the non-coplanar test because the planar path fixes
    // the dropped control point through the distance equations only.
    EXPECT_LT(error, 1e-9) << trial;
    EXPECT_LT(pose_distance(pose, camera_pose), 1e-6) << trial;
  }
}

TEST(SolveEpnp, ErrorIsMeasuredThroughTheDistortedProjection) {
  const CameraModel distorted = CameraModel::from_intrinsics(640, 480, 520, 515, 319.5, 239.5, 0.9);
  std::mt19937 rng(13);
  const TooN::SE3<double> truth = random_pose(rng);
  const std::vector<TooN::Vector<3>> world = testing::points_in_view(truth, 30, rng);
  const std::vector<TooN::Vector<2>> pixels = pixels_of(truth, world, distorted);
  TooN::SE3<double> pose;
  const double error = solve_epnp(world, pixels, distorted, pose);
  // The linear stage ignores distortion, so the fit is not exact; the reported error is the
  // mean squared distance of the returned pose's distorted projections.
  double expected = 0;
  const std::vector<TooN::Vector<2>> reprojected = pixels_of(pose, world, distorted);
  for (size_t i = 0; i < world.size(); ++i) expected += TooN::norm_sq(reprojected[i] - pixels[i]);
  EXPECT_GT(error, 0);
  // The tolerance grows with the expected error, so a large distorted residual is compared in
  // relative terms.
  EXPECT_NEAR(error, expected / world.size(), 1e-9 * (1 + expected));
}

TEST(SolveEpnp, LeavesPoseUntouchedWithoutUsableInput) {
  const TooN::SE3<double> start(TooN::SO3<double>(), TooN::makeVector(1, 2, 3));
  struct Case {
    const char* name;
    std::vector<TooN::Vector<3>> world;
    std::vector<TooN::Vector<2>> image;
  };
  const Case cases[] = {
      {"no points", {}, {}},
      {"mismatched counts", {TooN::makeVector(0, 0, 1)}, {}},
      {"non-finite point",
       {TooN::makeVector(0, 0, 1), TooN::makeVector(1, 0, 1), TooN::makeVector(0, 1, 1),
        TooN::makeVector(NAN, 1, 2)},
       {TooN::makeVector(1, 1), TooN::makeVector(2, 1), TooN::makeVector(1, 2),
        TooN::makeVector(3, 3)}},
  };
  for (const Case& c : cases) {
    TooN::SE3<double> pose = start;
    // The returned value must be exactly +infinity, not just large.
    EXPECT_EQ(solve_epnp(c.world, c.image, kCamera, pose), INFINITY) << c.name;
    // A distance of exactly 0 shows that solve_epnp never wrote to the pose.
    EXPECT_EQ(pose_distance(pose, start), 0) << c.name;
  }
}

TEST(EpnpQrSolve, MatchesTheLeastSquaresSolution) {
  std::mt19937 rng(14);
  for (int trial = 0; trial < 20; ++trial) {
    TooN::Matrix<6, 4> a;
    TooN::Vector<6> b;
    for (int i = 0; i < 6; ++i) {
      b[i] = testing::uniform(rng, -1, 1);
      for (int j = 0; j < 4; ++j) a[i][j] = testing::uniform(rng, -1, 1);
    }
    TooN::Vector<4> x;
    // Random entries in [-1, 1] leave no column all zero, so no zero column is reported.
    EXPECT_FALSE(epnp_qr_solve(a, b, x));
    const TooN::Vector<4> reference = TooN::SVD<6, 4>(a).backsub(b);
    EXPECT_LT(TooN::norm(x - reference), 1e-10);
  }
}

// Column 2 is left all zero, so its diagonal is 0 and back-substitution divides by zero. That
// non-finite value then spreads to x[1] and x[0] through 0 times infinity.
TEST(EpnpQrSolve, ReportsAZeroColumn) {
  TooN::Matrix<6, 4> a = TooN::Zeros;
  for (int i = 0; i < 6; ++i) {
    a[i][0] = i + 1;
    a[i][1] = (i % 2) - 0.5;
    a[i][3] = i * i;
  }
  TooN::Vector<4> x;
  EXPECT_TRUE(epnp_qr_solve(a, TooN::makeVector(1, 2, 3, 4, 5, 6), x));
  EXPECT_FALSE(std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]) &&
               std::isfinite(x[3]));
}

}  // namespace
}  // namespace vision
