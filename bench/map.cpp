// What the mapper pays to publish its map and to pick partner key frames: a full copy of a map
// of 200 key frames and 20,000 points, each point measured in four key frames (the mapper
// publishes such a copy after every step), and the search for the five nearest key frames
// whose views overlap a given one.
#include "sdk/mapping/map.h"

#include <benchmark/benchmark.h>

#include "sdk/mapping/testing/map_builder.h"

namespace {

const slam::Map& large_map() {
  static const slam::Map map = [] {
    slam::Map m;
    slam::testing::build_ring_map(m, 200, 20000, 4, 2024);
    return m;
  }();
  return map;
}

void BM_CopyMap(benchmark::State& state) {
  const slam::Map& source = large_map();
  for (auto _ : state) {
    slam::Map copy(source);
    benchmark::DoNotOptimize(copy.points.data());
  }
  state.counters["keyframes"] = static_cast<double>(source.keyframes.size());
  state.counters["points"] = static_cast<double>(source.points.size());
}
BENCHMARK(BM_CopyMap)->Unit(benchmark::kMillisecond);

void BM_NearestOverlappingKeyframes(benchmark::State& state) {
  const slam::Map& map = large_map();
  const std::set<int> exclude;
  int reference = 0;
  for (auto _ : state) {
    const std::set<int> found = map.nearest_overlapping_keyframes(reference, 5, exclude, 0.3);
    benchmark::DoNotOptimize(found.size());
    reference = (reference + 37) % 200;
  }
}
BENCHMARK(BM_NearestOverlappingKeyframes)->Unit(benchmark::kMicrosecond);

}  // namespace
