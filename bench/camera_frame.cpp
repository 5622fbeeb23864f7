// What the app pays per camera frame at the public interface: one 640x480 frame through
// vexel_on_camera_frame (motion decision, camera model, pyramid reused from the last frame,
// state step) in each video format, with the sensor samples the app sends before it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sdk/engine/vexel.h"
#include "sdk/vision/testing/textured_image.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::vector<unsigned char> frame_bytes(int format) {
  const auto grey = vision::testing::render_textured_image(kWidth, kHeight, 7);
  const std::size_t n = std::size_t(kWidth) * kHeight;
  if (format == VEXEL_VIDEO_BGRA) {
    std::vector<unsigned char> bgra(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
      bgra[4 * i] = bgra[4 * i + 1] = bgra[4 * i + 2] = grey[i];
      bgra[4 * i + 3] = 255;
    }
    return bgra;
  }
  if (format == VEXEL_VIDEO_RGB565) {
    std::vector<unsigned char> bytes(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned g = grey[i];
      const std::uint16_t pixel = std::uint16_t(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
      bytes[2 * i] = static_cast<unsigned char>(pixel & 0xFF);
      bytes[2 * i + 1] = static_cast<unsigned char>(pixel >> 8);
    }
    return bytes;
  }
  return std::vector<unsigned char>(grey.begin(), grey.end());
}

void BM_CameraFrame(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  vexel_load_profiles("bench");
  vexel_create(480, 320, kWidth, kHeight, format, "bench");
  const std::vector<unsigned char> pixels = frame_bytes(format);
  double time_seconds = 1;
  for (auto _ : state) {
    vexel_on_device_motion_update(0.01f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f);
    vexel_on_accelerometer_update(0.0f, -1.0f, 0.0f);
    vexel_on_camera_frame(pixels.data(), time_seconds);
    time_seconds += 1.0 / 30;
    benchmark::DoNotOptimize(vexel_get_state());
  }
}
BENCHMARK(BM_CameraFrame)
    ->Arg(VEXEL_VIDEO_RGB565)
    ->Arg(VEXEL_VIDEO_GREY)
    ->Arg(VEXEL_VIDEO_BGRA)
    ->Arg(VEXEL_VIDEO_GREY_IN_PLACE)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
