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
  std::string resource_dir;                 // "blockterra.yaml" and "terrain2.png"; "": found
  int window_x = 0, window_z = 0;           // the window's first chunk (region column, row)
  int ymin = 0, ymax = 127;
  int every = 10;         // frames 0, every, 2 x every, ... are written
  float world_scale = 1;  // the placement's scale (1: the transform's default)
  // Stand the world on the ground truth's floor (z = 0, z up; metres) through this run's
  // alignment of the tracked camera positions onto the ground truth, in place of the SDK's
  // main plane.
  bool floor_from_truth = false;
};

// Handles one of the render options of vexel-replay (--world, --render-out, --render-every,
// --world-window, --world-ymin, --world-ymax, --world-scale, --world-floor, --resources); false
// when arg is not one of them. Throws platform::UsageError for a bad value.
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

// The matrices and state the replay saw for each frame, kept for drawing afterwards.
struct RecordedFrames {
  struct Frame {
    std::size_t index;
    double time_seconds;
    Matrix4 projection, modelview;
    int state;
  };
  std::vector<Frame> frames;
};

// With a --render-out directory: makes the directory and has the replay record each frame's
// matrices and state. Drawing waits for the end of the replay, when the alignment onto the
// ground truth is known.
std::shared_ptr<RecordedFrames> attach_render_out(ReplayOptions& replay,
                                                  const RenderOutOptions& options);

// Plane-to-map matrix (column-major, with scale) of the ground truth's floor frame (x along
// the truth's x, y up along the truth's z), from one frame's map-to-camera model-view, the
// true camera-to-world pose of the same frame and the metres per map unit.
std::array<float, 16> floor_to_map(const Matrix4& modelview,
                                   const TooN::SE3<double>& camera_to_truth, double scale);

// Draws every recorded frame (pixels read again from the sequence, in the replay's format)
// with an ArFrameRenderer made from the SDK's context, and gives the number written.
// Throws std::runtime_error when the floor is asked for but the run has no alignment.
std::size_t render_recorded_frames(const RecordedFrames& recorded,
                                   const platform::SequenceReader& sequence, int video_format,
                                   const ReplaySummary& summary, const RenderOutOptions& options);

}  // namespace replay
