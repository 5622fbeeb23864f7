// test-labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "sdk/core/config_store.h"
#include "sdk/engine/video_frame_analyzer_impl.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/mapper_impl.h"
#include "sdk/mapping/testing/scripted_corner_tracker.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace slam {
namespace {

using std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(20);

// Counts how often the state it belongs to is destroyed.
struct Sentinel {
  std::atomic<int>* destroyed;
  ~Sentinel() { ++*destroyed; }
};

std::unique_ptr<Mapper> exact_mapper() {
  auto mapper = std::make_unique<Mapper>();
  mapper->impl().hooks.bundle_adjust = [](Mapper::Impl&, int, int, bool, bool) { return 0; };
  mapper->impl().hooks.create_points = [](const PointCreationParameters&, Map&, KeyFrame&, int, int,
                                          bool, std::vector<OccupancyGrid>*,
                                          const std::atomic<bool>*) {};
  return mapper;
}

class InitializationStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The adjustment settings of the mapper's first map come from the base profile.
    vision::global_config.load_builtin_profile("Vexel");
    const testing::Scene scene{testing::unit_motion(), testing::points_at(20, {4, 6, 9})};
    auto tracker = std::make_unique<testing::FakeTracker>(testing::make_script(scene));
    corner_tracker = tracker.get();
    d.initializer = BasicInitializer(std::move(tracker));
    d.camera = vision::testing::plane_test_camera();
    // The scripted views are exact and the frames blank: the mapper neither adjusts nor
    // creates points, so every build succeeds with what the initialiser handed over.
    d.make_mapper = [] { return exact_mapper(); };
    d.dt = 1 / 30.0;
    // The gyroscope reports the scripted turn over the frame that tests the second view.
    d.rotation_rate = scene.second.get_rotation().ln() / d.dt;
  }

  // One frame: a uniform image whose grey level and accelerometer tell the frames apart.
  void step() {
    vision::Image<unsigned char> image(640, 480);
    std::memset(image.data, 10 + 10 * frames, static_cast<std::size_t>(640) * 480);
    d.frame = std::make_shared<SIFT::Pyramid>();
    d.frame->set_image(image);
    d.accelerometer = accelerometer_of(frames);
    ++frames;
    d.dispatch();
  }

  static TooN::Vector<3> accelerometer_of(int frame) {
    return TooN::makeVector(0.0, 1.0, 0.01 * frame);
  }

  // Frames until the state is left (or the deadline passes).
  void step_while(const char* state) {
    const auto end = steady_clock::now() + kDeadline;
    while (d.machine.is_current(state) && steady_clock::now() < end) {
      step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(d.machine.is_current(state)) << "still in " << state;
  }

  // Starts initialisation and runs the five frames after which the script is accepted.
  void run_to_second_view() {
    d.initialization_requested = true;
    for (int k = 0; k < 5; ++k) step();
    ASSERT_STREQ(d.machine.current_name(), "wait_for_mapper_initialization");
  }

  VideoFrameAnalyzer::Impl d;
  testing::FakeTracker* corner_tracker = nullptr;
  int frames = 0;
};

