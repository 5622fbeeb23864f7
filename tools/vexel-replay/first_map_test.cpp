// The first map of the synthetic table top, end to end: frames of the demo's sideways path go
// through the frame analyzer from the start request until the mapper has published a map from
// two views; the map's points must lie on the floor and the boxes of the scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/synthetic_sequence.h"
#include "sdk/core/config_store.h"
#include "sdk/engine/video_frame_analyzer.h"
#include "sdk/mapping/map.h"
#include "sdk/tracking/tracker.h"
#include "sdk/vision/pyramid.h"

namespace {

// Distance of a world point from the nearest surface of the scene: the floor z = 0 and the
// boxes standing on it.
double distance_to_scene(const platform::SyntheticScene& scene, const TooN::Vector<3>& x) {
  double best = std::fabs(x[2]);
  for (const platform::SyntheticScene::Box& box : scene.boxes()) {
    double outside = 0, inside = 1e30;
    for (int i = 0; i < 3; ++i) {
      const double below = box.min_world[i] - x[i], above = x[i] - box.max_world[i];
      const double gap = std::max({below, above, 0.0});
      outside += gap * gap;
      inside = std::min(inside, std::max(-below, 0.0));
      inside = std::min(inside, std::max(-above, 0.0));
    }
    best = std::min(best, outside > 0 ? std::sqrt(outside) : inside);
  }
  return best;
}

TEST(FirstMapTest, TheSidewaysDemoPublishesAMapOnTheFloorAndTheBoxes) {
  platform::SyntheticSequenceOptions options;
  options.frame_count = 90;
  options.video_format = platform::kVideoGray;
  const platform::SyntheticSequence sequence(options);
  // As the SDK starts: the base profile first (the mapper's adjustments take their settings
  // from it), then the sequence's camera.
  vision::global_config.load_builtin_profile("Vexel");
  vision::global_config.set_string("vision.camera_parameters", sequence.camera_parameters());

  slam::VideoFrameAnalyzer analyzer;
  std::vector<vision::Image<unsigned char>> frames;
  const int start_frame = 10;
  int published_at = -1;
  for (int i = 0; i < options.frame_count && published_at < 0; ++i) {
    frames.emplace_back(options.width, options.height);
    sequence.render_frame(i, frames.back());
    const double t = sequence.path_time(sequence.frame_time(i));
    const platform::MotionSample motion = sequence.path().motion_at(t);
    const auto as_float = [](const TooN::Vector<3>& v) {
      return std::optional<TooN::Vector<3, float>>(TooN::makeVector<float>(v[0], v[1], v[2]));
    };
    if (i == start_frame) analyzer.request_initialization();
    analyzer.process_frame(
        frames.back().data, 1 / options.frames_per_second, platform::kVideoGray, options.width,
        options.height, as_float(sequence.path().accelerometer_at(t)),
        as_float(motion.rotation_rate_rad_per_s), as_float(motion.user_acceleration_g),
        as_float(motion.gravity_g), false, 0);
    if (i > start_frame) {
      EXPECT_EQ(analyzer.state_code(), 3) << "frame " << i;
    }
    // The tracker is made on the published map when the wait for the mapper ends.
    if (analyzer.tracker() && analyzer.tracker()->map()) published_at = i;
  }
  ASSERT_GE(published_at, 0) << "no map within " << options.frame_count << " frames";
  // Within 3 seconds of sequence time from the start request.
  EXPECT_LT(published_at - start_frame, 3 * options.frames_per_second);

  const std::shared_ptr<slam::Map> map = analyzer.tracker()->map();
  ASSERT_EQ(map->keyframes.size(), 2u);
  // The key frames hold exact copies of two rendered frames: find which.
  int views[2] = {-1, -1};
  for (int k = 0; k < 2; ++k) {
    const vision::Image<unsigned char>& level0 = map->keyframes[k].pyramid->levels[0].image;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (std::memcmp(frames[i].data, level0.data,
                      static_cast<std::size_t>(options.width) * options.height) == 0) {
        views[k] = static_cast<int>(i);
      }
    }
  }
  ASSERT_GE(views[0], start_frame);
  ASSERT_GT(views[1], views[0]);

  // Similarity from the map (the first view's camera frame, its own scale) to the world: the
  // first view's true pose, and the true baseline for the map's one.
  const TooN::SE3<double> first = sequence.frame_pose_camera_to_world(views[0]);
  const TooN::SE3<double> second = sequence.frame_pose_camera_to_world(views[1]);
  const double true_baseline = TooN::norm(second.get_translation() - first.get_translation());
  const double map_baseline = TooN::norm(map->keyframes[1].camera_centre());
  const double scale = true_baseline / map_baseline;

  std::vector<double> relative_errors;
  for (const slam::MapPoint& p : map->points) {
    const TooN::Vector<3> in_camera = scale * p.position;
    const TooN::Vector<3> world = first * in_camera;
    relative_errors.push_back(distance_to_scene(sequence.scene(), world) / TooN::norm(in_camera));
  }
  ASSERT_GE(relative_errors.size(), 10u);
  std::sort(relative_errors.begin(), relative_errors.end());
  const double median = relative_errors[relative_errors.size() / 2];
  const double p90 = relative_errors[relative_errors.size() * 9 / 10];
  std::printf(
      "first map: views %d and %d, %zu points, distance to the scene / camera distance: "
      "median %.4f, 90%% %.4f\n",
      views[0], views[1], relative_errors.size(), median, p90);
  EXPECT_LT(p90, 0.01);
}

}  // namespace
