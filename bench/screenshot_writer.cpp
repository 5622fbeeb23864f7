// What a screenshot costs: one writer job as a writer thread runs it (a 1280x720 GL frame
// scaled to 960x540, turned and encoded at quality 88 and written to a file, and a 640x480
// camera frame turned without scaling), and what the frame loop itself pays for a camera
// capture (the copy and the hand-off to a writer thread, the write left running).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/render/image_writer.h"
#include "app/render/screenshot_grabber.h"
#include "sdk/core/file_util.h"

// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

// A camera-like frame: smooth shading with some grain, 4 bytes a pixel.
std::shared_ptr<std::vector<unsigned char>> frame(int width, int height) {
  auto pixels =
      std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(width) * height * 4);
  unsigned seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &(*pixels)[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const double shade = 128 + 60 * std::sin(x * 0.03 + c) * std::cos(y * 0.02);
        p[c] = static_cast<unsigned char>(shade + static_cast<int>((seed >> 16) % 17) - 8);
      }
      p[3] = 255;
    }
  }
  return pixels;
}

std::string scratch_path(const char* name) {
  return "/tmp/vexel-bench-" + std::to_string(::getpid()) + "-" + name;
}

void BM_WriteImageJob(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const bool from_gl = state.range(2) != 0;
  ImageWriteJob job;
  job.path = scratch_path("job.jpg");
  job.rotation = from_gl ? kRotateNone : kRotateClockwise;
  job.width = width;
  job.height = height;
  std::tie(job.target_width, job.target_height) = screenshot_target_size(width, height);
  job.pixels = frame(width, height);
  job.quality = kScreenshotQuality;
  job.colour_space = from_gl ? JCS_EXT_RGBX : JCS_EXT_BGRX;
  job.bottom_up = from_gl;
  for (auto _ : state) {
    if (!write_image_job(job)) {
      state.SkipWithError("the file was not written");
      break;
    }
  }
  util::remove_file(job.path);
}
BENCHMARK(BM_WriteImageJob)
    ->Name("WriteImageJob/gl_1280x720_to_960x540")
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteImageJob)
    ->Name("WriteImageJob/camera_640x480_turned")
    ->Args({640, 480, 0})
    ->Unit(benchmark::kMillisecond);

// The frame loop's share of a numbered request's camera file. Writes are joined outside the
// timing, one capture per slot round, so that a capture never waits for a lapped writer.
void BM_CaptureCameraFrame(benchmark::State& state) {
  const auto pixels = frame(640, 480);
  const std::string folder = scratch_path("captures");
  util::ensure_directory(folder);
  ScreenshotGrabber grabber(folder);
  for (auto _ : state) {
    state.PauseTiming();
    join_image_writers();
    grabber.discard_screenshots();
    grabber.request_screenshot();
    state.ResumeTiming();
    grabber.capture_camera_frame(pixels->data(), 640, 480, 0);
  }
  join_image_writers();
  grabber.discard_screenshots();
  ::rmdir(folder.c_str());
}
BENCHMARK(BM_CaptureCameraFrame)->Name("CaptureCameraFrame/640x480")->Unit(benchmark::kMicrosecond);

}  // namespace
