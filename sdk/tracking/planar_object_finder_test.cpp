// test-labels: threads
#include "sdk/tracking/planar_object_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sdk/core/config_store.h"
#include "sdk/tracking/image_model.h"
#include "sdk/tracking/testing/descriptor_file_writer.h"
#include "sdk/tracking/testing/target_scene.h"

namespace slam {
namespace {

using namespace std::chrono_literals;

// Builds a synthetic target from the size, seed and feature cap, serialises it with
// write_descriptor_file, and returns the bytes as a string so each test can feed them to
// add_target through a stream.
std::string descriptor_bytes(int w, int h, std::uint32_t seed, int features = 400) {
  const auto file = testing::make_target_file(w, h, seed, features);
  const auto bytes = testing::write_descriptor_file(file);
  return std::string(bytes.begin(), bytes.end());
}

// A fresh stream is made on every call, so the same bytes can register a target more than once.
void add(PlanarObjectFinder& finder, const std::string& id, const std::string& bytes) {
  std::istringstream in(bytes);
  finder.add_target(id, in);
}

vision::CameraModel camera_640() {
  return vision::CameraModel(640, 480, 1.0, 1.33, 0.5, 0.5, 0);
}

// Runs one pass on the frame and returns its detections (failing after a deadline).
std::vector<PlanarObjectFinder::Detection> one_pass(PlanarObjectFinder& finder,
                                                    const std::shared_ptr<SIFT::Pyramid>& frame,
                                                    bool moving = false) {
  // Drains any earlier result first, so the detections read after the wait come from this pass
  // only.
  finder.take_detections();
  finder.scan(frame, camera_640(), moving);
  // If the pass has not ended within 20 seconds, the failure is recorded and the detections are
  // still read.
  EXPECT_TRUE(finder.wait_until_idle(20s));
  auto d = finder.take_detections();
  // An empty optional (no pass reported) is treated like a pass with no detections.
  return d ? *d : std::vector<PlanarObjectFinder::Detection>{};
}

TEST(PlanarObjectFinderTest, RegistersTargetsInactiveAndActsOnTheFirstOfAnId) {
  PlanarObjectFinder finder;
  const std::string bytes = descriptor_bytes(96, 64, 1, 40);
  add(finder, "a", bytes);
  // Registering an id twice is accepted; the later checks show that activation and lookup act on
  // the first entry and that removal drops both.
  add(finder, "a", bytes);
  EXPECT_FALSE(finder.is_target_active("a"));
  finder.activate_target("a");
  EXPECT_TRUE(finder.is_target_active("a"));
  // Activating an unknown id is ignored rather than thrown on.
  finder.activate_target("unknown");
  EXPECT_FALSE(finder.is_target_active("unknown"));
  EXPECT_EQ(finder.get_target("a")->levels[0].view.width, 96);
  finder.remove_target("a");  // both
  EXPECT_THROW(finder.get_target("a"), std::invalid_argument);
  try {
    finder.get_target("missing");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid target_id");
  }
  std::istringstream bad("not a descriptor file");
  // A stream that does not parse makes add_target throw, and the next check shows that no target
  // is left under that id.
  EXPECT_THROW(finder.add_target("b", bad), std::exception);
  EXPECT_THROW(finder.get_target("b"), std::invalid_argument);
}

TEST(PlanarObjectFinderTest, FindsRenderedTargetsUnderKnownHomographies) {
  PlanarObjectFinder finder;
  add(finder, "first", descriptor_bytes(320, 240, 11));
  add(finder, "second", descriptor_bytes(240, 180, 12));
  add(finder, "idle", descriptor_bytes(160, 120, 13));
  finder.activate_target("first");
  finder.activate_target("second");
  // Nothing has run yet: no pass to report.
  EXPECT_FALSE(finder.take_detections().has_value());

  testing::TargetScene scene(640, 480, 5);
  const TooN::Matrix<3> h1 = testing::similarity(0.8, 0.1, 30, 40);
  const TooN::Matrix<3> h2 = testing::similarity(0.9, -0.15, 360, 250);
  scene.place(testing::target_picture(320, 240, 11), 320, 240, h1);
  scene.place(testing::target_picture(240, 180, 12), 240, 180, h2);
  const auto detections = one_pass(finder, scene.pyramid());
  // Exactly the two active targets placed in the scene are reported; the inactive "idle" target is
  // not.
  ASSERT_EQ(detections.size(), 2u);
  for (const auto& d : detections) {
    SCOPED_TRACE(d.target_id);
    EXPECT_GE(d.inliers, 15);
    const auto& h = d.target_id == "first" ? h1 : h2;
    // The corner error between the found and true homographies, over the target's size, must stay
    // under 3.
    EXPECT_LT(testing::corner_error(d.homography, h, d.target_size), 3.0);
    // Homographies come back scaled so that the bottom-right entry is 1.
    EXPECT_DOUBLE_EQ(d.homography(2, 2), 1.0);
    // The detection carries the same pyramid pointer that get_target returns.
    EXPECT_EQ(d.target_pyramid, finder.get_target(d.target_id));
  }
  // A frame without the targets: a finished pass with nothing found.
  testing::TargetScene empty(640, 480, 6);
  EXPECT_TRUE(one_pass(finder, empty.pyramid()).empty());
}

TEST(PlanarObjectFinderTest, CyclesStrategiesAndGivesUp) {
  // Five strategies are configured: two non-empty ones and three empty ones. Two of the five are
  // marked as fast.
  vision::global_config.set_string(
      "slam.planar_object_finder.search_strategies",
      vision::format_string_list({"[a]\nx=1", "[a]\nx=2", "", "", ""}));
  vision::global_config.set_values("slam.planar_object_finder.num_fast_strategies", {"2"});
  PlanarObjectFinder finder;
  add(finder, "t", descriptor_bytes(96, 64, 1, 20));
  finder.activate_target("t");
  // -2 marks that no pass has run yet.
  EXPECT_EQ(finder.pass_state(), -2);
  testing::TargetScene scene(160, 120, 2);
  // Still: strategies 1, 2, 3, 4, 0, 1, ...; the cycle counts each use of the last one.
  for (int pass = 1; pass <= 40; ++pass) {
    one_pass(finder, scene.pyramid());
    // Worked numbers: pass 4 is the first use of strategy 4, so (4+1)/5 = 1; pass 39 gives 8
    // cycles, so the state becomes -1 (given up) and stays there through pass 40.
    const int cycles = (pass + 1) / 5;
    EXPECT_EQ(finder.pass_state(), cycles >= 8 ? -1 : cycles) << pass;
  }
  // A pass with the moving flag set resets the state to 0.
  one_pass(finder, scene.pyramid(), true);
  EXPECT_EQ(finder.pass_state(), 0);

  // With five strategies configured, the constructor rejects both 0 and 6 fast strategies.
  vision::global_config.set_values("slam.planar_object_finder.num_fast_strategies", {"0"});
  EXPECT_THROW(PlanarObjectFinder(), std::invalid_argument);
  vision::global_config.set_values("slam.planar_object_finder.num_fast_strategies", {"6"});
  EXPECT_THROW(PlanarObjectFinder(), std::invalid_argument);
  // Leaves the global settings at one fast strategy and an empty strategy list for whatever runs
  // next in the process.
  vision::global_config.set_values("slam.planar_object_finder.num_fast_strategies", {"1"});
  vision::global_config.set_values("slam.planar_object_finder.search_strategies", {""});
}

TEST(PlanarObjectFinderTest, DestroyingDuringAPassWaitsForItSafely) {
  const std::string bytes = descriptor_bytes(320, 240, 11);
  testing::TargetScene scene(640, 480, 5);
  scene.place(testing::target_picture(320, 240, 11), 320, 240,
              testing::similarity(0.8, 0.1, 30, 40));
  // The loop runs on another thread, so a hang shows up as the 60-second timeout instead of
  // blocking the test.
  auto done = std::async(std::launch::async, [&] {
    for (int i = 0; i < 5; ++i) {
      PlanarObjectFinder finder;
      add(finder, "t", bytes);
      finder.activate_target("t");
      finder.scan(scene.pyramid(), camera_640(), false);
      // The sleeps grow (0, 3, 6, 9, 12 ms), so each finder is destroyed at a different point of
      // its pass; destruction has to wait for that pass to end.
      std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
    }
  });
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace slam
