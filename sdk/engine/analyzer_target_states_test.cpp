// test-labels: threads
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "sdk/core/config_store.h"
#include "sdk/core/testing/temp_directory.h"
#include "sdk/engine/video_frame_analyzer_impl.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/mapper.h"
#include "sdk/tracking/image_model.h"
#include "sdk/tracking/testing/target_scene.h"

namespace slam {
namespace {

using Impl = VideoFrameAnalyzer::Impl;
using namespace std::chrono_literals;

// Only the width is set and the height is left at 0. The first test reads this width back as the
// depth of the target's planar map points.
VideoFrameAnalyzer::TargetInfo info(double width) {
  VideoFrameAnalyzer::TargetInfo i;
  i.width = width;
  i.height = 0;
  return i;
}

// Generates a w by h target from seed with the given feature count and saves it as a descriptor
// file at path. It is used for files in both the temp directory and the working directory.
void write_file(const std::string& path, int w, int h, std::uint32_t seed, int features = 400) {
  testing::save_descriptor_file(testing::make_target_file(w, h, seed, features), path);
}

// Each test gets a fresh temp directory and a fresh Impl. The constructor reloads the built-in
// profile into the global config and sets a 640x480 camera, matching the size of the synthetic
// scenes.
class TargetStates : public ::testing::Test {
 protected:
  TargetStates() {
    vision::global_config.load_builtin_profile("Vexel");
    // Focal length 500 in both axes, with the principal point at the centre of the 640x480 pixel
    // grid.
    d.camera = vision::CameraModel::from_intrinsics(640, 480, 500, 500, 319.5, 239.5, 0);
  }
  // The defaults (320x240, seed 11) are the size and seed that the scene test passes to
  // target_picture, so the picture placed in the scene is the registered target.
  std::string file(const std::string& name, int w = 320, int h = 240, std::uint32_t seed = 11,
                   int features = 400) {
    const std::string path = dir.file(name);
    write_file(path, w, h, seed, features);
    return path;
  }
  // One scan per frame until the finder reports; the scanner is waited for with a deadline.
  void scan_until_reported(const std::shared_ptr<SIFT::Pyramid>& frame) {
    // At most four scans, so a target that is never found cannot loop forever; the caller checks
    // the state afterwards. A failed ASSERT only returns from this helper.
    for (int i = 0; i < 4 && d.machine.is_current("scan_for_targets"); ++i) {
      d.frame = frame;
      d.scan_for_targets();
      // The finder may not exist yet, so it is waited on only when present.
      if (d.object_finder) {
        ASSERT_TRUE(d.object_finder->wait_until_idle(30s));
      }
    }
  }

