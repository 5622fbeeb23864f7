#include "sdk/tracking/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/core/global_state.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/mapping/testing/mapper_fixtures.h"
#include "sdk/tracking/testing/planar_scene.h"
#include "sdk/vision/pyramid.h"

namespace slam {
namespace {

using testing::PlanarScene;
using testing::test_camera;

TooN::SE3<double> facing(double x, double y, double z) {
  return PlanarScene::facing_pose(TooN::makeVector(x, y, z));
}

// Compares camera centres, not raw translations: for a world-to-camera pose with rotation R and
// translation t the centre is -R⁻¹t, so identity rotation with t = (0, 0, 2) puts the centre at
// (0, 0, -2). The result is in map units.
double position_error(const TooN::SE3<double>& a, const TooN::SE3<double>& b) {
  const TooN::Vector<3> ca = -(a.get_rotation().inverse() * a.get_translation());
  const TooN::Vector<3> cb = -(b.get_rotation().inverse() * b.get_translation());
  return TooN::norm(ca - cb);
}

// A NaN or infinity anywhere in the pose shows up in at least one of the six components of its
// logarithm.
bool pose_finite(const TooN::SE3<double>& p) {
  const TooN::Vector<6> l = p.ln();
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(l[i])) return false;
  return true;
}

// A mapper stand-in that records what the tracker hands over.
class RecordingMapper : public TrackerMapperLink {
 public:
  // Handed to the tracker as it is, so a test can check that the tracker adopts this very object.
  std::shared_ptr<Map> published;
  KeyframeSettings settings;
  // A fixed queue size that no call here changes.
  std::size_t queue = 0;
  // False makes add_keyframe refuse, as the mapper does while mapping is disabled.
  bool accept = true;
  std::vector<TooN::SE3<double>> keyframes;
  std::vector<std::size_t> keyframe_measurement_counts;
  // Counts every statistics request, over all frames.
  int statistics = 0;
  std::vector<int> reported_ids;
  std::vector<int> removals;

  std::shared_ptr<Map> published_map() override { return published; }
  std::size_t keyframe_queue_size() override { return queue; }
  bool keyframe_queue_empty() override { return queue == 0; }
  KeyframeSettings keyframe_settings() override { return settings; }
  // Keeps only the key frame's pose and how many measurements came with it; the corner pairs and
  // the priority flag are ignored.
  bool add_keyframe(const KeyFrame& k, const std::vector<Measurement>& m,
                    const std::vector<CornerPair>&, bool) override {
    if (!accept) return false;
    keyframes.push_back(k.pose);
    keyframe_measurement_counts.push_back(m.size());
    return true;
  }
  void request_point_update(int, const TooN::Vector<3>&) override {}
  void request_point_statistics(int id, float, float, int, int) override {
    ++statistics;
    reported_ids.push_back(id);
  }
  void request_point_removal(int id) override { removals.push_back(id); }
};

class TrackerTest : public ::testing::Test {
 protected:
  // The SSD threshold is set before the scene and map exist, and it stays in the global config for
  // every test in the suite. The key frames form a 3 by 2 grid of poses, all at z = -2, all facing
  // the scene.
  static void SetUpTestSuite() {
    vision::global_config.set_string("slam.tracker.ssd_threshold", "32768");
    scene_ = new PlanarScene(17);
    std::vector<TooN::SE3<double>> poses;
    for (double x : {-0.3, 0.0, 0.3})
      for (double y : {-0.15, 0.15}) poses.push_back(facing(x, y, -2.0));
    // The built map is copied onto the heap so that map_copy can copy it again; TearDownTestSuite
    // deletes it.
    map_ = new Map(*scene_->build_map(poses, test_camera(), 1200, 3));
  }
  static void TearDownTestSuite() {
    delete scene_;
    delete map_;
  }

  // Copy-constructs a new map from the suite's map each time, so the map the tracker tracks and
  // learns on is never the shared one.
  std::shared_ptr<Map> map_copy() const { return std::make_shared<Map>(*map_); }

