/*
 * Draws one camera frame in layers and manages the fixed-function GL state around them. init loads
 * the textures and sets the state. render loads the stored camera matrices, draws optional point
 * sprites and axes, then, in tracked states with a known pose, the backdrop and the engine's
 * world, and finally an optional logo in the UI projection. ortho_ records whether the UI
 * orthographic projection is loaded, and use_ui_projection reloads it only when ortho_ is false.
 * read_pixels copies the bound render buffer into a new RGBA buffer.
 */
#include "app/render/renderer.h"

#include <GLES/glext.h>

#include <stdexcept>

#include "app/render/gl_helpers.h"
#include "app/render/model_backdrop.h"
#include "app/render/tervala_engine.h"
#include "platform/gl_context.h"

namespace {

// World texture coordinates are 16-bit atlas units; 3200 mesh units make one SDK unit.
constexpr float kAtlasUnit = 1.0f / 32768;
constexpr float kMeshUnit = 1.0f / 3200;
constexpr float kPointSize = 32;
constexpr PointColour kPointColour{0.9f, 0.95f, 1.0f};

}  // namespace

Renderer::~Renderer() {
  for (GLuint* name : {&ui2_texture, &point_texture, &logo_texture}) {
    if (*name != 0) glDeleteTextures(1, name);
  }
}

void Renderer::init(int viewport_width, int viewport_height, double scale) {
  viewport_width_ = viewport_width;
  viewport_height_ = viewport_height;
  ui_scale_factor_ = scale;
  point_texture = gl::load_png_texture("trackpoint.png", false);
  logo_texture = gl::load_png_texture("qbr.png", false);
  ui2_texture = gl::load_png_texture("ui2.png", false);
  setup_gl_state();
}

void Renderer::setup_gl_state() {
  // The viewport is in scaled device pixels while use_ui_projection keeps the unscaled size. For
  // example, 320 x 480 at scale 2 gives a 640 x 960 viewport with UI coordinates still 320 x 480.
  glViewport(0, 0, static_cast<int>(viewport_width_ * ui_scale_factor_),
             static_cast<int>(viewport_height_ * ui_scale_factor_));
  glColor4ub(255, 255, 255, 255);
  glPointSize(1);
  glLineWidth(4);
  glShadeModel(GL_SMOOTH);
  // Blending is configured but left off; begin_ui and the logo enable it only around the overlay
  // drawing.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glAlphaFunc(GL_GREATER, 0.5f);
  glCullFace(GL_BACK);
  glPolygonOffset(1, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glDisable(GL_LIGHTING);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_COLOR_MATERIAL);
  glDisable(GL_CULL_FACE);
  glPointParameterf(GL_POINT_SIZE_MAX, 64);
  glTexEnvi(GL_POINT_SPRITE_OES, GL_COORD_REPLACE_OES, GL_TRUE);
  ortho_ = false;
  use_ui_projection();
}

