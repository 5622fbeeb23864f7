// Grey JPEG encoding of a 640x480 key-frame image at quality 75, as the map writer does it,
// beside the same job through turbojpeg's own tjCompress2 in the same run, and the decoding
// that the map reader pays per key frame.
#include "sdk/core/jpeg_codec.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kQuality = 75;

// A camera-like picture: smooth shading with some texture, so the coder has real work.
std::vector<unsigned char> scene() {
  std::vector<unsigned char> pixels(kWidth * kHeight);
  unsigned seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      const double shade = 128 + 60 * std::sin(x * 0.03) * std::cos(y * 0.02);
      const int grain = static_cast<int>((seed >> 16) % 17) - 8;
      pixels[y * kWidth + x] = static_cast<unsigned char>(std::clamp(shade + grain, 0.0, 255.0));
    }
  }
  return pixels;
}

void BM_EncodeGrey(benchmark::State& state) {
  const auto pixels = scene();
  unsigned int size = 0;
  for (auto _ : state) {
    unsigned char* jpeg =
        vision::encode_jpeg(kWidth, kHeight, pixels.data(), &size, kQuality, 1, false);
    benchmark::DoNotOptimize(jpeg);
    delete[] jpeg;
  }
  state.counters["bytes"] = size;
}
BENCHMARK(BM_EncodeGrey)->Name("EncodeGreyQ75/640x480");

void BM_TurbojpegCompress2(benchmark::State& state) {
  const auto pixels = scene();
  tjhandle tj = tjInitCompress();
  unsigned long size = 0;
  for (auto _ : state) {
    unsigned char* jpeg = nullptr;
    if (tjCompress2(tj, pixels.data(), kWidth, 0, kHeight, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY,
                    kQuality, 0) != 0) {
      state.SkipWithError(tjGetErrorStr2(tj));
      break;
    }
    benchmark::DoNotOptimize(jpeg);
    tjFree(jpeg);
  }
  tjDestroy(tj);
  state.counters["bytes"] = size;
}
BENCHMARK(BM_TurbojpegCompress2)->Name("EncodeGreyQ75/640x480/tjCompress2");

void BM_DecodeGrey(benchmark::State& state) {
  const auto pixels = scene();
  unsigned int size = 0;
  unsigned char* jpeg =
      vision::encode_jpeg(kWidth, kHeight, pixels.data(), &size, kQuality, 1, false);
  for (auto _ : state) {
    unsigned char* out = vision::decode_jpeg(kWidth, kHeight, jpeg, static_cast<int>(size));
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  delete[] jpeg;
}
BENCHMARK(BM_DecodeGrey)->Name("DecodeGreyQ75/640x480");

}  // namespace
