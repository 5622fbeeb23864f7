// Cost of finding an image target's homography: preemptive RANSAC with 500 hypotheses over
// 800 matches (the largest search strategy), then the refit passes; and one refinement step
// of the homography tracker over 200 corners.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "sdk/vision/homography.h"
#include "sdk/vision/homography_refiner.h"
#include "sdk/vision/testing/homography_scenes.h"

namespace {

void BM_FindHomographyRansac800Matches500Hypotheses(benchmark::State& state) {
  std::mt19937 rng(1);
  srand48(1);
  const std::vector<vision::PointMatch> matches =
      vision::testing::make_matches(vision::testing::example_homography(), 400, 400, 1, rng);
  std::vector<bool> inliers;
  bool success = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vision::find_homography_ransac(matches, success, inliers, 500, 1000));
  }
  if (!success) state.SkipWithError("no homography found");
}
BENCHMARK(BM_FindHomographyRansac800Matches500Hypotheses)->Unit(benchmark::kMicrosecond);

void BM_HomographyRefinerStep200Matches(benchmark::State& state) {
  std::mt19937 rng(2);
  const std::vector<vision::PointMatch> matches =
      vision::testing::make_matches(vision::testing::example_homography(), 180, 20, 1, rng);
  vision::HomographyRefiner refiner(matches);
  for (auto _ : state) {
    TooN::Matrix<3> h = vision::testing::example_homography();
    refiner.refine(h, nullptr, nullptr, nullptr, 0, 1e30);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_HomographyRefinerStep200Matches)->Unit(benchmark::kMicrosecond);

}  // namespace
