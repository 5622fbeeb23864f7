// Costs of the binary descriptors: smoothing a 640x480 level 0 and describing 120 of its
// corners with the oriented 256-bit descriptor, one 320-bit patch descriptor at a point, and
// comparing a million pairs of 320-bit descriptors by their common bits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "sdk/core/image.h"
#include "sdk/vision/orb_descriptor.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/sift_descriptor.h"
#include "sdk/vision/testing/noise_texture.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Builds one pyramid from a fixed 640x480 noise texture; each benchmark calls it before its timed
// loop, so pyramid construction is never part of the measured time.
std::shared_ptr<SIFT::Pyramid> textured_pyramid() {
  vision::Image<unsigned char> frame(kWidth, kHeight);
  vision::testing::fill_noise_texture(frame, 6, 21);
  auto pyramid = std::make_shared<SIFT::Pyramid>();
  pyramid->set_image(frame);
  return pyramid;
}

// Seed 5 gives the same points on every run, and only x and y are set. The margin keeps each
// corner that far from every edge: margin 22 gives x in [22, 618) and y in [22, 458).
std::vector<SIFT::DetectedCorner> random_corners(int count, int margin) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> x(margin, kWidth - margin), y(margin, kHeight - margin);
  std::vector<SIFT::DetectedCorner> corners(static_cast<std::size_t>(count));
  for (auto& c : corners) {
    c.x = x(rng);
    c.y = y(rng);
  }
  return corners;
}

// Calls set_pyramid inside the timed loop, so each iteration pays for smoothing once plus 120
// descriptors; ClobberMemory keeps the writes into out from being dropped as unused.
void BM_OrbSmoothingAnd120Descriptors(benchmark::State& state) {
  const auto pyramid = textured_pyramid();
  const auto corners = random_corners(120, 22);
  vision::SURF::Computer<32> orb;
  unsigned char out[32];
  for (auto _ : state) {
    orb.set_pyramid(pyramid);  // the level is smoothed again by the first corner
    for (const auto& c : corners) benchmark::DoNotOptimize(orb.compute(c, out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OrbSmoothingAnd120Descriptors)
    ->Name("OrbSmoothingAnd120Descriptors/640x480")
    ->Unit(benchmark::kMicrosecond);

// Times set_pyramid and the smoothed level 0 alone; subtracting this from the run above leaves the
// cost of the 120 descriptors.
void BM_OrbSmoothingOnly(benchmark::State& state) {
  const auto pyramid = textured_pyramid();
  vision::SURF::Computer<32> orb;
  for (auto _ : state) {
    orb.set_pyramid(pyramid);
    benchmark::DoNotOptimize(orb.smoothed_level(0).data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OrbSmoothingOnly)->Name("OrbSmoothingOnly/640x480")->Unit(benchmark::kMicrosecond);

void BM_SiftDescriptorAtPoint(benchmark::State& state) {
  const auto pyramid = textured_pyramid();
  const auto corners = random_corners(256, 12);
  vision::SIFTDescriptor d;
  int code;
  double orientation[2];
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask cycles through the 256 corners, so iteration 257 reuses corner 1; the corner count
    // must stay 256 to match the mask.
    const auto& c = corners[i++ & 255];
    benchmark::DoNotOptimize(
        vision::compute_sift_descriptor(*pyramid, c.x, c.y, 0, d, code, orientation));
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_SiftDescriptorAtPoint)->Name("SiftDescriptorAtPoint")->Unit(benchmark::kNanosecond);

// Describes a fixed 8x8 noise patch directly, with no pyramid lookup, to separate the descriptor
// arithmetic from sampling the image.
void BM_SiftDescriptorOfPatch(benchmark::State& state) {
  vision::Image<unsigned char> patch(8, 8);
  vision::testing::fill_noise_texture(patch, 3, 4);
  vision::SIFTDescriptor d;
  int code;
  for (auto _ : state) {
    vision::SIFTDescriptor::compute(d, patch, code);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_SiftDescriptorOfPatch)->Name("SiftDescriptorOfPatch")->Unit(benchmark::kNanosecond);

// Fills every byte of each descriptor from a seeded generator, so the distinct seeds used below
// give two different but repeatable sets.
std::vector<vision::SIFTDescriptor> random_descriptors(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<vision::SIFTDescriptor> out(count);
  for (auto& d : out)
    for (unsigned char& byte : d.bytes) byte = static_cast<unsigned char>(rng());
  return out;
}

void BM_CommonBitsOfAMillionPairs(benchmark::State& state) {
  // Two sets of 1024 descriptors compared pair by pair, cycling: 10^6 comparisons per run.
  const auto a = random_descriptors(1024, 9), b = random_descriptors(1024, 10);
  for (auto _ : state) {
    int total = 0;
    // The odd stride 7 pairs each a with a varying b, and over 1024 steps it visits every b index
    // once: step 3 compares a[3] with b[21].
    for (int i = 0; i < 1000000; ++i) total += a[i & 1023].count_common_bits(b[(i * 7) & 1023]);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_CommonBitsOfAMillionPairs)
    ->Name("CommonBitsOfAMillionPairs")
    ->Unit(benchmark::kMillisecond);

void BM_CommonBitsOfAMillionPairsInLists(benchmark::State& state) {
  // 1000 queries, each against a list of 1000 candidates: 10^6 comparisons per run.
  const auto queries = random_descriptors(1000, 9), candidates = random_descriptors(1000, 10);
  // Holds one count per candidate; each query overwrites it, so after the loop only the last
  // query's counts remain, kept live by DoNotOptimize and ClobberMemory.
  std::vector<int> counts(candidates.size());
  for (auto _ : state) {
    for (const auto& q : queries)
      q.count_common_bits_many(candidates.data(), candidates.size(), counts.data());
    benchmark::DoNotOptimize(counts.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CommonBitsOfAMillionPairsInLists)
    ->Name("CommonBitsOfAMillionPairs/lists")
    ->Unit(benchmark::kMillisecond);

}  // namespace