TEST_F(InitializationStatesTest, TheMapperBuildsFromTheInitializersViewsAndTrackingStarts) {
  run_to_second_view();
  const int resets_before = corner_tracker->resets;
  ASSERT_TRUE(d.mapper);
  step_while("wait_for_mapper_initialization");
  EXPECT_STREQ(d.machine.current_name(), "validate_slam_map");
  EXPECT_EQ(d.machine.suspended_count(), 0u);
  EXPECT_GT(corner_tracker->resets, resets_before);  // the suspended state's exit ran

  const std::shared_ptr<Map> map = d.mapper->published_map();
  ASSERT_TRUE(map);
  ASSERT_EQ(map->keyframes.size(), 2u);
  const KeyFrame& a = map->keyframes[0];
  const KeyFrame& b = map->keyframes[1];
  // First view: the restart frame (0); second view: the accepting frame (4).
  EXPECT_EQ(a.gravity_acceleration, accelerometer_of(0));
  EXPECT_EQ(b.gravity_acceleration, accelerometer_of(4));
  EXPECT_EQ(a.pyramid->levels[0].image.data[0], 10);
  EXPECT_EQ(b.pyramid->levels[0].image.data[0], 50);
  const TooN::SE3<double> truth = testing::unit_motion();
  EXPECT_LT(TooN::norm((b.pose.get_rotation() * truth.get_rotation().inverse()).ln()), 1e-4);
  EXPECT_GT(TooN::unit(b.pose.get_translation()) * truth.get_translation(), 1 - 1e-6);
  // Every point keeps the id of its initial corner.
  ASSERT_EQ(map->points.size(), 20u);
  for (const MapPoint& p : map->points) {
    EXPECT_GE(p.id, 100);
    EXPECT_LT(p.id, 120);
  }
  // The camera is still where the second view was taken.
  ASSERT_TRUE(d.tracker);
  EXPECT_LT(TooN::norm((d.tracker->pose() * b.pose.inverse()).ln()), 1e-6);
}

TEST_F(InitializationStatesTest, TrackingStartsWhereTheInitialFeaturesSayTheCameraIsNow) {
  run_to_second_view();
  // While the mapper builds, the camera moves on; the initialiser follows the same corners.
  const TooN::SE3<double> later(TooN::SO3<double>(TooN::makeVector(0.02, -0.05, 0.01)),
                                TooN::makeVector(1.6, 0.3, 0.1));
  corner_tracker->set_script(testing::make_script({later, testing::points_at(20, {4, 6, 9})}));
  d.rotation_rate.reset();
  step_while("wait_for_mapper_initialization");
  ASSERT_STREQ(d.machine.current_name(), "validate_slam_map");
  ASSERT_TRUE(d.tracker);
  // The map's world is the first view's camera at its own scale.
  const TooN::SE3<double>& pose = d.tracker->pose();
  EXPECT_LT(TooN::norm((pose.get_rotation() * later.get_rotation().inverse()).ln()), 1e-4);
  EXPECT_GT(TooN::unit(pose.get_translation()) * TooN::unit(later.get_translation()), 1 - 1e-6);
}

TEST_F(InitializationStatesTest, AHandfulOfTheMapsCornersStillPlacesTheCamera) {
  // The initialiser still follows all its corners, but only the first few are points of the
  // new map: five that agree are enough for the pose solver, four are not.
  struct Case {
    int map_points;
    bool placed;
  };
  for (const Case c : {Case{6, true}, Case{5, true}, Case{4, false}}) {
    SCOPED_TRACE(c.map_points);
    SetUp();
    d.reset();
    frames = 0;
    run_to_second_view();
    const TooN::SE3<double> later(TooN::SO3<double>(TooN::makeVector(0.02, -0.05, 0.01)),
                                  TooN::makeVector(1.6, 0.3, 0.1));
    testing::Script script = testing::make_script({later, testing::points_at(20, {4, 6, 9})});
    for (std::size_t k = c.map_points; k < script.indices.size(); ++k) script.indices[k] = 500;
    corner_tracker->set_script(script);
    d.rotation_rate.reset();
    step_while("wait_for_mapper_initialization");
    ASSERT_STREQ(d.machine.current_name(), "validate_slam_map");
    ASSERT_TRUE(d.tracker);
    const TooN::SE3<double> expected =
        c.placed ? later : d.mapper->published_map()->keyframes[1].pose;
    const TooN::SE3<double>& pose = d.tracker->pose();
    EXPECT_LT(TooN::norm((pose.get_rotation() * expected.get_rotation().inverse()).ln()), 1e-4);
    EXPECT_GT(TooN::unit(pose.get_translation()) * TooN::unit(expected.get_translation()),
              1 - 1e-6);
  }
}