  // Renders the frame at the true pose and passes a fixed accelerometer reading of (0, -1, 0), no
  // gyroscope or user-acceleration or gravity vectors, and gyro-bias correction on. It runs
  // without a mapper unless one is given.
  TrackingResult track(Tracker& tracker, const TooN::SE3<double>& true_pose, double dt = 1.0 / 30,
                       TrackerMapperLink* mapper = nullptr) {
    return tracker.track(scene_->render_pyramid(true_pose, test_camera()),
                         TooN::makeVector(0.0, -1.0, 0.0), std::nullopt, std::nullopt, std::nullopt,
                         test_camera(), dt, true, mapper);
  }

  static PlanarScene* scene_;
  static Map* map_;
};

PlanarScene* TrackerTest::scene_ = nullptr;
Map* TrackerTest::map_ = nullptr;

// At s = 0 the rotation term is exp(0), so the start pose set below is the first true pose. Over
// 29 steps the camera moves from (-0.25, -0.1, -1.95) to (0.25, 0.1, -1.75), about 0.017 in x per
// frame, while turning by up to (0.05, -0.08, 0.03) rad.
TEST_F(TrackerTest, FollowsARenderedTrajectoryWithBoundedError) {
  Tracker tracker(map_copy());
  tracker.set_pose(map_->keyframes[0].id, facing(-0.25, -0.1, -1.95));
  for (int i = 0; i < 30; ++i) {
    const double s = i / 29.0;
    const TooN::SE3<double> truth =
        TooN::SE3<double>::exp(TooN::makeVector(0.0, 0.0, 0.0, 0.05 * s, -0.08 * s, 0.03 * s)) *
        facing(-0.25 + 0.5 * s, -0.1 + 0.2 * s, -1.95 + 0.2 * s);
    const TrackingResult r = track(tracker, truth);
    SCOPED_TRACE(i);
    EXPECT_TRUE(r.tracked);
    EXPECT_GT(r.num_inliers, 40);
    EXPECT_LT(position_error(tracker.pose(), truth), 0.01);
  }
  // Every one of the 30 frames must have counted as good.
  EXPECT_EQ(tracker.good_frame_count(), 30);
}

// A steady sideways move, 1 cm a frame.
TooN::SE3<double> steady_move(double t) {
  // Moves 0.01 in x per unit of t: t = 0 is at x = -0.2, and t = 9 is at x = -0.11.
  return facing(-0.2 + 0.01 * t, 0.0, -1.9);
}

TEST_F(TrackerTest, BadTimeStepsKeepThePoseFinite) {
  // Zero and negative steps fall below the clamp's lower end, 0.5 s lies above its upper end, and
  // NaN is no time at all. Eight good frames first build up a velocity for the bad step to act on.
  for (double bad_dt : {0.0, -0.01, 0.5, std::nan("")}) {
    SCOPED_TRACE(bad_dt);
    Tracker tracker(map_copy());
    tracker.set_pose(map_->keyframes[0].id, steady_move(0));
    for (int i = 1; i <= 8; ++i) track(tracker, steady_move(i));
    // The same time stamp again (or one from the past), then the motion goes on.
    track(tracker, steady_move(9), bad_dt);
    for (int i = 10; i <= 13; ++i) {
      const TrackingResult r = track(tracker, steady_move(i));
      ASSERT_TRUE(pose_finite(tracker.pose()));
      EXPECT_TRUE(r.tracked) << i;
      EXPECT_LT(position_error(tracker.pose(), steady_move(i)), 0.01) << i;
    }
  }
}

// The blank frame is a uniform grey of value 90, so the pyramid holds no texture and the search
// can find nothing.
TEST_F(TrackerTest, BlankFrameRetriesOnceAndTrackingRecovers) {
  Tracker tracker(map_copy());
  tracker.set_pose(map_->keyframes[0].id, steady_move(0));
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(track(tracker, steady_move(i)).tracked);
  auto blank = std::make_shared<SIFT::Pyramid>();
  vision::Image<unsigned char> grey(640, 480);
  std::fill(grey.data, grey.data + 640 * 480, 90);
  blank->set_image(grey);
  const TrackingResult failed =
      tracker.track(blank, TooN::makeVector(0.0, -1.0, 0.0), std::nullopt, std::nullopt,
                    std::nullopt, test_camera(), 1.0 / 30, true, nullptr);
  EXPECT_FALSE(failed.tracked);
  EXPECT_FALSE(tracker.is_tracking_good());
  EXPECT_EQ(failed.num_inliers, 0);
  // One failed frame sets the lost count to 1 and zeroes the good count.
  EXPECT_EQ(tracker.lost_frame_count(), 1);
  EXPECT_EQ(tracker.good_frame_count(), 0);
  // The retry found nothing either, so the pose is the motion model's prediction: ahead of
  // the last tracked pose, in the direction of the move.
  EXPECT_LT(position_error(tracker.pose(), steady_move(9)), 0.01);
  EXPECT_GT(position_error(tracker.pose(), steady_move(8)), 0.002);
  const TrackingResult recovered = track(tracker, steady_move(10));
  EXPECT_TRUE(recovered.tracked);
  // A single tracked frame brings the lost count back to 0.
  EXPECT_EQ(tracker.lost_frame_count(), 0);
  EXPECT_LT(position_error(tracker.pose(), steady_move(10)), 0.01);
}

// Offsets of ±15 pixels around pixel (300, 200) keep every new point inside a 30-pixel square. The
// points' overall count alone would be enough to track on, so the test isolates the area check.
TEST_F(TrackerTest, ClusteredPointsFailTheTrackedAreaTest) {
  // The map's points are replaced by 40 that appear within a 30-pixel square.
  auto map = map_copy();
  const TooN::SE3<double> pose = steady_move(0);
  for (MapPoint& p : map->points) p.deleted = true;
  std::mt19937 random(4);
  std::uniform_real_distribution<double> offset(-15, 15);
  const TooN::SE3<double> to_world = pose.inverse();
  for (int i = 0; i < 40; ++i) {
    // The pixel is unprojected to a camera ray and turned into world axes. Intersecting it with
    // the scene from the camera centre gives a distance t and a surface normal, and the point sits
    // at centre + t·ray.
    const TooN::Vector<3> ray =
        to_world.get_rotation() *
        test_camera().unproject(TooN::makeVector(300 + offset(random), 200 + offset(random)));
    double t;
    TooN::Vector<3> normal;
    ASSERT_TRUE(scene_->intersect(to_world.get_translation(), ray, t, normal));
    const int id = map->add_point(MapPoint(to_world.get_translation() + t * ray, normal));
    for (const KeyFrame& k : map->keyframes) testing::measure(*map, k.id, id, i % 2);
  }
  // Run once all the new measurements are in place, before any tracker sees the map.
  for (KeyFrame& k : map->keyframes) k.update_patch_warps();
  Tracker tracker(map);
  tracker.set_pose(map->keyframes[0].id, pose);
  ::testing::internal::CaptureStdout();
  const TrackingResult r = track(tracker, pose);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(r.tracked);
  EXPECT_NE(out.find("LOST DUE TO SMALL TRACKED AREA\n"), std::string::npos);
}

TEST_F(TrackerTest, WithoutClosestKeyFrameAFrameFailsAsAFailure) {
  Tracker tracker(map_copy());
  // Id -1 names no key frame, so the tracker starts with no closest key frame.
  tracker.set_pose(-1, steady_move(0));
  ::testing::internal::CaptureStdout();
  const TrackingResult r = track(tracker, steady_move(0));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(r.tracked);
  EXPECT_EQ(r.num_inliers, 0);
  // A frame lost this way is not counted as a frame, but it is counted as lost.
  EXPECT_EQ(tracker.frame_count(), 0);
  EXPECT_EQ(tracker.lost_frame_count(), 1);
  EXPECT_EQ(out, "New closest index: -1\nNew closest id: -1\n");
  // A pose from outside ends it.
  tracker.set_pose(map_->keyframes[0].id, steady_move(0));
  EXPECT_TRUE(track(tracker, steady_move(0)).tracked);
}

TEST_F(TrackerTest, RefusesMapsWithoutKeyFrames) {
  EXPECT_THROW(Tracker(std::make_shared<Map>()), std::invalid_argument);
  // Both an empty map and a null pointer are refused.
  EXPECT_THROW(Tracker(nullptr), std::invalid_argument);
  Tracker tracker(map_copy());
  EXPECT_THROW(tracker.set_map(std::make_shared<Map>()), std::invalid_argument);
  // A refused set_map leaves the tracker with the map it had before.
  EXPECT_NE(tracker.map(), nullptr);
}

TEST_F(TrackerTest, StartsAtTheSecondKeyFrameOrTheOnlyOne) {
  Tracker two(map_copy());
  EXPECT_EQ(two.closest_keyframe_id(), map_->keyframes[1].id);
  auto single = std::make_shared<Map>();
  single->add_keyframe(map_->keyframes[3]);
  Tracker one(single);
  EXPECT_EQ(one.closest_keyframe_id(), single->keyframes[0].id);
  // The start pose is the only key frame's pose itself: the log of their relative pose is below
  // 1e-12.
  const TooN::Vector<6> d = (one.pose() * map_->keyframes[3].pose.inverse()).ln();
  EXPECT_LT(TooN::norm(d), 1e-12);
  // Before any frame has been tracked, all four coverage gaps read 0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(one.coverage_gaps()[i], 0);
}

// With a blank frame nothing is found, so the pose after it is the motion model's prediction:
// it shows what velocity the tracker carried into the frame.
TooN::SE3<double> predicted_after_blank(Tracker& tracker) {
  auto blank = std::make_shared<SIFT::Pyramid>();
  vision::Image<unsigned char> grey(640, 480);
  std::fill(grey.data, grey.data + 640 * 480, 90);
  blank->set_image(grey);
  // The result is ignored. The call leaves the tracker lost, so the helper is only used as the
  // last step before a check.
  tracker.track(blank, TooN::makeVector(0.0, -1.0, 0.0), std::nullopt, std::nullopt, std::nullopt,
                test_camera(), 1.0 / 30, true, nullptr);
  return tracker.pose();
}

TEST_F(TrackerTest, AnotherMapDropsTheMotionLearntOnTheOldOne) {
  for (bool other_map : {false, true}) {
    SCOPED_TRACE(other_map);
    Tracker tracker(map_copy());
    tracker.set_pose(map_->keyframes[0].id, steady_move(0));
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(track(tracker, steady_move(i)).tracked);
    const TooN::SE3<double> last = tracker.pose();
    auto next = map_copy();
    // Shifting the id makes the copy count as another map rather than a newer snapshot of the same
    // one.
    if (other_map) next->id += 1000;
    tracker.set_map(next);
    const double moved = position_error(predicted_after_blank(tracker), last);
    // Another map drops the velocity, so the prediction stays on the last pose. A snapshot of the
    // same map keeps the velocity of about 0.01 per frame, so the prediction moves more than
    // 0.005.
    if (other_map)
      EXPECT_LT(moved, 1e-9);
    else
      EXPECT_GT(moved, 0.005);
  }
}

// Everything of a snapshot that the tracker could be tempted to write while it tracks.
std::vector<double> tracked_fields(const Map& map) {
  // The fields are flattened in container order, so a change in the points' or measurements' count
  // or order shows up as well as a changed value. A normal is folded into x + 2y, and 9 stands for
  // a point with no normal.
  std::vector<double> fields;
  for (const MapPoint& p : map.points) {
    fields.insert(fields.end(),
                  {double(p.candidate_frame), double(p.searched), double(p.texture_rejected),
                   double(p.last_x), double(p.last_y), double(p.last_level), double(p.last_frame),
                   double(p.deleted), p.normal ? (*p.normal)[0] + 2 * (*p.normal)[1] : 9.0});
  }
  for (const KeyFrame& k : map.keyframes) {
    for (const Measurement& m : k.measurements) {
      fields.insert(fields.end(),
                    {double(m.warp_right[0]), double(m.warp_right[1]), double(m.warp_down[0]),
                     double(m.warp_down[1]), double(m.flags)});
    }
  }
  return fields;
}

TEST_F(TrackerTest, PublishedSnapshotsReplaceTheMapAndKeyFramesReachTheMapper) {
  RecordingMapper mapper;
  Tracker tracker(map_copy());
  tracker.set_pose(map_->keyframes[0].id, steady_move(0));
  mapper.published = map_copy();
  const std::vector<double> published_fields = tracked_fields(*mapper.published);
  for (int i = 1; i <= 40; ++i) {
    // Each frame steps 2 units of t, which is 0.02 in x, so over 40 frames the camera moves 0.8.
    track(tracker, steady_move(2 * i), 1.0 / 30, &mapper);
    // The tracker takes the snapshot itself, with no copy on the frame thread, and keeps what
    // it learns of points apart: a published snapshot is never written again.
    EXPECT_EQ(tracker.map(), mapper.published);
  }
  EXPECT_EQ(tracked_fields(*mapper.published), published_fields);
  // Over 40 frames of a map with hundreds of visible points, more than 1000 statistics requests
  // must arrive.
  EXPECT_GT(mapper.statistics, 1000);
  // Ten good frames and twenty frames' pause first, then the camera has moved enough.
  ASSERT_FALSE(mapper.keyframes.empty());
  EXPECT_GT(mapper.keyframe_measurement_counts[0], 50u);
  const int reason = tracker.last_keyframe_reason();
  EXPECT_GE(reason, 1);
  EXPECT_LE(reason, 12);
  // In tracker mode nothing more is handed over, however far the camera goes.
  const std::size_t before = mapper.keyframes.size();
  // Mode 1 is tracker mode, in which the map is not extended.
  mapper.settings.mode = 1;
  for (int i = 41; i <= 70; ++i) track(tracker, steady_move(2 * i), 1.0 / 30, &mapper);
  EXPECT_EQ(mapper.keyframes.size(), before);
  EXPECT_EQ(tracker.last_keyframe_reason(), 0);
}

// The mapper may give the id of an erased point to a new point: what the tracker learnt of
// the old point (its matches and outliers, which decide on removal) must not carry over.
TEST_F(TrackerTest, ASnapshotWithoutAPointDropsTheTrackersRecordOfIt) {
  RecordingMapper mapper;
  Tracker tracker(map_copy());
  tracker.set_pose(map_->keyframes[0].id, steady_move(0));
  int frame = 0;
  // The frame counter is shared across calls, so each new snapshot continues the same steady
  // motion instead of starting it over.
  const auto track_with = [&](const std::shared_ptr<Map>& snapshot, int frames) {
    mapper.published = snapshot;
    for (int i = 0; i < frames; ++i) {
      ++frame;
      EXPECT_TRUE(track(tracker, steady_move(2 * frame), 1.0 / 30, &mapper).tracked) << frame;
    }
  };
  track_with(map_copy(), 6);
  std::vector<int> seen;
  for (const MapPoint& p : map_->points) {
    // Only points matched in at least 4 of the first 6 frames are kept, so that each has a
    // non-zero record to lose.
    if (tracker.point_match_count(p.id) >= 4) seen.push_back(p.id);
  }
  ASSERT_GE(seen.size(), 20u);
  std::shared_ptr<Map> erased = map_copy();
  // Every second point of that list is erased from the next snapshot; the points in between stay.
  for (std::size_t i = 0; i < seen.size(); i += 2) erased->point_by_id(seen[i])->force_delete();
  erased->remove_deleted_points();
  track_with(erased, 1);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Points erased from the snapshot must report 0 matches, and points still present must keep a
    // non-zero count.
    EXPECT_EQ(tracker.point_match_count(seen[i]) == 0, i % 2 == 0) << seen[i];
  }
  track_with(map_copy(), 1);  // the erased ids name points again, met afresh
  for (std::size_t i = 0; i < seen.size(); i += 2) {
    EXPECT_LE(tracker.point_match_count(seen[i]), 1) << seen[i];
  }
}

