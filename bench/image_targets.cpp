// Costs of image targets: one detection pass of the scanner over a 640 x 480 frame against
// five active targets (one of them in view), loading a descriptor file of 1,000 features, and
// one tracking step on a found target's planar map (state 7).
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>

#include "sdk/core/config_store.h"
#include "sdk/mapping/map.h"
#include "sdk/tracking/image_model.h"
#include "sdk/tracking/planar_map_handler.h"
#include "sdk/tracking/planar_object_finder.h"
#include "sdk/tracking/testing/target_scene.h"
#include "sdk/tracking/tracker.h"
#include "sdk/vision/epnp.h"

namespace {

// Serialises a generated target of the given size, seed and feature count into a string so it can
// feed an istringstream.
std::string file_bytes(int w, int h, std::uint32_t seed, int features) {
  const auto bytes =
      slam::testing::write_descriptor_file(slam::testing::make_target_file(w, h, seed, features));
  return std::string(bytes.begin(), bytes.end());
}

void BM_DetectionPassFiveTargets640x480(benchmark::State& state) {
  vision::global_config.load_builtin_profile("Vexel");
  slam::PlanarObjectFinder finder;
  // Five targets with seeds 11 to 15 are added and activated, but only the seed-11 picture is
  // placed in the scene, so exactly one detection is expected.
  for (int i = 0; i < 5; ++i) {
    std::istringstream in(file_bytes(320, 240, 11 + i, 1000));
    finder.add_target("t" + std::to_string(i), in);
    finder.activate_target("t" + std::to_string(i));
  }
  slam::testing::TargetScene scene(640, 480, 5);
  scene.place(slam::testing::target_picture(320, 240, 11), 320, 240,
              slam::testing::similarity(1.0, 0.1, 150, 100));
  const auto frame = scene.pyramid();
  const vision::CameraModel camera(640, 480, 1.0, 1.33, 0.5, 0.5, 0);
  std::size_t found = 0;
  for (auto _ : state) {
    finder.scan(frame, camera, false);
    // Waiting for the finder to go idle keeps the work of each scan inside the timed iteration.
    finder.wait_until_idle();
    const auto d = finder.take_detections();
    // When no result is returned, found keeps the previous iteration's count.
    if (d) found = d->size();
  }
  state.counters["found"] = static_cast<double>(found);
  // Judged on the last iteration's detections only.
  if (found != 1) state.SkipWithError("the target in view was not found");
}
BENCHMARK(BM_DetectionPassFiveTargets640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadDescriptorFile1000Features(benchmark::State& state) {
  const std::string bytes = file_bytes(1024, 768, 3, 1000);
  std::size_t features = 0;
  for (auto _ : state) {
    // A new model and stream each iteration, so every load parses the same bytes from the start.
    slam::ImageModel model("t");
    std::istringstream in(bytes);
    slam::load_image_model(model, in);
    features = model.features.size();
  }
  state.counters["features"] = static_cast<double>(features);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  // The feature count checked is the one from the last load.
  if (features < 1000) state.SkipWithError("fewer than 1,000 features");
}
BENCHMARK(BM_LoadDescriptorFile1000Features)->Unit(benchmark::kMillisecond);

void BM_TrackFoundTarget640x480(benchmark::State& state) {
  vision::global_config.load_builtin_profile("Vexel");
  const auto pixels = slam::testing::target_picture(320, 240, 11);
  auto target = std::make_shared<SIFT::Pyramid>();
  target->set_image(vision::ImageSlice<const unsigned char>(pixels.data(), 320, 240));
  slam::PlanarMapHandler handler;
  const auto map = handler.map_for_target(target, 0.32, 0);
  const auto virtual_camera = handler.camera_for_target(target);
  const auto camera = vision::CameraModel::from_intrinsics(640, 480, 500, 500, 319.5, 239.5, 0);
  // Two frames a few pixels apart, as between camera frames.
  std::shared_ptr<SIFT::Pyramid> frames[2];
  TooN::SE3<double> poses[2];
  // The two frames differ only in the offset, 140,90 versus 143,92, so the target shifts 3 and 2
  // pixels between them.
  for (int f = 0; f < 2; ++f) {
    slam::testing::TargetScene scene(640, 480, 5);
    const TooN::Matrix<3> h = slam::testing::similarity(1.1, 0.05, 140 + 3 * f, 90 + 2 * f);
    scene.place(pixels, 320, 240, h);
    frames[f] = scene.pyramid();
    std::vector<TooN::Vector<3>> world;
    std::vector<TooN::Vector<2>> image;
    for (const auto& c : {TooN::makeVector(0.0, 0.0), TooN::makeVector(0.0, 240.0),
                          TooN::makeVector(320.0, 240.0), TooN::makeVector(320.0, 0.0)}) {
      // Each corner of the 320x240 picture is mapped through h and divided by its third coordinate
      // to get a pixel, e.g. a third coordinate of 2 halves both.
      const TooN::Vector<3> p = h * TooN::makeVector(c[0], c[1], 1.0);
      image.push_back(TooN::makeVector(p[0] / p[2], p[1] / p[2]));
      // The matching world point is the corner unprojected by the target's camera, scaled by the z
      // of the first map point.
      world.push_back(virtual_camera.unproject(c) * map->points.front().position[2]);
    }
    vision::solve_epnp(world, image, camera, poses[f]);
  }
  slam::Tracker tracker(map);
  // The tracker starts from frame 0's solved pose.
  tracker.reset_pose(map->keyframes.front().id, poses[0]);
  int f = 0, good = 0, frames_run = 0;
  for (auto _ : state) {
    // f alternates 1, 0, 1, ..., so the first step moves from frame 0's pose to frame 1.
    f ^= 1;
    tracker.track(frames[f], TooN::makeVector(NAN, NAN, NAN), std::nullopt, std::nullopt,
                  std::nullopt, camera, 1.0 / 30, false, nullptr);
    good += tracker.is_tracking_good() ? 1 : 0;
    ++frames_run;
  }
  // Guards the division when no iteration ran.
  state.counters["good_fraction"] = frames_run ? static_cast<double>(good) / frames_run : 0;
}
BENCHMARK(BM_TrackFoundTarget640x480)->Unit(benchmark::kMillisecond);

}  // namespace
