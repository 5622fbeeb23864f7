// The per-frame GL drawing of the core: the fixed GL state every drawing step relies on, the
// 3-D scene of a frame (point sprites, axes, and while a map or target is tracked with a real
// pose the backdrop and the block world), the logo, the brackets of the 2-D overlay pass, and
// the read-back of the finished frame. Viewport sizes in points, matrices column-major as the
// SDK gives them. GL (main) thread only; the pointed-to cloud, backdrop and engine are not owned.
#pragma once

#include <GLES/gl.h>
#include <TooN/se3.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/render/point_sprites.h"

class ModelBackdrop;
class TervalaEngine;

class Renderer {
 public:
  using Matrix = std::array<float, 16>;

  // Set by the session before every render().
  bool render_backdrop = false;
  bool render_axes = false;
  bool render_points = false;
  bool render_logo = false;

  GLuint ui2_texture = 0;
  GLuint point_texture = 0;
  GLuint logo_texture = 0;

  // The SDK's state code and the tracked target's extent; the public vexel_ functions unless
  // a test or a tool replaces them.
  std::function<int()> sdk_state = vexel_get_state;
  std::function<std::pair<double, double>()> target_extent = [] { return image_target_extent(); };

  Renderer() = default;
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void set_point_cloud(const VexelContainer* cloud) { point_cloud_ = cloud; }
  void set_model_backdrop(const ModelBackdrop* backdrop) { model_backdrop_ = backdrop; }
  void set_engine(TervalaEngine* engine) { qb_engine_ = engine; }

  // Stores the viewport (points) and pixels per point, loads "trackpoint.png", "qbr.png" and
  // "ui2.png" from the app's resources (a missing one leaves its name 0) and sets the GL state.
  void init(int viewport_width, int viewport_height, double scale);
  void setup_gl_state();
  void set_matrices(const float* projection, const float* modelview);
  void clear();
  void render();
  // Whether render() would draw the creation with the matrices, SDK state and engine as they
  // are now: not stopped, a map or target tracked with a real pose, a world shown.
  bool draws_world() const;
  void begin_ui();
  void end_ui();
  // The whole bound render buffer as RGBA rows, bottom row first. Its size is asked of GL on
  // every call (the surface may have changed); throws std::runtime_error when nothing with a
  // size is bound, rather than handing back a 0 x 0 image.
  void read_pixels(std::shared_ptr<std::vector<unsigned char>>& pixels, int& width, int& height);
  void draw_axes();
  // Draws the world once at unit direction without touching any pixel or depth, so that its
  // first real frame costs no more than the others.
  void warm_up_world();
  void start() { stop_rendering_ = false; }
  void stop() { stop_rendering_ = true; }
  void end_frame() {}

  bool ortho() const { return ortho_; }
  bool stopped() const { return stop_rendering_; }
  const Matrix& projection_matrix() const { return projection_matrix_; }
  const Matrix& camera_matrix() const { return camera_matrix_; }

 private:
  void use_ui_projection();
  // The SDK has given a pose: it answers the identity until it has one.
  bool pose_known() const;
  // A map or target is tracked and the SDK has given a pose: the scene stands in the view.
  bool scene_tracked() const;

  bool stop_rendering_ = false;
  int viewport_width_ = 0, viewport_height_ = 0;
  int renderbuffer_width_ = 0, renderbuffer_height_ = 0;
  double ui_scale_factor_ = 1.0;
  bool ortho_ = false;
  Matrix projection_matrix_{};
  Matrix camera_matrix_{};
  // Identity rotation and no translation: the sky band of the backdrop stays fixed.
  TooN::SE3<float> camera_transform_;
  const VexelContainer* point_cloud_ = nullptr;
  const ModelBackdrop* model_backdrop_ = nullptr;
  TervalaEngine* qb_engine_ = nullptr;
};
