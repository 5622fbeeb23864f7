#include "sdk/mapping/basic_initializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sdk/mapping/testing/scripted_corner_tracker.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace slam {
namespace {

using testing::FakeTracker;
using testing::make_script;
using testing::points_at;
using testing::Scene;
using testing::Script;
using testing::unit_motion;

const vision::CameraModel kCamera = vision::testing::plane_test_camera();

struct FiveFrames {
  std::optional<TooN::SE3<double>> result;
  std::unique_ptr<BasicInitializer> initializer;
  FakeTracker* tracker = nullptr;
};

// Five frames: the first view and four frames of tracking, then the test on the fifth, with
// the gyroscope reporting the turn `rotation` over the one frame that reaches the pose step
// (the refinement trusts that prior and moves the rotation only slowly).
FiveFrames run_five_frames(const Script& script, const TooN::SO3<double>& rotation) {
  FiveFrames run;
  auto tracker = std::make_unique<FakeTracker>(script);
  run.tracker = tracker.get();
  run.initializer = std::make_unique<BasicInitializer>(std::move(tracker));
  const TooN::Vector<3> gravity = TooN::makeVector(0.0, 1.0, 0.0);
  const double dt = 1 / 30.0;
  const TooN::Vector<3> rate = rotation.ln() / dt;
  for (int frame = 0; frame < 5; ++frame) {
    const auto pyramid = std::make_shared<SIFT::Pyramid>();
    run.result = run.initializer->process_frame(pyramid, kCamera, gravity, rate, dt);
    if (frame < 4) {
      EXPECT_FALSE(run.result) << "frame " << frame;
    }
  }
  return run;
}

double max_pose_difference(const TooN::SE3<double>& a, const TooN::SE3<double>& b) {
  const TooN::Vector<6> d = (a * b.inverse()).ln();
  double m = 0;
  for (int i = 0; i < 6; ++i) m = std::max(m, std::fabs(d[i]));
  return m;
}

TEST(BasicInitializerTest, AcceptsAGoodSecondViewWithItsPoseAndCornerIds) {
  Scene scene{unit_motion(), points_at(20, {4, 6, 9}), 2};
  const FiveFrames run = run_five_frames(make_script(scene), scene.second.get_rotation());
  ASSERT_TRUE(run.result);
  EXPECT_LT(max_pose_difference(*run.result, scene.second), 1e-6);
  EXPECT_NEAR(TooN::norm(run.result->get_translation()), 1.0, 1e-12);
  EXPECT_EQ(run.initializer->num_restarts(), 1);
  const std::vector<int> ids = run.initializer->corner_ids();
  ASSERT_EQ(ids.size(), 20u);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(ids[k], 100 + k);
  EXPECT_EQ(run.initializer->corner_pairs().size(), 20u);
  EXPECT_EQ(run.initializer->first_view_gravity(), TooN::makeVector(0.0, 1.0, 0.0));
}

TEST(BasicInitializerTest, TheTranslationSignComesFromThePointsInFront) {
  // Moving the other way gives the same epipolar error; the points decide the sign.
  Scene scene{unit_motion(-1), points_at(20, {4, 6, 9})};
  const FiveFrames run = run_five_frames(make_script(scene), scene.second.get_rotation());
  ASSERT_TRUE(run.result);
  EXPECT_LT(max_pose_difference(*run.result, scene.second), 1e-6);
}

TEST(BasicInitializerTest, NeedsEightInliersMovedMoreThanEightPixels) {
  for (const int moved : {7, 8}) {
    SCOPED_TRACE(moved);
    Scene scene{unit_motion(), points_at(9, {4, 6, 9}), 1, moved};
    const FiveFrames run = run_five_frames(make_script(scene), scene.second.get_rotation());
    EXPECT_FALSE(run.result);  // nine points can never be ten good ones
    // The test ran exactly when the viewing-angle step filled its list.
    EXPECT_EQ(run.initializer->corner_pairs().size(), moved == 8 ? 9u : 0u);
  }
}

TEST(BasicInitializerTest, TheFirstThreePointsMedianDepthRefusesShortBaselines) {
  // The first three at the given depth (too narrow a ray angle to keep), then good points.
  for (const double depth : {40.5, 39.5}) {
    SCOPED_TRACE(depth);
    std::vector<TooN::Vector<3>> points = points_at(3, {depth});
    for (const TooN::Vector<3>& p : points_at(12, {4, 6})) points.push_back(p);
    const FiveFrames run =
        run_five_frames(make_script({unit_motion(), points}), unit_motion().get_rotation());
    EXPECT_EQ(static_cast<bool>(run.result), depth < 40);
    if (run.result) {
      EXPECT_EQ(run.initializer->corner_pairs().size(), 12u);
    }
  }
}

TEST(BasicInitializerTest, PointsBehindTheCameraEndTheAttemptByTheirShare) {
  // One point behind both cameras at inlier position g: the count 1 ends the attempt when
  // 1 >= g / 4.
  struct Case {
    int position;
    bool accepted;
  };
  for (const Case c : {Case{3, false}, Case{4, false}, Case{5, true}}) {
    SCOPED_TRACE(c.position);
    std::vector<TooN::Vector<3>> points = points_at(12, {4, 6, 9});
    points[c.position] = -points[c.position];
    const FiveFrames run =
        run_five_frames(make_script({unit_motion(), points}), unit_motion().get_rotation());
    EXPECT_EQ(static_cast<bool>(run.result), c.accepted);
    if (run.result) {
      EXPECT_EQ(run.initializer->corner_pairs().size(), 11u);
    }
  }
}

TEST(BasicInitializerTest, TenGoodPointsAcceptAndNineDoNot) {
  // Near points first, then points too far for a useful viewing angle.
  for (const int near : {9, 10}) {
    SCOPED_TRACE(near);
    std::vector<TooN::Vector<3>> points = points_at(near, {4, 6, 9});
    for (const TooN::Vector<3>& p : points_at(6, {60})) points.push_back(p);
    const FiveFrames run =
        run_five_frames(make_script({unit_motion(), points}), unit_motion().get_rotation());
    EXPECT_EQ(static_cast<bool>(run.result), near == 10);
    EXPECT_EQ(run.initializer->corner_pairs().size(), static_cast<std::size_t>(near));
  }
}

TEST(BasicInitializerTest, PureRotationIsNeverAccepted) {
  const TooN::SE3<double> turn(TooN::SO3<double>(TooN::makeVector(0.02, 0.12, 0.0)),
                               TooN::makeVector(0.0, 0.0, 0.0));
  for (const double noise : {0.0, 1e-3}) {
    SCOPED_TRACE(noise);
    Scene scene{turn, points_at(40, {2, 5, 11}), 0, -1, noise};
    const FiveFrames run = run_five_frames(make_script(scene), scene.second.get_rotation());
    EXPECT_FALSE(run.result);
  }
}

TEST(BasicInitializerTest, RestartsOnPoorTrackingAndResetKeepsTheCount) {
  Script poor = make_script({unit_motion(), points_at(9, {4})});  // fewer than 10 matches
  auto tracker = std::make_unique<FakeTracker>(poor);
  FakeTracker* fake = tracker.get();
  BasicInitializer initializer(std::move(tracker));
  const auto frame = std::make_shared<SIFT::Pyramid>();
  for (int k = 0; k < 3; ++k) {
    initializer.process_frame(frame, kCamera, TooN::makeVector(0.0, 0.0, 1.0), std::nullopt, 0);
  }
  EXPECT_EQ(initializer.num_restarts(), 3);
  initializer.reset();
  EXPECT_EQ(initializer.num_restarts(), 3);
  EXPECT_EQ(fake->resets, 4);
  EXPECT_EQ(initializer.first_view_pyramid(), nullptr);
}

TEST(BasicInitializerTest, TheGyroscopeTurnsThePriorOnlyOnFramesThatReachThePoseStep) {
  // The rate is integrated on the fifth frame alone: the first four only track.
  const TooN::Vector<3> rate = TooN::makeVector(0.3, -2.4, 0.6);
  const double dt = 1 / 30.0;
  const TooN::SE3<double> second(TooN::SO3<double>::exp(rate * dt),
                                 TooN::unit(TooN::makeVector(1.0, 0.1, 0.05)));
  const Script script = make_script({second, points_at(20, {4, 6, 9})});
  BasicInitializer initializer(std::make_unique<FakeTracker>(script));
  std::optional<TooN::SE3<double>> result;
  for (int frame = 0; frame < 5; ++frame) {
    result = initializer.process_frame(std::make_shared<SIFT::Pyramid>(), kCamera,
                                       TooN::makeVector(0.0, 1.0, 0.0), rate, dt);
  }
  ASSERT_TRUE(result);
  EXPECT_LT(max_pose_difference(*result, second), 1e-6);
}

TEST(RefineRelativePoseTest, FindsTheTranslationFromTheRotationPrior) {
  const TooN::SE3<double> truth = unit_motion();
  std::vector<TooN::Vector<3>> b1, b2;
  for (const TooN::Vector<3>& x : points_at(30, {3, 5, 8})) {
    b1.push_back(TooN::unit(x));
    b2.push_back(TooN::unit(truth * x));
  }
  EXPECT_LT(max_pose_difference(refine_relative_pose(truth.get_rotation(), b1, b2), truth), 1e-8);
}

TEST(BasicInitializerTest, AcceptsASidewaysMoveOverARenderedPlane) {
  // The homography tracker follows a tilted textured plane 2 m ahead while the camera slides
  // sideways by 2 cm a frame; the second view comes once the rays are far enough apart.
  const vision::testing::TexturedPlane plane = vision::testing::tilted_plane(11);
  BasicInitializer initializer;
  const TooN::Vector<3> direction = TooN::unit(TooN::makeVector(-1.0, -0.2, 0.0));
  std::optional<TooN::SE3<double>> result;
  int frame = 0;
  for (; frame < 20 && !result; ++frame) {
    const TooN::SE3<double> pose(TooN::SO3<double>(), 0.02 * frame * direction);
    result = initializer.process_frame(vision::testing::render_plane_pyramid(plane, kCamera, pose),
                                       kCamera, TooN::makeVector(0.0, 1.0, 0.0),
                                       TooN::makeVector(0.0, 0.0, 0.0), 1 / 30.0);
  }
  ASSERT_TRUE(result) << "no second view in 20 frames";
  EXPECT_GE(frame, 8);  // rays 0.08 rad apart need 16 cm at 2 m
  EXPECT_EQ(initializer.num_restarts(), 1);
  EXPECT_GT(result->get_translation() * direction, 0.99);
  EXPECT_LT(TooN::norm(result->get_rotation().ln()), 0.01);
  const std::vector<BasicInitializer::CornerPair> pairs = initializer.corner_pairs();
  const std::vector<int> ids = initializer.corner_ids();
  ASSERT_GE(pairs.size(), 10u);
  ASSERT_EQ(pairs.size(), ids.size());
  // Pairs are in pixels of their levels: at level 0 the image motion is that of the plane.
  const TooN::Matrix<3> h = vision::testing::plane_homography(
      plane, TooN::SE3<double>(),
      TooN::SE3<double>(TooN::SO3<double>(), 0.02 * (frame - 1) * direction));
  for (const auto& pair : pairs) {
    const TooN::Vector<2> a = TooN::makeVector(SIFT::to_level_zero(pair.first.x, pair.first.level),
                                               SIFT::to_level_zero(pair.first.y, pair.first.level));
    const TooN::Vector<2> expected = kCamera.project(h * kCamera.unproject(a));
    EXPECT_NEAR(SIFT::to_level_zero(pair.second.x, pair.second.level), expected[0],
                (1 << pair.second.level) + 0.5);
    EXPECT_NEAR(SIFT::to_level_zero(pair.second.y, pair.second.level), expected[1],
                (1 << pair.second.level) + 0.5);
  }
  EXPECT_NE(initializer.first_view_pyramid(), nullptr);
}

}  // namespace
}  // namespace slam