TEST_F(TrackerTest, ForcedKeyFrameSwitchIsClearedAfterTheFrame) {
  RecordingMapper mapper;
  mapper.published = map_copy();
  Tracker tracker(map_copy());
  tracker.set_pose(map_->keyframes[0].id, steady_move(0));
  // The global flag forces a key frame on this frame, even though the camera has not moved.
  GlobalState::set(GlobalState::kForceKeyframe, true);
  const TrackingResult r = track(tracker, steady_move(0), 1.0 / 30, &mapper);
  EXPECT_TRUE(r.keyframe_added);
  // 7 is the reason code for a forced key frame, and the flag is cleared once the frame is done.
  EXPECT_EQ(tracker.last_keyframe_reason(), 7);
  EXPECT_FALSE(GlobalState::get(GlobalState::kForceKeyframe));
  // A refused key frame is not counted as added.
  mapper.accept = false;
  // The flag is set again, because the frame before cleared it.
  GlobalState::set(GlobalState::kForceKeyframe, true);
  EXPECT_FALSE(track(tracker, steady_move(0), 1.0 / 30, &mapper).keyframe_added);
}

TEST_F(TrackerTest, CovisibleCandidatesAndSmallBudgetsSearchNoPointTwice) {
  // One budget is large and one very small, both with the new tracking strategy turned on.
  for (const char* budget : {"312", "5"}) {
    SCOPED_TRACE(budget);
    testing::ScopedGlobalConfig restore;
    vision::global_config.set_string("slam.new_tracking_strategy", "1");
    vision::global_config.set_string("slam.tracker.max_pvs_size", budget);
    // Removing points moves the last ones into their places, so index order is no longer id
    // order, which the covisible list is sorted by.
    auto map = map_copy();
    // Every tenth point is deleted and then removed, which moves other points into the freed
    // slots.
    for (std::size_t i = 0; i < map->points.size(); i += 10) map->points[i].deleted = true;
    map->remove_deleted_points();
    RecordingMapper mapper;
    mapper.published = map;
    // Tracker mode, so no key frames are queued to disturb the search counts.
    mapper.settings.mode = 1;
    Tracker tracker(map);
    tracker.set_pose(map_->keyframes[0].id, steady_move(0));
    for (int i = 1; i <= 10; ++i) {
      // The ids are cleared before each frame, so the checks below look at one frame's reports
      // only.
      mapper.reported_ids.clear();
      track(tracker, steady_move(i), 1.0 / 30, &mapper);
      if (std::string(budget) == "312") {
        // One search pass per tracked frame: every point reported once.
        std::set<int> seen;
        for (int id : mapper.reported_ids) EXPECT_TRUE(seen.insert(id).second) << id;
      } else {
        // A budget below the priority list adds nothing; a failed frame's retry searches again.
        EXPECT_LE(mapper.reported_ids.size(), 3u * 5u);
      }
    }
    if (std::string(budget) == "312") {
      // The large budget must also keep all 10 frames tracked.
      EXPECT_EQ(tracker.good_frame_count(), 10);
    }
  }
}

}  // namespace
}  // namespace slam