TEST_F(InitializationStatesTest, AFailedStartResumesTrackingInitialFeaturesWithoutAReset) {
  struct Case {
    const char* name;
    std::function<int(Mapper::Impl&, int, int, bool, bool)> adjust;
  };
  const Case cases[] = {
      {"adjustment without a result", [](Mapper::Impl&, int, int, bool, bool) { return 1; }},
      {"adjustment throws",
       [](Mapper::Impl&, int, int, bool, bool) -> int { throw std::runtime_error("injected"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int made = 0;
    d.make_mapper = [&] {
      ++made;
      auto mapper = std::make_unique<Mapper>();
      mapper->impl().hooks.bundle_adjust = c.adjust;
      return mapper;
    };
    if (!d.machine.is_current("idle")) d.reset();
    run_to_second_view();
    const int resets = corner_tracker->resets;
    const int restarts = d.initializer.num_restarts();
    d.rotation_rate.reset();  // keep the prior: the same view is accepted again
    step_while("wait_for_mapper_initialization");
    EXPECT_STREQ(d.machine.current_name(), "track_initial_features");
    EXPECT_EQ(d.machine.suspended_count(), 0u);
    EXPECT_FALSE(d.mapper);
    EXPECT_EQ(corner_tracker->resets, resets);
    EXPECT_EQ(d.initializer.num_restarts(), restarts);
    // The next accepted view starts a new mapper.
    step();
    EXPECT_EQ(made, 2);
    EXPECT_STREQ(d.machine.current_name(), "wait_for_mapper_initialization");
    step_while("wait_for_mapper_initialization");
    d.rotation_rate = testing::unit_motion().get_rotation().ln() / d.dt;
  }
}

TEST_F(InitializationStatesTest, ResetDuringTheWaitRetiresTheBuildingMapperExactlyOnce) {
  std::atomic<bool> release{false};
  std::atomic<int> first_destroyed{0};
  std::shared_ptr<Sentinel> sentinel(new Sentinel{&first_destroyed});
  d.make_mapper = [&release, sentinel] {
    auto mapper = std::make_unique<Mapper>();
    mapper->impl().hooks.bundle_adjust = [&release, sentinel](Mapper::Impl&, int, int, bool, bool) {
      const auto end = steady_clock::now() + kDeadline;
      while (!release && steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return 0;
    };
    return mapper;
  };
  sentinel.reset();  // owned by the factory and the hooks it hands out
  run_to_second_view();
  ASSERT_TRUE(d.mapper && d.mapper->initializing());

  d.reset();
  step();
  EXPECT_STREQ(d.machine.current_name(), "idle");
  EXPECT_EQ(d.machine.suspended_count(), 0u);
  EXPECT_FALSE(d.mapper);
  d.make_mapper = [] { return exact_mapper(); };  // builds at once; the sentinel goes
  release = true;
  const auto end = steady_clock::now() + kDeadline;
  while (first_destroyed.load() == 0 && steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(first_destroyed.load(), 1);

  // A new start builds with a new mapper; the old one is not touched again.
  run_to_second_view();
  step_while("wait_for_mapper_initialization");
  EXPECT_STREQ(d.machine.current_name(), "validate_slam_map");
  EXPECT_TRUE(d.mapper->published_map());
  EXPECT_EQ(first_destroyed.load(), 1);
}

TEST_F(InitializationStatesTest, AStartRequestInIdleStartsTrackingFromTheNextFrame) {
  step();
  EXPECT_STREQ(d.machine.current_name(), "idle");
  const int resets = corner_tracker->resets;
  d.initialization_requested = true;
  step();
  EXPECT_STREQ(d.machine.current_name(), "track_initial_features");
  EXPECT_TRUE(d.map_expansion);
  EXPECT_GT(corner_tracker->resets, resets);
  // That frame is the first view.
  EXPECT_EQ(d.initializer.first_view_pyramid(), d.frame);
}

}  // namespace
}  // namespace slam
