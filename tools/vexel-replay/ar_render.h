// The AR picture of a replay: each frame drawn offscreen as the app draws it (camera image,
// then the scene renderer with the SDK's projection and model-view, the block world placed on
// the SDK's main plane by the placement transform), and every Nth frame written as a PNG.
// Makes its own GL context on the calling thread, which must make every call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/engine/vexel.h"
#include "tools/vexel-replay/replay.h"

namespace replay {

struct RenderOutOptions {
  std::string region_path;                  // the world; empty renders without one
  std::string out_dir;                      // where the frames go; empty writes none
  std::string resource_dir = "resources/";  // "blockterra.yaml" and "terrain2.png"
  int window_x = 0, window_z = 0;           // the window's first chunk (region column, row)
  int ymin = 0, ymax = 127;
  int every = 10;         // frames 0, every, 2 x every, ... are written
  float world_scale = 1;  // the placement's scale (1: the transform's default)
};

// Handles one of the render options of vexel-replay (--world, --render-out, --render-every,
// --world-window, --world-ymin, --world-ymax, --world-scale, --resources); false when arg is
// not one of them. Throws platform::UsageError for a bad value.
bool parse_render_option(const std::string& arg, const char* value, RenderOutOptions& options);
// Usage lines of those options.
extern const char kRenderOptionsUsage[];

class ArFrameRenderer {
 public:
  // The GL surface has the context's viewport size; the world (when given) is loaded and
  // meshed here. Throws std::invalid_argument for options out of range and
  // std::runtime_error when the world, the resources or GL cannot be had.
  ArFrameRenderer(const RenderOutOptions& options, const vexel_context& context);
  ~ArFrameRenderer();
  ArFrameRenderer(const ArFrameRenderer&) = delete;
  ArFrameRenderer& operator=(const ArFrameRenderer&) = delete;

  // Draws frame index with the camera pixels (the context's format and size), the SDK's
  // matrices (column-major) and state code, and writes it when its turn has come. Throws
  // std::runtime_error when a frame cannot be written.
  void render(std::size_t index, const void* pixels, const float* projection,
              const float* modelview, int state);

  // The last frame drawn, RGBA rows top first.
  std::vector<std::uint8_t> image() const;
  int width() const;
  int height() const;
  std::size_t frames_written() const;
  // The world's placement matrix in mesh units (column-major), identity without a world.
  std::array<float, 16> world_matrix() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// With a --render-out directory: makes the directory and hooks an ArFrameRenderer into the
// replay, made on its first frame from the SDK's context (vexel_get_context). The count of
// frames written ends up in *written.
void attach_render_out(ReplayOptions& replay, const RenderOutOptions& options,
                       std::shared_ptr<std::size_t> written);

}  // namespace replay
