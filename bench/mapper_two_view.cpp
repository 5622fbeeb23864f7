// Cost of building a first map from two views on the mapper's own thread, from the call that
// starts it to the published map: pyramids of both views, triangulation of the initialiser's
// corner pairs, the adjustments, point creation, plane detection, scaling and relocaliser
// indexing. The views are a rendered plane and the synthetic table top with its boxes, with
// the initialiser's real output for them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "platform/synthetic_sequence.h"
#include "sdk/core/config_store.h"
#include "sdk/mapping/basic_initializer.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/mapper.h"
#include "sdk/mapping/testing/two_view_scenes.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace {

// The first accepted second view of the synthetic table top (floor and boxes) along the
// demo's sideways path, as the initialiser finds it.
slam::testing::TwoViews table_top_views(vision::CameraModel& camera) {
  platform::SyntheticSequenceOptions options;
  options.frame_count = 90;
  const platform::SyntheticSequence sequence(options);
  camera = sequence.camera();
  slam::BasicInitializer initializer;
  slam::testing::TwoViews views;
  vision::Image<unsigned char> image(options.width, options.height);
  for (int i = 0; i < options.frame_count; ++i) {
    sequence.render_frame(i, image);
    auto pyramid = std::make_shared<SIFT::Pyramid>();
    pyramid->set_image(image);
    const platform::MotionSample motion =
        sequence.path().motion_at(sequence.path_time(sequence.frame_time(i)));
    const auto accepted =
        initializer.process_frame(pyramid, camera, motion.gravity_g, motion.rotation_rate_rad_per_s,
                                  1 / options.frames_per_second);
    if (!accepted) continue;
    views.second_pose = *accepted;
    views.pairs = initializer.corner_pairs();
    views.ids = initializer.corner_ids();
    views.first = initializer.first_view_pyramid();
    views.second = pyramid;
    views.first_gravity = initializer.first_view_gravity();
    views.second_gravity = motion.gravity_g;
    break;
  }
  return views;
}

void run_builds(benchmark::State& state, const slam::testing::TwoViews& views,
                const vision::CameraModel& camera) {
  bool published = false;
  std::size_t points = 0;
  for (auto _ : state) {
    slam::Mapper mapper;
    mapper.start_stereo_init(camera, views.second_pose, views.pairs, views.ids, views.first,
                             views.second, views.first_gravity, views.second_gravity);
    while (mapper.initializing()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    mapper.join();
    const std::shared_ptr<slam::Map> map = mapper.published_map();
    published = map != nullptr;
    points = map ? map->points.size() : 0;
  }
  state.counters["pairs"] = static_cast<double>(views.pairs.size());
  state.counters["points"] = static_cast<double>(points);
  if (!published) state.SkipWithError("no map was published");
}

void BM_MapperTwoViewBuildPlane(benchmark::State& state) {
  vision::global_config.load_builtin_profile("Vexel");
  run_builds(state, slam::testing::rendered_plane_views(), vision::testing::plane_test_camera());
}
BENCHMARK(BM_MapperTwoViewBuildPlane)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MapperTwoViewBuildTableTop(benchmark::State& state) {
  vision::global_config.load_builtin_profile("Vexel");
  vision::CameraModel camera;
  const slam::testing::TwoViews views = table_top_views(camera);
  run_builds(state, views, camera);
}
BENCHMARK(BM_MapperTwoViewBuildTableTop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
