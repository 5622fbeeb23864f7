#include "sdk/mapping/basic_initializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace slam {
namespace {

const vision::CameraModel kCamera = vision::testing::plane_test_camera();

// A scripted corner tracker: every track reports the same correspondences, flags and pixel
// pairs; the first track after a reset takes the frame as its reference.
struct Script {
  std::vector<vision::PointMatch> matches;
  std::vector<bool> inliers;
  std::vector<BasicInitializer::CornerPair> pairs;  // one per correspondence
  std::vector<int> indices;
  double error_scale = 1e-6;
};

class FakeTracker : public BasicInitializer::CornerTracker {
 public:
  explicit FakeTracker(Script script) : script_(std::move(script)) {}
  void reset() override {
    reference_.reset();
    tracked_ = false;
    ++resets;
  }
  void track(const std::shared_ptr<SIFT::Pyramid>& frame, const vision::CameraModel&) override {
    if (!reference_) reference_ = frame;
    tracked_ = true;
  }
  int num_correspondences() const override {
    return tracked_ ? static_cast<int>(script_.matches.size()) : 0;
  }
  double error_scale() const override { return tracked_ ? script_.error_scale : 0; }
  const std::vector<vision::PointMatch>& correspondences() const override {
    return tracked_ ? script_.matches : empty_matches_;
  }
  const std::vector<bool>& inliers() const override {
    return tracked_ ? script_.inliers : empty_flags_;
  }
  const std::vector<int>& corner_indices() const override { return script_.indices; }
  const std::vector<BasicInitializer::CornerPair>& inlier_correspondences() override {
    inlier_pairs_.clear();
    for (std::size_t k = 0; k < script_.pairs.size(); ++k) {
      if (script_.inliers[k]) inlier_pairs_.push_back(script_.pairs[k]);
    }
    return inlier_pairs_;
  }
  std::shared_ptr<SIFT::Pyramid> reference_frame() const override { return reference_; }

  int resets = 0;

 private:
  Script script_;
  bool tracked_ = false;
  std::shared_ptr<SIFT::Pyramid> reference_;
  std::vector<BasicInitializer::CornerPair> inlier_pairs_;
  const std::vector<vision::PointMatch> empty_matches_;
  const std::vector<bool> empty_flags_;
};

// Correspondences of first-camera points seen from the identity and from `second`; corner
// pairs at their level-0 pixels (level 0), moved by their true image motion unless `moved_px`
// overrides it for the first `moved_count` pairs and gives 4 pixels to the rest.
struct Scene {
  TooN::SE3<double> second;
  std::vector<TooN::Vector<3>> points;  // first camera frame
  int outliers = 0;                     // flagged out, appended last
  int moved_count = -1;                 // -1: true motion for all
  double noise = 0;                     // normalised units, on the current points
};

Script make_script(const Scene& scene) {
  Script s;
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0, scene.noise);
  const int n = static_cast<int>(scene.points.size());
  for (int k = 0; k < n + scene.outliers; ++k) {
    const bool inlier = k < n;
    const TooN::Vector<3> x = inlier ? scene.points[k] : TooN::makeVector(0.1 * k, -0.2, 5.0);
    const TooN::Vector<3> y = scene.second * x;
    vision::PointMatch m;
    m.reference = x / x[2];
    m.current = y / y[2];
    if (scene.noise > 0) {
      m.current[0] += noise(rng);
      m.current[1] += noise(rng);
    }
    if (!inlier) m.current[0] += 0.3;
    s.matches.push_back(m);
    s.inliers.push_back(inlier);
    s.indices.push_back(100 + k);
    const TooN::Vector<2> a = kCamera.project(m.reference);
    TooN::Vector<2> b = kCamera.project(m.current);
    if (scene.moved_count >= 0) b = a + TooN::makeVector(k < scene.moved_count ? 10.0 : 4.0, 0.0);
    SIFT::DetectedCorner ca, cb;
    ca.x = static_cast<float>(a[0]);
    ca.y = static_cast<float>(a[1]);
    cb.x = static_cast<float>(b[0]);
    cb.y = static_cast<float>(b[1]);
    s.pairs.emplace_back(ca, cb);
  }
  return s;
}

// The camera moved by a unit baseline mostly sideways, slightly turned.
TooN::SE3<double> unit_motion(double sign = 1) {
  const TooN::SO3<double> r(TooN::makeVector(0.01, -0.02, 0.005));
  return TooN::SE3<double>(r, sign * TooN::unit(TooN::makeVector(1.0, 0.1, 0.05)));
}

// count points spread over the view at the given depths (cycled).
std::vector<TooN::Vector<3>> points_at(int count, const std::vector<double>& depths) {
  std::vector<TooN::Vector<3>> out;
  for (int k = 0; k < count; ++k) {
    const double z = depths[k % depths.size()];
    const double u = -0.4 + 0.8 * ((k * 7) % 11) / 10.0, v = -0.3 + 0.6 * ((k * 5) % 13) / 12.0;
    out.push_back(TooN::makeVector(u * z, v * z, z));
  }
  return out;
}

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
    if (frame < 4) EXPECT_FALSE(run.result) << "frame " << frame;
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
    if (run.result) EXPECT_EQ(run.initializer->corner_pairs().size(), 12u);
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
    if (run.result) EXPECT_EQ(run.initializer->corner_pairs().size(), 11u);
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
