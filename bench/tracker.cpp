// What tracking costs every frame: the tracker's whole frame (candidate selection, all search
// passes, pose steps and the key-frame decision) against a map of 40 key frames and 4,000
// points on a textured room corner, 640x480; the whole SDK frame through vexel_on_camera_frame
// while that map is tracked; and the inner loop alone, one template scored over a 21 x 21
// window. Frame times are reported as median and 95th percentile counters (milliseconds).
#include "sdk/tracking/tracker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/engine/vexel.h"
#include "sdk/engine/vexel_instance.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/tracking/patch_search.h"
#include "sdk/tracking/testing/planar_scene.h"
#include "sdk/vision/patch_alignment.h"
#include "sdk/vision/pyramid.h"

namespace {

using slam::testing::PlanarScene;

// A mapper that takes every key frame and forgets it, so the decision and the hand-off run.
class DiscardingMapper : public slam::TrackerMapperLink {
 public:
  std::shared_ptr<slam::Map> published_map() override { return nullptr; }
  std::size_t keyframe_queue_size() override { return 0; }
  bool keyframe_queue_empty() override { return true; }
  slam::KeyframeSettings keyframe_settings() override { return {}; }
  bool add_keyframe(const slam::KeyFrame&, const std::vector<slam::Measurement>&,
                    const std::vector<CornerPair>&, bool) override {
    return true;
  }
  void request_point_update(int, const TooN::Vector<3>&) override {}
  void request_point_statistics(int, float, float, int, int) override {}
  void request_point_removal(int) override {}
};

struct Scene {
  PlanarScene scene{17};
  vision::CameraModel camera;
  std::shared_ptr<slam::Map> map;
  std::vector<TooN::SE3<double>> path;
  std::vector<std::vector<unsigned char>> frames;  // grey level 0 of each path pose

  explicit Scene(const vision::CameraModel& camera_model) : camera(camera_model) {
    vision::global_config.set_string("slam.tracker.ssd_threshold", "32768");
    std::vector<TooN::SE3<double>> keyframes;
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 5; ++j)
        keyframes.push_back(PlanarScene::facing_pose(
            TooN::makeVector(-0.7 + 0.2 * i, -0.2 + 0.1 * j, -2.0 + 0.05 * ((i + j) % 3))));
    // Key frame 1 is where the path starts, as a tracker made for the map starts there.
    std::swap(keyframes[1], keyframes[2 * 5 + 2]);
    map = scene.build_map(keyframes, camera, 4000, 11);
    // There and back along the row of key frames, 5 mm a frame, turning slightly.
    for (int k = 0; k < 240; ++k) {
      const double s = k < 120 ? k / 119.0 : (239 - k) / 119.0;
      path.push_back(
          TooN::SE3<double>::exp(TooN::makeVector(0.0, 0.0, 0.0, 0.02 * s, -0.03 * s, 0.0)) *
          PlanarScene::facing_pose(TooN::makeVector(-0.3 + 0.6 * s, 0.0, -1.95)));
      std::vector<unsigned char> grey(640 * 480 + 31);
      scene.render(path.back(), camera, vision::ImageSlice<unsigned char>(grey.data(), 640, 480));
      frames.push_back(std::move(grey));
    }
  }
};

const Scene& scene() {
  static const Scene s(slam::testing::test_camera());
  return s;
}

void report_times(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_TrackerFrame(benchmark::State& state) {
  const Scene& s = scene();
  slam::Tracker tracker(std::make_shared<slam::Map>(*s.map));
  tracker.set_pose(s.map->keyframes[0].id, s.path[0]);
  DiscardingMapper mapper;
  std::vector<std::shared_ptr<SIFT::Pyramid>> pyramids;
  for (const auto& f : s.frames) {
    pyramids.push_back(std::make_shared<SIFT::Pyramid>());
    pyramids.back()->allocate_levels(640, 480);
    pyramids.back()->set_image_gray(f.data(), 640, 480);
  }
  std::vector<double> ms;
  std::size_t k = 0, good = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const slam::TrackingResult r =
        tracker.track(pyramids[k], TooN::makeVector(0.0, -1.0, 0.0), std::nullopt, std::nullopt,
                      std::nullopt, s.camera, 1.0 / 30, true, &mapper);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    good += r.tracked;
    k = (k + 1) % s.frames.size();
  }
  report_times(state, ms);
  state.counters["tracked_share"] = double(good) / double(ms.size());
  state.counters["keyframes"] = double(s.map->keyframes.size());
  state.counters["points"] = double(s.map->points.size());
}

BENCHMARK(BM_TrackerFrame)->Unit(benchmark::kMillisecond)->Iterations(480);

