/*
 * Tests the pose estimators on synthetic scenes from make_correspondence_scene, which carry a
 * known true pose and true inlier flags. Cases cover the P3P path at 40% outliers, the minimum
 * counts, zero weights and zero-hypothesis settings. They also cover the gravity path for several
 * verticals, rotation_taking's special cases, the two-point hypothesis and the inlier test. Scenes
 * come from a seeded std::mt19937, and most tests also seed srand48 so runs repeat.
 */
#include "sdk/vision/ransac_pose_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "sdk/core/camera_model.h"
#include "sdk/core/config_store.h"
#include "sdk/vision/testing/pose_scenes.h"

namespace vision {
namespace {

using testing::make_correspondence_scene;
using testing::pose_distance;
using testing::random_pose;

// Used only by the EPnP refinement, which maps bearings to pixels through it.
const CameraModel kCamera = CameraModel::from_intrinsics(640, 480, 520, 520, 319.5, 239.5, 0);

TEST(RansacPoseEstimate, FindsTheInliersAndPoseAtFortyPercentOutliers) {
  std::mt19937 rng(21);
  srand48(21);
  // Ten random scenes of 150 correspondences, 40% of them outliers; with refinement on by default,
  // the pose must come within 1e-6 and every flag must match the scene's.
  for (int trial = 0; trial < 10; ++trial) {
    const testing::CorrespondenceScene scene =
        make_correspondence_scene(random_pose(rng), 150, 0.4, rng);
    bool success = false;
    std::vector<bool> inliers;
    const TooN::SE3<double> pose =
        ransac_pose_estimate(scene.correspondences, success, kCamera, inliers);
    EXPECT_TRUE(success);
    EXPECT_EQ(inliers, scene.is_inlier) << trial;
    EXPECT_LT(pose_distance(pose, scene.pose), 1e-6) << trial;
  }
}

TEST(RansacPoseEstimate, FiveConsistentCorrespondencesSucceed) {
  std::mt19937 rng(22);
  srand48(22);
  // Five is the fewest ransac_pose_estimate accepts, and success then needs all five to be
  // inliers.
  const testing::CorrespondenceScene scene = make_correspondence_scene(random_pose(rng), 5, 0, rng);
  bool success = false;
  std::vector<bool> inliers;
  const TooN::SE3<double> pose =
      ransac_pose_estimate(scene.correspondences, success, kCamera, inliers);
  EXPECT_TRUE(success);
  EXPECT_EQ(inliers, std::vector<bool>(5, true));
  for (const PoseCorrespondence& c : scene.correspondences) {
    // The refined pose must turn each world point onto its bearing's direction.
    EXPECT_NEAR(TooN::norm(TooN::unit(pose * c.world_point) - c.bearing), 0, 1e-6);
  }
}

TEST(RansacPoseEstimate, TooFewCorrespondencesFailWithIdentityAndFlagsUntouched) {
  std::mt19937 rng(23);
  const testing::CorrespondenceScene four = make_correspondence_scene(random_pose(rng), 4, 0, rng);
  // success and inliers start with values the call must overwrite or leave alone, so the test can
  // tell which it did.
  bool success = true;
  std::vector<bool> inliers = {true, false};
  const TooN::SE3<double> pose =
      ransac_pose_estimate(four.correspondences, success, kCamera, inliers);
  EXPECT_FALSE(success);
  EXPECT_EQ(pose_distance(pose, TooN::SE3<double>()), 0);
  EXPECT_EQ(inliers, (std::vector<bool>{true, false}));

  // Three correspondences with gravity.
  std::vector<PoseCorrespondence> three(four.correspondences.begin(),
                                        four.correspondences.begin() + 3);
  // Three is below the gravity path's minimum of four, so it also returns the identity with the
  // flags untouched.
  success = true;
  const TooN::SE3<double> gravity_pose = ransac_pose_estimate_with_gravity(
      three, success, kCamera, inliers, TooN::makeVector(0, 1, 0), TooN::makeVector(0, 1, 0));
  EXPECT_FALSE(success);
  EXPECT_EQ(pose_distance(gravity_pose, TooN::SE3<double>()), 0);
  EXPECT_EQ(inliers, (std::vector<bool>{true, false}));
}

TEST(RansacPoseEstimate, FailsRatherThanHangsWithTooFewPositiveWeights) {
  std::mt19937 rng(24);
  testing::CorrespondenceScene scene = make_correspondence_scene(random_pose(rng), 10, 0, rng);
  // Only records 0 and 1 keep a positive weight, fewer than the three a P3P sample needs, so the
  // run must report failure instead of hanging.
  for (size_t i = 2; i < scene.correspondences.size(); ++i) scene.correspondences[i].weight = 0;
  bool success = true;
  std::vector<bool> inliers;
  ransac_pose_estimate(scene.correspondences, success, kCamera, inliers);
  EXPECT_FALSE(success);
}

TEST(RansacPoseEstimate, ReadsItsSettingsFromTheConfiguration) {
  std::mt19937 rng(27);
  srand48(27);
  const testing::CorrespondenceScene scene =
      make_correspondence_scene(random_pose(rng), 30, 0, rng);
  bool success = false;
  std::vector<bool> inliers;
  ransac_pose_estimate(scene.correspondences, success, kCamera, inliers);
  EXPECT_TRUE(success);
  // The getters store the defaults they were asked with.
  EXPECT_EQ(global_config.get_string("vision.ransac_pose_estimate.hypotheses", "none"), "200");
  EXPECT_EQ(global_config.get_string("vision.ransac_pose_estimate.block_size", "none"), "200");

  // No hypotheses and no block: a failure, not a hang or a crash.
  ConfigStore settings;
  settings.set_string("vision.ransac_pose_estimate.hypotheses", "0");
  settings.set_string("vision.ransac_pose_estimate.block_size", "0");
  global_config.set_override(&settings);
  // The gravity variant rewrites world points in place, so it gets a copy and the scene stays
  // intact.
  std::vector<PoseCorrespondence> copy = scene.correspondences;
  ransac_pose_estimate(scene.correspondences, success, kCamera, inliers);
  // Saved because the second call reuses success.
  const bool plain_success = success;
  ransac_pose_estimate_with_gravity(copy, success, kCamera, inliers, TooN::makeVector(0, 1, 0),
                                    TooN::makeVector(0, 1, 0));
  global_config.clear_override();
  EXPECT_FALSE(plain_success);
  EXPECT_FALSE(success);
}

TEST(RansacPoseEstimateWithGravity, FindsThePoseForAnyVerticalIncludingOpposite) {
  // The world vertical (0, -1, 0) is opposite to the y axis the solver works in: its rotation
  // must be a half turn, not the identity.
  std::mt19937 rng(25);
  srand48(25);
  // y itself, its opposite, the perpendicular z, and a general unit direction.
  const TooN::Vector<3> world_verticals[] = {TooN::makeVector(0, 1, 0), TooN::makeVector(0, -1, 0),
                                             TooN::makeVector(0, 0, 1),
                                             TooN::unit(TooN::makeVector(0.3, -0.8, 0.5))};
  for (const TooN::Vector<3>& world_vertical : world_verticals) {
    const testing::CorrespondenceScene scene =
        make_correspondence_scene(random_pose(rng), 150, 0.4, rng);
    std::vector<PoseCorrespondence> correspondences = scene.correspondences;
    // The scene pose maps world to camera, so its rotation gives the vertical as the camera sees
    // it.
    const TooN::Vector<3> camera_vertical = scene.pose.get_rotation() * world_vertical;
    bool success = false;
    std::vector<bool> inliers;
    const TooN::SE3<double> pose = ransac_pose_estimate_with_gravity(
        correspondences, success, kCamera, inliers, camera_vertical, world_vertical);
    EXPECT_TRUE(success) << world_vertical;
    EXPECT_EQ(inliers, scene.is_inlier) << world_vertical;
    EXPECT_LT(pose_distance(pose, scene.pose), 1e-6) << world_vertical;
    // The caller's world points were turned so that the vertical is the y axis.
    const TooN::SO3<double> rw = rotation_taking(world_vertical, TooN::makeVector(0, 1, 0));
    for (size_t i = 0; i < correspondences.size(); ++i) {
      EXPECT_LT(
          TooN::norm(correspondences[i].world_point - rw * scene.correspondences[i].world_point),
          1e-12);
    }
  }
}

TEST(RotationTaking, TurnsOneDirectionOntoAnother) {
  // Opposite pairs (including unequal lengths and a diagonal), a same-direction pair of different
  // lengths, a perpendicular pair and a general pair.
  const TooN::Vector<3> cases[][2] = {
      {TooN::makeVector(0, 1, 0), TooN::makeVector(0, -1, 0)},
      {TooN::makeVector(0, 0, 2), TooN::makeVector(0, 0, -3)},
      {TooN::makeVector(1, 1, 1), TooN::makeVector(-1, -1, -1)},
      {TooN::makeVector(0, 1, 0), TooN::makeVector(0, 5, 0)},
      {TooN::makeVector(0, 1, 0), TooN::makeVector(1, 0, 0)},
      {TooN::makeVector(0.2, -0.3, 0.9), TooN::makeVector(-0.5, 0.1, 0.4)},
  };
  for (const auto& c : cases) {
    const TooN::SO3<double> r = rotation_taking(c[0], c[1]);
    const TooN::Matrix<3>& m = r.get_matrix();
    // Lengths are ignored: unit(from) must land on unit(to).
    EXPECT_LT(TooN::norm(r * TooN::unit(c[0]) - TooN::unit(c[1])), 1e-12) << c[0] << c[1];
    // The triple product of the rows is the determinant, and 1 rules out a reflection.
    EXPECT_NEAR(m[0] * (m[1] ^ m[2]), 1, 1e-12);
  }
  // A zero from vector must give exactly the identity.
  EXPECT_EQ(pose_distance(TooN::SE3<double>(rotation_taking(TooN::Zeros, TooN::makeVector(0, 1, 0)),
                                            TooN::makeVector(0, 0, 0)),
                          TooN::SE3<double>()),
            0);
}

TEST(PoseHypothesisTwoPoint, ComposesTheCameraVerticalRotation) {
  std::mt19937 rng(26);
  srand48(26);
  const TooN::SE3<double> truth = random_pose(rng);
  // World vertical is y; the camera sees it along R y.
  TwoPointContext context;
  // Rc comes from the true rotation applied to y, as the gravity entry point would get it from a
  // measured camera vertical.
  context.rc =
      rotation_taking(TooN::makeVector(0, 1, 0), truth.get_rotation() * TooN::makeVector(0, 1, 0));
  const testing::CorrespondenceScene scene = make_correspondence_scene(truth, 2, 0, rng);
  TooN::SE3<double> out;
  ASSERT_TRUE(pose_hypothesis_two_point(out, scene.correspondences.data(), context));
  ASSERT_EQ(context.poses.size(), 2u);
  // Either solution projects both points onto their image points (the other may put them
  // behind the camera).
  for (const PoseCorrespondence& c : scene.correspondences) {
    const TooN::Vector<3> x = out * c.world_point;
    EXPECT_NEAR(x[0] / x[2], c.bearing[0] / c.bearing[2], 1e-9);
    EXPECT_NEAR(x[1] / x[2], c.bearing[1] / c.bearing[2], 1e-9);
  }
}

TEST(IsPoseInlier, ComparesTheBearingAngleWithTheScaledThreshold) {
  PoseCorrespondence c;
  c.world_point = TooN::makeVector(0, 0, 5);
  const double angle = 0.01;  // 1 - cos(0.01) = 4.99996e-05
  c.bearing = TooN::makeVector(std::sin(angle), 0, std::cos(angle));
  // 1 - cos(0.01) is above 4e-5, so this is an outlier.
  EXPECT_FALSE(is_pose_inlier(TooN::SE3<double>(), c, 4e-5));
  c.scale = 4;
  // Scale 4 lifts the bound to 1.6e-4, so this is an inlier.
  EXPECT_TRUE(is_pose_inlier(TooN::SE3<double>(), c, 4e-5));
  c.world_point = TooN::makeVector(NAN, 0, 5);
  // A NaN coordinate makes the left side NaN, so the comparison is false.
  EXPECT_FALSE(is_pose_inlier(TooN::SE3<double>(), c, 4e-5));
}

}  // namespace
}  // namespace vision
