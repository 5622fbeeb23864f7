// One mapper bundle-adjustment run on a working map, as the mapper pays it: choosing the
// window, gathering points and fixed key frames, filling the adjuster, solving and writing
// back. Maps are rings of key frames around a cube of points, each point measured in five
// successive key frames, moved slightly off the truth: a local window (8 key frames, 4 fixed,
// about 2,000 points), a big local window (18 key frames) and a global run over 200 key frames
// and 20,000 points. The copy of the start map made before each run is not timed.
#include "sdk/mapping/mapper_bundle_adjustment.h"

#include <benchmark/benchmark.h>

#include <random>

#include "sdk/mapping/testing/map_builder.h"
#include "sdk/vision/bundleadjuster/testing/synthetic_problem.h"

namespace {

slam::Map perturbed_ring(int keyframes, int points) {
  slam::Map map;
  slam::testing::build_ring_map(map, keyframes, points, 5, 2024);
  map.keyframes[0].fixed = true;
  map.keyframes[keyframes / 2].fixed = true;
  std::mt19937 random(9);
  std::normal_distribution<double> noise(0, 1);
  for (slam::KeyFrame& k : map.keyframes) {
    if (k.fixed) continue;
    TooN::Vector<6> u;
    for (int j = 0; j < 3; ++j) u[j] = 0.003 * noise(random);
    for (int j = 3; j < 6; ++j) u[j] = 0.001 * noise(random);
    k.pose = TooN::SE3<double>::exp(u) * k.pose;
  }
  for (slam::MapPoint& p : map.points) {
    for (int j = 0; j < 3; ++j) p.position[j] += 0.003 * noise(random);
  }
  return map;
}

void run(benchmark::State& state, const slam::Map& start, int window, int fixed,
         bool random_centre) {
  std::atomic<bool> pending{false};
  std::set<int> unadjusted;
  boost::random::mt11213b random(5489u);
  int result = -1;
  for (auto _ : state) {
    state.PauseTiming();
    slam::Map map(start);
    slam::BundleAdjustmentContext context(map, pending, unadjusted, random);
    context.solver_settings = bundleadjuster::testing::shipped_settings();
    state.ResumeTiming();
    result = slam::run_bundle_adjustment<6>(context, window, fixed, false, random_centre);
    benchmark::DoNotOptimize(map.revision);
  }
  state.counters["result"] = result;
}

void BM_LocalRun(benchmark::State& state) {
  static const slam::Map start = perturbed_ring(64, 10000);
  run(state, start, 8, 4, false);
}
void BM_BigLocalRun(benchmark::State& state) {
  static const slam::Map start = perturbed_ring(64, 10000);
  run(state, start, 18, 4, true);
}
void BM_GlobalRun(benchmark::State& state) {
  static const slam::Map start = perturbed_ring(200, 20000);
  run(state, start, -1, 0, false);
}

BENCHMARK(BM_LocalRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigLocalRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalRun)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
