// Cost of resampling a screenshot as the image writer threads pay it: a 1280x720 and a
// 1920x1080 premultiplied RGBA frame brought to the 960-pixel longer side, and a 3x2-to-1280x720
// enlargement for the other direction.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform/shell_image.h"

namespace {

void BM_ResizeRgba(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int new_width = static_cast<int>(state.range(2));
  const int new_height = static_cast<int>(state.range(3));
  std::vector<unsigned char> frame(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
  }
  for (auto _ : state) {
    unsigned char* resized =
        platform::shell_resize_rgba(frame.data(), width, height, new_width, new_height);
    benchmark::DoNotOptimize(resized);
    std::free(resized);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ResizeRgba)
    ->Args({1280, 720, 960, 540})
    ->Args({1920, 1080, 960, 540})
    ->Args({3, 2, 1280, 720})
    ->Unit(benchmark::kMillisecond);

}  // namespace
