// What saving and loading a map costs the frame thread: a map of 100 key frames of 640x480
// textured images and 10,000 points, each point measured in four key frames. Saving encodes
// every key frame's image as JPEG; loading reads the structs, culls with the mapper's rules,
// decodes the surviving images into pyramids with their templates and indexes the map in its
// relocaliser (measured alone as well, as it is the relocaliser's cost).
#include "sdk/mapping/map_file.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/mapping/map.h"
#include "sdk/mapping/relocalizer.h"
#include "sdk/mapping/testing/map_file_fixtures.h"
#include "sdk/mapping/testing/mapper_fixtures.h"

namespace {

const std::shared_ptr<slam::Map>& saved_map() {
  static const std::shared_ptr<slam::Map> map = [] {
    slam::testing::ImagedMapShape shape;
    shape.keyframes = 100;
    shape.points = 10000;
    shape.views_per_point = 4;
    shape.width = 640;
    shape.height = 480;
    shape.normals = true;
    shape.seed = 2024;
    return slam::testing::build_imaged_map(shape);
  }();
  return map;
}

const std::vector<std::uint8_t>& saved_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out;
    slam::save_map_to_thrift(saved_map(), "bench", out);
    return out;
  }();
  return bytes;
}

void BM_SaveMap(benchmark::State& state) {
  const std::shared_ptr<slam::Map>& map = saved_map();
  std::vector<std::uint8_t> bytes;
  for (auto _ : state) {
    slam::save_map_to_thrift(map, "bench", bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_SaveMap)->Unit(benchmark::kMillisecond)->UseRealTime();

// The argument is the key-frame count above which culling starts: 40 in the base profile, 200
// in the largest device profiles (where all 100 key frames stay and are decoded).
void BM_LoadMap(benchmark::State& state) {
  slam::testing::ScopedGlobalConfig config_scope;
  vision::global_config.set_string("slam.mapper.keyframe_culling_threshold",
                                   std::to_string(state.range(0)));
  const std::vector<std::uint8_t>& bytes = saved_bytes();
  std::size_t keyframes = 0;
  for (auto _ : state) {
    const std::shared_ptr<slam::Map> map =
        slam::load_map_from_thrift(bytes.data(), static_cast<int>(bytes.size()));
    if (!map) {
      state.SkipWithError("the saved map did not load");
      break;
    }
    keyframes = map->keyframes.size();
  }
  state.counters["keyframes_kept"] = static_cast<double>(keyframes);
}
BENCHMARK(BM_LoadMap)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The relocaliser's share of a load: indexing the 100 key frames of the loaded map with a
// fresh relocaliser, the last step of BM_LoadMap/200.
void BM_IndexLoadedMap(benchmark::State& state) {
  slam::testing::ScopedGlobalConfig config_scope;
  vision::global_config.set_string("slam.mapper.keyframe_culling_threshold", "200");
  const std::vector<std::uint8_t>& bytes = saved_bytes();
  const std::shared_ptr<slam::Map> loaded =
      slam::load_map_from_thrift(bytes.data(), static_cast<int>(bytes.size()));
  if (!loaded) {
    state.SkipWithError("the saved map did not load");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    slam::Map map(*loaded);
    slam::Relocalizer relocalizer;
    state.ResumeTiming();
    relocalizer.add_map(map);
  }
}
BENCHMARK(BM_IndexLoadedMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
