// Costs of the per-frame drawing: the camera feed's upload and draw at 640 x 480 on Mesa's
// software renderer; the CPU work of one renderer frame (matrices, flags and state, nothing to
// draw); and AR frames as vexel-replay --render-out makes them (the generated test world over a
// camera image, every 10th frame written as a PNG), reported as frames per second.
#include "app/render/renderer.h"

#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "app/render/camera_feed_gfx.h"
#include "app/render/testing/top_down_view.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/terrain_generator.h"
#include "app/world/testing/world_fixtures.h"
#include "platform/gl_context.h"
#include "tools/vexel-replay/ar_render.h"

namespace {

constexpr int kVideoW = 640, kVideoH = 480;

std::vector<unsigned char> camera_pattern() {
  std::vector<unsigned char> px(kVideoW * kVideoH * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 7 / 5);
  return px;
}

void BM_CameraFeedUploadAndDraw(benchmark::State& state) {
  gl::GlContext context(480, 640);
  Renderer renderer;
  renderer.init(480, 640, 1.0);
  CameraFeedGFX feed;
  feed.init({VEXEL_VIDEO_BGRA, kVideoW, kVideoH, 480, 640, 0, 0});
  const std::vector<unsigned char> frame = camera_pattern();
  for (auto _ : state) {
    feed.upload(frame.data(), kVideoW, kVideoH);
    renderer.clear();
    feed.draw();
    glFinish();
  }
}
BENCHMARK(BM_CameraFeedUploadAndDraw)->Unit(benchmark::kMillisecond);

// A frame of a state without a world: what the renderer itself costs around its GL calls.
void BM_RendererFrameCpu(benchmark::State& state) {
  gl::GlContext context(32, 48);
  Renderer renderer;
  renderer.init(32, 48, 1.0);
  renderer.sdk_state = [] { return 2; };
  for (auto _ : state) {
    renderer.set_matrices(gl::testing::kTopDownProjection.data(),
                          gl::testing::kTopDownModelview.data());
    renderer.render_points = renderer.render_axes = renderer.render_backdrop = false;
    renderer.render();
    renderer.begin_ui();
    renderer.end_ui();
    renderer.end_frame();
  }
  glFinish();
}
BENCHMARK(BM_RendererFrameCpu)->Unit(benchmark::kMicrosecond);

void BM_RenderOutEveryTenth(benchmark::State& state) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / "vexel-bench-render-out").string();
  std::filesystem::create_directories(dir);
  const std::string region = dir + "/world.mca";
  std::mt19937 rng(7);
  RegionWriter writer;
  for (int z = 0; z < 10; ++z)
    for (int x = 0; x < 10; ++x)
      writer.add_chunk(x, z, world_testing::terrain_chunk(x, z, rng, {true}).nbt());
  writer.write(region);
  replay::RenderOutOptions o;
  o.region_path = region;
  o.out_dir = dir;
  o.resource_dir = world_testing::resource_dir();
  o.ymin = 40;
  o.world_scale = 0.1f;
  std::fflush(stdout);
  replay::ArFrameRenderer renderer(o, {VEXEL_VIDEO_BGRA, kVideoW, kVideoH, 320, 480, 0, 0});
  const std::vector<unsigned char> frame = camera_pattern();
  // A camera half a metre above the world looking down at it.
  const std::array<float, 16> modelview{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0.5f, 1};
  const std::array<float, 16> projection{1.9f, 0, 0,       0, 0, -1.3f, 0,      0,
                                         0,    0, 1.0008f, 1, 0, 0,     -0.08f, 0};
  std::size_t index = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      renderer.render(index++, frame.data(), projection.data(), modelview.data(), 4);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(index));
  state.counters["frames_written"] = static_cast<double>(renderer.frames_written());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RenderOutEveryTenth)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