  // dir is declared before d, so d is destroyed first, while the target files still exist.
  util::testing::TempDirectory dir;
  Impl d;
};

TEST_F(TargetStates, OpensPathsAsGivenAndIgnoresARepeatedId) {
  const std::string absolute = file("poster.dat");
  d.add_target("a", absolute, info(0.2));
  EXPECT_EQ(d.target_ids, std::vector<std::string>{"a"});
  // Relative paths are the caller's, against the working directory: never a shared folder.
  const std::string relative = "analyzer_target_states_test_poster.dat";
  // This file sits in the working directory and is removed right after registration. The checks
  // that follow depend on add_target having read it already.
  write_file(relative, 96, 64, 3, 40);
  d.add_target("b", relative, info(0.1));
  std::remove(relative.c_str());
  EXPECT_EQ(d.target_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_THROW(d.add_target("c", "no-such-poster.dat", info(0.1)), std::runtime_error);
  // The repeated id is ignored before its path is opened; a missing file would otherwise throw, as
  // the previous line shows.
  d.add_target("a", "/nonexistent", info(0.3));  // already registered: nothing happens
  EXPECT_EQ(d.targets.at("a").width, 0.2);
  // The planar map was built at registration, at its physical size.
  const auto map = d.planar_maps->map_for_target(d.object_finder->get_target("a"), 5, 5);
  // A depth of 0.2 is the first registration's width, not the 0.3 from the ignored repeat.
  EXPECT_NEAR(map->points.front().position[2], 0.2, 1e-12);
}

TEST_F(TargetStates, RoundRobinActivatesOnlyRequestedTargetsWithinTheLimit) {
  const std::string path = file("small.dat", 96, 64, 3, 30);
  for (int i = 0; i < 8; ++i) d.add_target("t" + std::to_string(i), path, info(0.1));
  // Seven of the eight targets are requested; t7 is registered but never activated.
  for (int i = 0; i < 7; ++i) d.activate_target("t" + std::to_string(i));  // t7 never
  // Rotation starts at index 2, with t2 as the last tracked target.
  d.last_target_id = "t2";
  d.next_target = 2;
  // Caps the active set at five per frame.
  vision::global_config.set_string("slam.planar_object_finder.track_per_frame", "5");
  d.rotate_active_targets();
  std::vector<std::string> active;
  for (int i = 0; i < 8; ++i)
    if (d.object_finder->is_target_active("t" + std::to_string(i)))
      active.push_back("t" + std::to_string(i));
  // From index 2 with a limit of 5, the five requested targets t2 to t6 are active, and t0 and t1
  // are left out this round.
  EXPECT_EQ(active, (std::vector<std::string>{"t2", "t3", "t4", "t5", "t6"}));

  // A removed target is forgotten as the last tracked one too.
  d.remove_target("t2");
  // Removing the last tracked target clears last_target_id as well as deactivating it.
  EXPECT_TRUE(d.last_target_id.empty());
  EXPECT_FALSE(d.object_finder->is_target_active("t2"));
  // A later rotation neither brings back the removed t2 nor activates the never-requested t7.
  d.rotate_active_targets();
  EXPECT_FALSE(d.object_finder->is_target_active("t2"));
  EXPECT_FALSE(d.object_finder->is_target_active("t7"));
}

TEST_F(TargetStates, AFoundTargetIsTrackedOnItsPlanarMap) {
  d.add_target("poster", file("poster.dat"), info(0.32));
  d.activate_target("poster");
  // A leftover mapper on an unrelated map must not survive into the target's tracking.
  d.mapper = std::make_unique<Mapper>();
  // A leftover mapper on an empty map; the test later expects tracking the target to have dropped
  // it.
  d.mapper->set_map(std::make_shared<Map>(), false, true);
  testing::TargetScene scene(640, 480, 5);
  const TooN::Matrix<3> h = testing::similarity(1.1, 0.05, 140, 90);
  scene.place(testing::target_picture(320, 240, 11), 320, 240, h);
  d.machine.transition_to("scan_for_targets");

  // Too small for a required visible area of 90%: scanning goes on.
  vision::global_config.set_string("slam.relocalizer.required_area", "0.9");
  // With the global required_area at 0.9, the placed picture is not accepted, so the machine must
  // stay in scan_for_targets.
  scan_until_reported(scene.pyramid());
  EXPECT_TRUE(d.machine.is_current("scan_for_targets"));
  // Setting required_area back to 0 accepts any visible area. This is a global setting, so it
  // stays as set for later code.
  vision::global_config.set_string("slam.relocalizer.required_area", "0");

  scan_until_reported(scene.pyramid());
  ASSERT_TRUE(d.machine.is_current("track_planar_object"));
  EXPECT_EQ(d.last_target_id, "poster");
  // The test expects state code 7 while in track_planar_object.
  EXPECT_EQ(d.state_code(), 7);
  EXPECT_FALSE(d.mapper);
  ASSERT_TRUE(d.tracker);
  // The tracked pose puts the picture's corners where the homography does.
  const auto map = d.tracker->map();
  const auto virtual_camera =
      d.planar_maps->camera_for_target(d.object_finder->get_target("poster"));
  // z0 is the depth of the planar map's points, used to lift target pixels onto the plane.
  const double z0 = map->points.front().position[2];
  // The two opposite corners of the 320x240 picture.
  for (const auto& corner : {TooN::makeVector(0.0, 0.0), TooN::makeVector(320.0, 240.0)}) {
    // The corner's ray through the target's virtual camera, scaled by z0, gives the corner's point
    // on the plane.
    const TooN::Vector<3> on_plane = virtual_camera.unproject(corner) * z0;
    const TooN::Vector<2> seen = d.camera.project(d.tracker->pose() * on_plane);
    // The homography applied to the corner in homogeneous form; dividing by the third component
    // gives the expected pixel, within 3 pixels.
    const TooN::Vector<3> expected = h * TooN::makeVector(corner[0], corner[1], 1.0);
    EXPECT_NEAR(seen[0], expected[0] / expected[2], 3.0);
    EXPECT_NEAR(seen[1], expected[1] / expected[2], 3.0);
  }
}

TEST_F(TargetStates, TwentyFailuresGoBackToScanningAndExpansionHandsOver) {
  d.add_target("poster", file("poster.dat"), info(0.32));
  auto map = d.planar_maps->map_for_target(d.object_finder->get_target("poster"), 0.32, 0);
  // An allocated but empty 640x480 pyramid, so tracking has nothing to match.
  auto blank = std::make_shared<SIFT::Pyramid>();
  blank->allocate_levels(640, 480);
  d.frame = blank;
  d.tracker = std::make_unique<Tracker>(map);
  // The pose starts at identity on the map's first key frame.
  d.tracker->reset_pose(map->keyframes.front().id, TooN::SE3<double>());
  d.track();  // a blank frame: tracking fails
  ASSERT_FALSE(d.tracker->is_tracking_good());
  d.machine.transition_to("track_planar_object");
  // After the i-th update, failure_count equals i and the state holds for updates 1 to 19; the
  // twentieth update returns to scanning.
  for (int i = 1; i < 20; ++i) {
    d.update_track_planar_object();
    ASSERT_TRUE(d.machine.is_current("track_planar_object")) << i;
    ASSERT_TRUE(d.tracker);
    EXPECT_EQ(d.failure_count, i);
  }
  d.update_track_planar_object();
  EXPECT_TRUE(d.machine.is_current("scan_for_targets"));

  // Map expansion with a mapper on the target's map makes the next update hand over to
  // track_slam_map in normal mapper mode.
  d.machine.transition_to("track_planar_object");
  d.mapper = std::make_unique<Mapper>();
  d.mapper->set_map(map, false, true);
  d.map_expansion = true;
  d.update_track_planar_object();
  EXPECT_TRUE(d.machine.is_current("track_slam_map"));
  ASSERT_TRUE(d.mapper);
  EXPECT_EQ(d.mapper->requested_mode(), kMapperModeNormal);
  d.retire_mapper();
}

}  // namespace
}  // namespace slam
