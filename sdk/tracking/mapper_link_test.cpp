// test-labels: threads
#include "sdk/tracking/mapper_link.h"

#include <gtest/gtest.h>

#include <chrono>

#include "sdk/core/global_state.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/mapper_fixtures.h"
#include "sdk/tracking/testing/planar_scene.h"
#include "sdk/tracking/tracker.h"
#include "sdk/vision/pyramid.h"

namespace slam {
namespace {

TEST(MapperLink, TrackerFollowsTheMappersSnapshotsAndSwitch30RefusesKeyFrames) {
  // Restores the global config when the test ends, so the raised SSD threshold does not leak into
  // other tests.
  testing::ScopedGlobalConfig restore;
  vision::global_config.set_string("slam.tracker.ssd_threshold", "32768");
  const testing::PlanarScene scene(17);
  const vision::CameraModel camera = testing::test_camera();
  const TooN::SE3<double> pose =
      testing::PlanarScene::facing_pose(TooN::makeVector(0.0, 0.0, -2.0));
  // Two key frames 0.2 apart, the second at the pose the tracker will start from.
  std::shared_ptr<Map> map = scene.build_map(
      {testing::PlanarScene::facing_pose(TooN::makeVector(-0.2, 0.0, -2.0)), pose}, camera, 300, 5);
  Mapper mapper;
  mapper.set_map(map, false, true);
  MapperLink link(mapper);
  // The mapper publishes its map on its own thread, so the test polls for up to ten seconds.
  ASSERT_TRUE(testing::eventually(std::chrono::seconds(10),
                                  [&] { return link.published_map() != nullptr; }));
  const KeyframeSettings settings = link.keyframe_settings();
  EXPECT_EQ(settings.max_keyframe_queue_size, mapper.max_keyframe_queue_size());
  EXPECT_EQ(settings.mode, mapper.applied_mode());

  // The tracker starts on its own copy, which keeps the mapper map's id.
  Tracker tracker(std::make_shared<Map>(*map));
  tracker.set_pose(map->keyframes[1].id, pose);
  const auto frame = scene.render_pyramid(pose, camera);
  const TrackingResult r = tracker.track(frame, TooN::makeVector(0.0, -1.0, 0.0), std::nullopt,
                                         std::nullopt, std::nullopt, camera, 1.0 / 30, true, &link);
  EXPECT_TRUE(r.tracked);
  // Passing the link to track lets the tracker follow the mapper's published snapshot.
  EXPECT_EQ(tracker.map()->id, map->id);

  const KeyFrame keyframe(pose, camera, frame, false, TooN::makeVector(0.0, -9.81, 0.0), 0.0);
  {
    // The switch is on only inside this block.
    ScopedSwitch off(GlobalState::kMappingDisabled, true);
    EXPECT_FALSE(link.add_keyframe(keyframe, {}, {}, false));
    EXPECT_TRUE(link.keyframe_queue_empty());
  }
  // Once the switch is off, the same key frame is accepted.
  EXPECT_TRUE(link.add_keyframe(keyframe, {}, {}, false));
  mapper.stop();
  // Stop and then join within twenty seconds, so a mapper thread that hangs fails the test instead
  // of blocking it.
  EXPECT_TRUE(testing::finishes_within(
      std::chrono::seconds(20), [&] { mapper.join(); }, [] {}));
}

}  // namespace
}  // namespace slam
