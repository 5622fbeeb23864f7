// Cost of bringing one 640x480 camera frame to level 0 of a pyramid, and of halving it, by the
// routines that run on every frame; the plain reference code runs beside them for comparison.
#include "sdk/core/pixel_conversions.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sdk/core/image.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Seeded with a fixed value, so every benchmark and every run sees the same pixels; each element
// is a 32-bit draw cast to T, which keeps its low 8 or 16 bits.
template <class T>
std::vector<T> random_frame(std::size_t elements) {
  std::mt19937 rng(7);
  std::vector<T> frame(elements);
  for (T& v : frame) v = static_cast<T>(rng());
  return frame;
}

// The converter is a template argument, so the optimised routine and its plain reference are timed
// on the same frame into the same grey image; ClobberMemory makes the grey writes count as
// observed, so the loop is kept.
template <void (*Convert)(const unsigned char*, const vision::ImageSlice<unsigned char>&)>
void BM_BgraToGray(benchmark::State& state) {
  // Four bytes per pixel: 640 x 480 x 4 = 1,228,800 bytes.
  const auto frame = random_frame<unsigned char>(kWidth * kHeight * 4);
  vision::Image<unsigned char> grey(kWidth, kHeight);
  for (auto _ : state) {
    Convert(frame.data(), grey);
    benchmark::ClobberMemory();
  }
}
// Each routine is registered under an explicit name, and the plain reference carries the /plain
// suffix.
BENCHMARK(BM_BgraToGray<vision::bgra_to_gray>)->Name("BgraToGray/640x480");
BENCHMARK(BM_BgraToGray<vision::plain::bgra_to_gray>)->Name("BgraToGray/640x480/plain");

template <void (*Convert)(const std::uint16_t*, const vision::ImageSlice<unsigned char>&)>
void BM_Rgb565ToGray(benchmark::State& state) {
  // One 16-bit RGB565 word per pixel: 307,200 words.
  const auto frame = random_frame<std::uint16_t>(kWidth * kHeight);
  vision::Image<unsigned char> grey(kWidth, kHeight);
  for (auto _ : state) {
    Convert(frame.data(), grey);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Rgb565ToGray<vision::rgb565_to_gray>)->Name("Rgb565ToGray/640x480");
BENCHMARK(BM_Rgb565ToGray<vision::plain::rgb565_to_gray>)->Name("Rgb565ToGray/640x480/plain");

template <void (*Halve)(const vision::ImageSlice<const unsigned char>&,
                        const vision::ImageSlice<unsigned char>&)>
void BM_HalfSample(benchmark::State& state) {
  vision::Image<unsigned char> level0(kWidth, kHeight);
  const auto pixels = random_frame<unsigned char>(level0.pixel_count());
  std::copy(pixels.begin(), pixels.end(), level0.data);
  // The halved level is 320 x 240 and is reused by every run.
  vision::Image<unsigned char> level1(kWidth / 2, kHeight / 2);
  for (auto _ : state) {
    Halve(level0, level1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HalfSample<vision::half_sample>)->Name("HalfSample/640x480");
BENCHMARK(BM_HalfSample<vision::plain::half_sample>)->Name("HalfSample/640x480/plain");

}  // namespace