void Renderer::use_ui_projection() {
  if (ortho_) return;
  ortho_ = true;
  glDisable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Bottom and top are swapped so y grows downward from the top-left corner, in unscaled viewport
  // units.
  glOrthof(0, static_cast<float>(viewport_width_), static_cast<float>(viewport_height_), 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void Renderer::set_matrices(const float* projection, const float* modelview) {
  std::copy(projection, projection + 16, projection_matrix_.begin());
  std::copy(modelview, modelview + 16, camera_matrix_.begin());
}

void Renderer::clear() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void Renderer::render() {
  if (stop_rendering_) return;
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(projection_matrix_.data());
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(camera_matrix_.data());
  // The overlay pass of the previous frame left the depth test off; the sprites keep that.
  if (render_points) {
    draw_point_cloud(point_cloud_, ortho_, kPointSize, kPointColour, point_texture);
  }
  // The camera projection has just replaced the UI one, so the flag is cleared to make the next
  // use_ui_projection reload it.
  ortho_ = false;
  glEnable(GL_DEPTH_TEST);
  if (render_axes) draw_axes();
  if (stop_rendering_) return;

  const int state = sdk_state ? sdk_state() : 0;
  // The world is drawn only in SDK states 4 and 7; with no state callback the state counts as 0.
  if (state == 4 || state == 7) {
    if (!pose_known()) return;
    if (render_backdrop && model_backdrop_ != nullptr && target_extent) {
      const std::pair<double, double> e = target_extent();
      // The backdrop needs both extents positive; a zero or negative extent skips it but not the
      // world.
      if (e.first > 0 && e.second > 0) model_backdrop_->render(e, camera_transform_);
    }
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    // Both matrices are pushed here and popped afterwards, ending in modelview mode for the code
    // that follows.
    glScalef(kAtlasUnit, kAtlasUnit, kAtlasUnit);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixf(camera_matrix_.data());
    glScalef(kMeshUnit, kMeshUnit, kMeshUnit);
    if (qb_engine_ != nullptr) {
      // The three values are the third row of the column-major camera matrix.
      qb_engine_->render(camera_matrix_[2], camera_matrix_[6], camera_matrix_[10]);
    }
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
  if (render_logo) {
    use_ui_projection();
    glEnable(GL_BLEND);
    // The 256 x 32 logo is centred horizontally near 79 percent of the height: a 640 x 480
    // viewport puts it at (192, 363).
    gl::draw_textured_quad(logo_texture, static_cast<float>((viewport_width_ - 256) / 2),
                           static_cast<float>(static_cast<int>(viewport_height_ * 0.79 - 16)), 256,
                           32, 0, 0, 1, 1);
    glDisable(GL_BLEND);
    ortho_ = false;
  }
}

bool Renderer::pose_known() const {
  // A camera matrix with both [0] and [5] exactly 1, as an identity has, counts as no pose.
  return !(camera_matrix_[0] == 1.0f && camera_matrix_[5] == 1.0f);
}

bool Renderer::scene_tracked() const {
  const int state = sdk_state ? sdk_state() : 0;
  return (state == 4 || state == 7) && pose_known();
}

bool Renderer::draws_world() const {
  return !stop_rendering_ && scene_tracked() && qb_engine_ != nullptr && qb_engine_->shows_world();
}

void Renderer::begin_ui() {
  use_ui_projection();
  glEnable(GL_BLEND);
}

void Renderer::end_ui() {
  glDisable(GL_BLEND);
}

void Renderer::draw_axes() {
  static const GLfloat vertices[18] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  static const GLfloat colours[24] = {1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1,
                                      0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1};
  glDisable(GL_TEXTURE_2D);
  // The colour array is enabled only for this draw. Afterwards the current colour is set back to
  // white and texturing is restored, the state the other draws start from.
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, vertices);
  glColorPointer(4, GL_FLOAT, 0, colours);
  glDrawArrays(GL_LINES, 0, 6);
  glDisableClientState(GL_COLOR_ARRAY);
  glColor4f(1, 1, 1, 1);
  glEnable(GL_TEXTURE_2D);
}

void Renderer::warm_up_world() {
  if (qb_engine_ == nullptr) return;
  // Whatever projection is current would put the world somewhere in the visible frame; with
  // colour and depth writes off it lands nowhere.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glDepthMask(GL_FALSE);
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glScalef(kAtlasUnit, kAtlasUnit, kAtlasUnit);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  qb_engine_->render_world_unit();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void Renderer::read_pixels(std::shared_ptr<std::vector<unsigned char>>& pixels, int& width,
                           int& height) {
  GLint framebuffer = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &framebuffer);
  GLint w = 0, h = 0;
  const gl::Extensions& e = gl::extensions();
  // Without a bound framebuffer or the renderbuffer query, the size stays 0 and the call throws
  // instead of reading.
  if (framebuffer != 0 && e.get_renderbuffer_parameter != nullptr) {
    e.get_renderbuffer_parameter(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &w);
    e.get_renderbuffer_parameter(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &h);
  }
  if (w <= 0 || h <= 0) {
    throw std::runtime_error("cannot read the frame back: no render buffer with a size is bound");
  }
  renderbuffer_width_ = w;
  renderbuffer_height_ = h;
  width = w;
  height = h;
  // Four bytes per RGBA pixel, so 640 x 480 gives 1,228,800 bytes. Rows are then multiples of 4,
  // matching the pack alignment.
  pixels = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(w) *
                                                        static_cast<std::size_t>(h) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels->data());
}
