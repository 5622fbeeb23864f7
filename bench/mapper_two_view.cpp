// Cost of building a first map from two views on the mapper's own thread, from the call that
// starts it to the published map: pyramids of both views, triangulation of the initialiser's
// corner pairs, the adjustments, point creation, plane detection, scaling and relocaliser
// indexing. The views are a rendered plane and the initialiser's real output for them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "sdk/mapping/mapper.h"
#include "sdk/mapping/testing/two_view_scenes.h"
#include "sdk/vision/testing/plane_views.h"

namespace {

void BM_MapperTwoViewBuild(benchmark::State& state) {
  const slam::testing::TwoViews& views = slam::testing::rendered_plane_views();
  const vision::CameraModel camera = vision::testing::plane_test_camera();
  const TooN::Vector<3> gravity = TooN::makeVector(0.0, 1.0, 0.0);
  bool published = false;
  for (auto _ : state) {
    slam::Mapper mapper;
    mapper.start_stereo_init(camera, views.second_pose, views.pairs, views.ids, views.first,
                             views.second, gravity, gravity);
    while (mapper.initializing()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    mapper.join();
    published = mapper.published_map() != nullptr;
  }
  state.counters["pairs"] = static_cast<double>(views.pairs.size());
  if (!published) state.SkipWithError("no map was published");
}
BENCHMARK(BM_MapperTwoViewBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