// A mapper whose every snapshot is newer than the last, as after each of the worker's steps.
class PublishingMapper : public DiscardingMapper {
 public:
  std::shared_ptr<slam::Map> next;
  std::shared_ptr<slam::Map> published_map() override { return next; }
};

// What the frame thread pays to take a new publication of a map of 200 key frames and 20,000
// points: the tracker follows two snapshots in turn, each with a higher revision than the last.
void BM_TrackerTakesPublication(benchmark::State& state) {
  const auto first = std::make_shared<slam::Map>();
  slam::testing::build_ring_map(*first, 200, 20000, 4, 2024);
  const auto second = std::make_shared<slam::Map>(*first);
  slam::Tracker tracker(first);
  PublishingMapper mapper;
  mapper.next = first;
  // One frame first, so the tracker keeps records of the points it looked for, as it does
  // while it tracks.
  const vision::CameraModel& camera = first->keyframes[1].camera;
  const int width = int(camera.width), height = int(camera.height);
  auto frame = std::make_shared<SIFT::Pyramid>();
  frame->allocate_levels(width, height);
  std::vector<unsigned char> grey(std::size_t(width) * std::size_t(height) + 31, 128);
  frame->set_image_gray(grey.data(), width, height);
  tracker.track(frame, TooN::makeVector(0.0, -1.0, 0.0), std::nullopt, std::nullopt, std::nullopt,
                camera, 1.0 / 30, true, &mapper);
  int revision = first->revision;
  bool even = false;
  for (auto _ : state) {
    state.PauseTiming();
    mapper.next = even ? first : second;
    mapper.next->revision = ++revision;
    even = !even;
    state.ResumeTiming();
    tracker.follow_mapper(mapper);
  }
  state.counters["keyframes"] = double(tracker.map()->keyframes.size());
  state.counters["points"] = double(tracker.map()->points.size());
}
BENCHMARK(BM_TrackerTakesPublication)->Unit(benchmark::kMicrosecond);

// The whole SDK frame while a map is tracked: BGRA to grey, pyramid, the state machine and
// the tracker, through vexel_on_camera_frame with a motion sample before it.
void BM_SdkFrameWhileTracking(benchmark::State& state) {
  vexel_set_config_value("slam.tracker.ssd_threshold", "32768");
  vexel_create(640, 480, 640, 480, VEXEL_VIDEO_BGRA, "bench");
  static std::unique_ptr<Scene> s;
  std::vector<unsigned char> bgra(640 * 480 * 4, 128);
  double t = 0;
  const auto fill = [&](const std::vector<unsigned char>& grey) {
    for (int i = 0; i < 640 * 480; ++i)
      bgra[4 * std::size_t(i)] = bgra[4 * std::size_t(i) + 1] = bgra[4 * std::size_t(i) + 2] =
          grey[std::size_t(i)];
  };
  const auto frame = [&] {
    vexel_on_device_motion_update(0, 0, 0, 0, 0, 0, 0, -1, 0);
    vexel_on_camera_frame(bgra.data(), t += 1.0 / 30);
  };
  // One frame fixes the SDK's camera model; the scene is rendered through it.
  frame();
  if (!s) s = std::make_unique<Scene>(g_vexel_instance->analyzer.camera_model());
  g_vexel_instance->analyzer.load_map(std::make_shared<slam::Map>(*s->map));
  std::vector<double> ms;
  std::size_t k = 0, tracked = 0;
  for (auto _ : state) {
    fill(s->frames[k]);
    const auto start = std::chrono::steady_clock::now();
    frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    tracked += vexel_get_state() == 4;
    k = (k + 1) % s->frames.size();
  }
  report_times(state, ms);
  state.counters["state4_share"] = double(tracked) / double(ms.size());
}
BENCHMARK(BM_SdkFrameWhileTracking)->Unit(benchmark::kMillisecond)->Iterations(480);

// One 8 x 8 template over every position of a 21 x 21 window (the search half-width 10).
void BM_ZmssdWindow21(benchmark::State& state) {
  const Scene& s = scene();
  vision::Image<unsigned char> image(640, 480);
  std::copy(s.frames[0].begin(), s.frames[0].begin() + 640 * 480, image.data);
  vision::Patch8x8 patch;
  const double identity[4] = {1, 0, 0, 1};
  patch.warp_from(image, 300, 200, identity);
  std::vector<int> scores;
  slam::WindowScan scan;
  for (auto _ : state) {
    slam::scan_window(patch, image, 292, 312, 192, 212, scores, scan);
    benchmark::DoNotOptimize(scan.best);
  }
}
BENCHMARK(BM_ZmssdWindow21)->Unit(benchmark::kMicrosecond);

}  // namespace
