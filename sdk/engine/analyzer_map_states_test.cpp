// test-labels: threads
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/core/media_time.h"
#include "sdk/engine/video_frame_analyzer_impl.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/mapping/testing/floor_scene.h"
#include "sdk/mapping/testing/map_builder.h"

namespace slam {
namespace {

using Impl = VideoFrameAnalyzer::Impl;

TEST(MapTrackingStateTest, FailureCountLeaksAndRelocalisesFromTheFifthFailure) {
  const struct {
    int start;
    std::vector<bool> good;
    std::vector<int> counts;
  } cases[] = {
      {0, {false, false, false, false, false}, {1, 2, 3, 4, 5}},
      {0, {false, false, false, true, false, false, false}, {1, 2, 3, 2, 3, 4, 5}},
      {0, {true, true}, {0, 0}},
      {2, {false, false, false}, {3, 4, 5}},  // after a descriptor match
      {9, {false, false, true}, {10, 10, 9}},
      {11, {false}, {10}},  // handed over from the planar states
      {11, {true}, {10}},
  };
  for (const auto& c : cases) {
    int count = c.start;
    for (std::size_t i = 0; i < c.good.size(); ++i) {
      count = Impl::next_failure_count(count, c.good[i]);
      EXPECT_EQ(count, c.counts[i]) << "from " << c.start << ", frame " << i;
    }
  }
}

TEST(MapTrackingStateTest, TemplateWarpStartsFromTheGravityAngle) {
  const struct {
    TooN::Vector<3> frame, keyframe;
    double angle;
  } cases[] = {
      {TooN::makeVector(0.0, 1.0, 0.0), TooN::makeVector(1.0, 0.0, 0.0), M_PI / 2},
      {TooN::makeVector(0.0, 9.8, 0.3), TooN::makeVector(0.0, 2.0, -1.0), 0},
      {TooN::makeVector(0.0, 1.0, 0.0), TooN::makeVector(0.0, -1.0, 0.0), -M_PI},
  };
  for (const auto& c : cases) {
    const TooN::Matrix<2> r = Impl::template_start_rotation(c.frame, c.keyframe);
    EXPECT_NEAR(r(0, 0), std::cos(c.angle), 1e-12);
    EXPECT_NEAR(r(1, 0), std::sin(c.angle), 1e-12);
    EXPECT_NEAR(r(0, 1), -std::sin(c.angle), 1e-12);
  }
}

// A camera 1.2 m above the floor at (x, z), looking at the floor 1 m further on.
TooN::SE3<double> view_at(double x, double z = -1) {
  return testing::look_at(TooN::makeVector(x, 1.2, z), TooN::makeVector(x, 0.0, z + 1.0));
}

double position_error(const TooN::SE3<double>& a, const TooN::SE3<double>& b) {
  return TooN::norm(a.inverse().get_translation() - b.inverse().get_translation());
}

// An analyzer tracking a map of the synthetic floor: key frames every 0.2 m along x.
class TrackSlamMap : public ::testing::Test {
 protected:
  TrackSlamMap() : scene(7), map(std::make_shared<Map>()) {
    for (double x = -0.4; x <= 0.4 + 1e-9; x += 0.2) {
      const int id = scene.add_keyframe(*map, view_at(x), testing::test_camera(), 150);
      map->relocalizer->add_keyframe(*map, id);
    }
    d.tracker = std::make_unique<Tracker>(map);
    d.camera = testing::test_camera();
    d.random = [this] {
      ++draws;
      return draw;
    };
  }

  // Each call a fresh pyramid of the same picture, as from a camera that sees it again.
  void show(const TooN::SE3<double>& pose) {
    if (!picture || TooN::norm(pose.ln() - shown.ln()) > 0) {
      picture = scene.render(pose, testing::test_camera());
      shown = pose;
    }
    d.frame = std::make_shared<SIFT::Pyramid>();
    d.frame->allocate_levels(640, 480);
    d.frame->set_image(picture->levels[0].image);
    // The accelerometer reads gravity: world -y in the camera frame.
    d.accelerometer = pose.get_rotation() * TooN::makeVector(0.0, -1.0, 0.0);
  }

