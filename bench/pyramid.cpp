// What every camera frame pays for its pyramid and corners: a textured 640x480 BGRA frame
// into the five levels, then FAST-9 detection, scoring, suppression and the structure-tensor
// filter at threshold 10 (corners per level reported as counters); and the two per-frame
// queries on a built pyramid, corners spread over a grid and corners along a segment.
#include "sdk/vision/pyramid.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/vision/testing/noise_texture.h"
#include "sdk/vision/testing/textured_image.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::vector<unsigned char> bgra_frame() {
  const auto grey = vision::testing::render_textured_image(kWidth, kHeight, 2024);
  std::vector<unsigned char> bgra(std::size_t(kWidth) * kHeight * 4);
  for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight; ++i) {
    bgra[4 * i] = grey[i];
    bgra[4 * i + 1] = grey[i];
    bgra[4 * i + 2] = grey[i];
    bgra[4 * i + 3] = 255;
  }
  return bgra;
}

void report_levels(benchmark::State& state, const SIFT::Pyramid& pyramid) {
  for (const SIFT::Pyramid::Level& level : pyramid.levels) {
    const std::string n = std::to_string(level.number);
    state.counters["raw" + n] = level.raw_end - level.raw_begin;
    state.counters["kept" + n] = level.selected_end - level.selected_begin;
  }
}

// One frame through the pyramid and the filtered selection at threshold 10; `load` hands
// the frame to the pyramid in its video format.
template <typename Load>
void run_pyramid_and_corners(benchmark::State& state, Load load) {
  SIFT::Pyramid pyramid;
  pyramid.allocate_levels(kWidth, kHeight);
  const std::vector<int> thresholds = {10};
  for (auto _ : state) {
    load(pyramid);
    pyramid.detect_corners(thresholds, true);
    benchmark::DoNotOptimize(pyramid.selected.data());
  }
  report_levels(state, pyramid);
}

void BM_PyramidAndCornersFromBgra(benchmark::State& state) {
  const auto frame = bgra_frame();
  run_pyramid_and_corners(state, [&](SIFT::Pyramid& pyramid) {
    pyramid.set_image_bgra(frame.data(), kWidth, kHeight);
  });
}
BENCHMARK(BM_PyramidAndCornersFromBgra)->Unit(benchmark::kMillisecond);

void BM_PyramidAndCornersFromGrey(benchmark::State& state) {
  const auto grey = vision::testing::render_textured_image(kWidth, kHeight, 2024);
  run_pyramid_and_corners(
      state, [&](SIFT::Pyramid& pyramid) { pyramid.set_image_gray(grey.data(), kWidth, kHeight); });
}
BENCHMARK(BM_PyramidAndCornersFromGrey)->Unit(benchmark::kMillisecond);

// A richly textured frame, as real recordings of detailed scenes are: the textured frame with
// fine noise of 15% contrast over it, about 13,000 raw corners at level 0. One pyramid object
// takes frame after frame, as the SDK's frame loop does, so what it reallocates per frame
// shows here.
void BM_PyramidAndCornersRichTexture(benchmark::State& state) {
  std::vector<unsigned char> grey(std::size_t(kWidth) * kHeight + 31);
  vision::testing::fill_noise_texture(
      vision::ImageSlice<unsigned char>(grey.data(), kWidth, kHeight), 4, 77);
  const auto base = vision::testing::render_textured_image(kWidth, kHeight, 2024);
  for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight; ++i)
    grey[i] = static_cast<unsigned char>(
        std::min(255.0, std::max(0.0, base[i] + (grey[i] - 128) * 0.15)));
  run_pyramid_and_corners(
      state, [&](SIFT::Pyramid& pyramid) { pyramid.set_image_gray(grey.data(), kWidth, kHeight); });
}
BENCHMARK(BM_PyramidAndCornersRichTexture)->Unit(benchmark::kMillisecond);

// Relocalisation's spread: 5 x 3 cells, 10 per cell, border divisor 1, filter on.
void BM_DistributedCorners(benchmark::State& state) {
  const auto frame = bgra_frame();
  SIFT::Pyramid pyramid;
  pyramid.allocate_levels(kWidth, kHeight);
  pyramid.set_image_bgra(frame.data(), kWidth, kHeight);
  std::vector<SIFT::DetectedCorner> work, out;
  pyramid.distributed_corners(work, out, 5, 3, 10, 1, SIFT::Pyramid::default_thresholds(), true);
  for (auto _ : state) {
    pyramid.distributed_corners(work, out, 5, 3, 10, 1, SIFT::Pyramid::default_thresholds(), true);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["selected"] = double(pyramid.selected.size());
  state.counters["returned"] = double(out.size());
}
BENCHMARK(BM_DistributedCorners)->Unit(benchmark::kMicrosecond);

// A segment across the whole frame, corner to corner, on level 0 (20 x 20 cells).
void BM_CornersAlongSegment(benchmark::State& state) {
  const auto frame = bgra_frame();
  SIFT::Pyramid pyramid;
  pyramid.allocate_levels(kWidth, kHeight);
  pyramid.set_image_bgra(frame.data(), kWidth, kHeight);
  pyramid.build_corner_grids();
  const int level = int(state.range(0));
  std::vector<int> out;
  for (auto _ : state) {
    pyramid.levels[level].corners_along_segment(0, 0, kWidth - 1, kHeight - 1, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["indices"] = double(out.size());
}
BENCHMARK(BM_CornersAlongSegment)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