  testing::FloorScene scene;
  std::shared_ptr<Map> map;
  Impl d;
  int draws = 0;
  int draw = 1;  // not a multiple of 5: the descriptor search
  std::shared_ptr<SIFT::Pyramid> picture;
  TooN::SE3<double> shown;
};

TEST_F(TrackSlamMap, FourFailedFramesDoNotRelocaliseTheFifthDoes) {
  // A blank frame fails with any tracker.
  d.frame = std::make_shared<SIFT::Pyramid>();
  d.frame->allocate_levels(640, 480);
  for (int i = 0; i < 4; ++i) d.update_track_slam_map();
  EXPECT_EQ(d.failure_count, 4);
  EXPECT_EQ(draws, 0);
  d.update_track_slam_map();
  EXPECT_EQ(d.failure_count, 5);
  EXPECT_EQ(draws, 1);
}

// The pose a search found is taken before the next frame is tracked, so that frame is
// already tracked from it: the count goes to 2 for the match and then by one up or down for
// that frame; taken after tracking it would end the frame at 2.
TEST_F(TrackSlamMap, ADescriptorMatchIsTrackedInTheFrameThatTakesIt) {
  const TooN::SE3<double> truth = view_at(0.1, -0.95);
  d.failure_count = 4;
  show(truth);
  d.update_track_slam_map();  // the fifth failure queues a search
  ASSERT_EQ(d.failure_count, 5);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (d.failure_count >= 5 && std::chrono::steady_clock::now() < end) {
    // A search that found nothing is taken too, and the frame queues the next one.
    while (!map->relocalizer->has_result() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    show(truth);
    d.update_track_slam_map();
  }
  ASSERT_LT(d.failure_count, 5);
  EXPECT_TRUE(d.failure_count == 1 || d.failure_count == 3) << d.failure_count;
  EXPECT_LT(position_error(d.tracker->pose(), truth), 0.05);  // RANSAC's, or refined
  const int closest = d.tracker->closest_keyframe_id();
  ASSERT_GE(closest, 0);
  EXPECT_NEAR(map->keyframe_by_id(closest).camera_centre()[0], 0.1, 0.11);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(map->relocalizer->has_result());  // nothing queued or stored after it
}

// The frame is key frame 2's picture moved 64 pixels (two template pixels) to the left: the
// pose found must show the key frame's points 64 pixels further left.
TEST_F(TrackSlamMap, ATemplateMatchResetsToItsKeyFrameWithCountFive) {
  vision::ScopedMediaClock clock([] { return 100.0; });
  draw = 0;  // a multiple of 5: the templates
  const KeyFrame& k = map->keyframes[2];
  const vision::Image<unsigned char>& source = k.pyramid->levels[0].image;
  vision::Image<unsigned char> moved(640, 480);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) moved(x, y) = source(std::min(x + 64, 639), y);
  }
  d.frame = std::make_shared<SIFT::Pyramid>();
  d.frame->allocate_levels(640, 480);
  d.frame->set_image(moved);
  d.accelerometer = k.gravity_acceleration;
  d.failure_count = 4;
  d.update_track_slam_map();
  ASSERT_EQ(d.failure_count, 5);
  EXPECT_EQ(d.tracker->closest_keyframe_id(), k.id);
  TooN::Vector<2> offset = TooN::Zeros;
  int n = 0;
  for (const Measurement& m : k.measurements) {
    const double scale = std::ldexp(1.0, m.level());
    const TooN::Vector<2> measured =
        TooN::makeVector(m.x * scale + (scale - 1) / 2, m.y * scale + (scale - 1) / 2);
    const TooN::Vector<3> seen = d.tracker->pose() * map->point_by_id(m.map_point_id)->position;
    offset += d.camera.project(seen) - measured;
    ++n;
  }
  offset /= n;
  EXPECT_NEAR(offset[0], -64, 10);  // a template pixel is 32
  EXPECT_NEAR(offset[1], 0, 10);
  ASSERT_GT(d.template_retry_times.size(), static_cast<std::size_t>(k.id));
  EXPECT_EQ(d.template_retry_times[k.id], 100.0);
}

TEST_F(TrackSlamMap, KeyFramesWaitingToBeRetriedDoNotCountAsTests) {
  vision::ScopedMediaClock clock([] { return 100.0; });
  draw = 0;
  d.max_test_per_frame = 1;
  show(view_at(0.3));
  // With every draw 0 the visiting order is n-1, 0, 1, ..., n-2: all but the last visited
  // failed a moment ago.
  const int n = static_cast<int>(map->keyframes.size());
  const int open_id = map->keyframes[n - 2].id;
  d.template_retry_times.assign(map->keyframe_index.size(), 99.995);
  d.template_retry_times[open_id] = 0;
  d.failure_count = 4;
  d.update_track_slam_map();
  EXPECT_EQ(d.template_retry_times[open_id], 100.0);  // tested, and the best
  for (const KeyFrame& k : map->keyframes) {
    if (k.id != open_id) {
      EXPECT_EQ(d.template_retry_times[k.id], 99.995);
    }
  }
}

TEST_F(TrackSlamMap, LoadingAMapTracksItFromTheNextFrame) {
  d.tracker.reset();
  d.load_map(nullptr);
  EXPECT_STREQ(d.machine.current_name(), "idle");
  EXPECT_FALSE(d.tracker);
  d.reset_requested = true;
  d.load_map(map);
  EXPECT_STREQ(d.machine.current_name(), "track_slam_map");
  ASSERT_TRUE(d.tracker);
  EXPECT_EQ(d.tracker->map(), map);
  EXPECT_FALSE(d.reset_requested);
}

TEST_F(TrackSlamMap, LoadingAMapWithExpansionTracksTheMappersSnapshot) {
  d.tracker.reset();
  d.map_expansion = true;
  d.load_map(map);
  ASSERT_TRUE(d.mapper);
  ASSERT_TRUE(d.tracker);
  // A snapshot the mapper published (its worker may have published a newer one since).
  ASSERT_TRUE(d.tracker->map());
  EXPECT_EQ(d.tracker->map()->id, d.mapper->published_map()->id);
  EXPECT_STREQ(d.machine.current_name(), "track_slam_map");
  d.retire_mapper();
}

// What the app reads of the mapper through the analyzer: expansion switches the mapper between
// normal and tracker mode, points added in tracker mode stay out of the app's cloud, the
// progress is the mapper's, and the main plane's slope is measured against the map's up.
TEST_F(TrackSlamMap, TheAnalyzerAnswersFromItsMapper) {
  VideoFrameAnalyzer analyzer;
  EXPECT_EQ(analyzer.mapper_progress(), 0.0f);
  EXPECT_TRUE(analyzer.is_base_map_point(1 << 20));
  EXPECT_FALSE(analyzer.is_main_plane_horizontal());

  // The floor is y = 0 and the key frames' accelerometers read world -y: a level plane.
  map->add_plane(Plane(TooN::makeVector(0.0, 0.0, 0.0), TooN::makeVector(0.0, 1.0, 0.0)),
                 TooN::makeVector(1.0, 0.0, 0.0), 0.05, false);
  analyzer.set_map_expansion(true);
  analyzer.load_map(map);
  EXPECT_TRUE(analyzer.is_main_plane_horizontal());
  EXPECT_GE(analyzer.mapper_progress(), 0.0f);
  EXPECT_LE(analyzer.mapper_progress(), 1.0f);

  const int late_point = static_cast<int>(map->point_index.size()) + 10;
  analyzer.set_map_expansion(false);
  EXPECT_FALSE(analyzer.is_base_map_point(late_point));
  analyzer.set_map_expansion(true);
  EXPECT_TRUE(analyzer.is_base_map_point(late_point));
  analyzer.reset();
}

TEST_F(TrackSlamMap, PlanarTrackingStrategyPicksTheMapperMode) {
  const struct {
    const char* strategy;
    bool expansion;
    int mode;
  } cases[] = {{"continuous", false, kMapperModeContinuous},
               {"onekeyframe", false, kMapperModeOneKeyFrame},
               {"other", false, kMapperModeNormal},
               {"continuous", true, kMapperModeNormal}};
  for (const auto& c : cases) {
    vision::global_config.set_string("slam.planar_tracking_strategy", c.strategy);
    d.map_expansion = c.expansion;
    d.apply_planar_tracking_strategy();
    ASSERT_TRUE(d.mapper);
    EXPECT_EQ(d.mapper->requested_mode(), c.mode) << c.strategy;
    d.retire_mapper();
  }
  vision::global_config.set_string("slam.planar_tracking_strategy", "onekeyframe");
}

// A failing map grown from an image target goes back to scanning while it has at most four
// key frames; with five it relocalises.
TEST_F(TrackSlamMap, ASmallTargetMapReturnsToScanningForTheTarget) {
  for (const std::size_t keyframes : {4u, 5u}) {
    auto grown = std::make_shared<Map>(*map);
    while (grown->keyframes.size() > keyframes) grown->remove_keyframe(grown->keyframes.back());
    d.tracker = std::make_unique<Tracker>(grown);
    d.mapper = std::make_unique<Mapper>();
    d.mapper->set_map(grown, false, true);
    d.last_target_id = "poster";
    d.machine.transition_to("track_slam_map");
    d.frame = std::make_shared<SIFT::Pyramid>();
    d.frame->allocate_levels(640, 480);
    d.failure_count = 0;
    d.update_track_slam_map();
    if (keyframes == 4) {
      EXPECT_STREQ(d.machine.current_name(), "scan_for_targets");
      EXPECT_FALSE(d.tracker);
      EXPECT_FALSE(d.mapper);
    } else {
      EXPECT_STREQ(d.machine.current_name(), "track_slam_map");
      EXPECT_EQ(d.failure_count, 1);
      d.retire_mapper();
    }
  }
}

}  // namespace
}  // namespace slam
