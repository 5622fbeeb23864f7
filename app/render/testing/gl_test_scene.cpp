/*
 * Builds the offscreen GL scene for read-back tests and a key atlas whose tile colours identify
 * the tile. The constructor sets the rasteriser's thread variable, then makes the context, then
 * sets the fixed-function state and the pixel projection. The projection helpers reset the
 * projection, texture and modelview matrices each time. read_back copies the framebuffer into
 * pixels_, and pixel() answers only from that copy. key_tile inverts the atlas colouring for a
 * read-back colour.
 */
#include "app/render/testing/gl_test_scene.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace gl::testing {

GLTexture key_atlas() {
  std::vector<unsigned char> px(256 * 256 * 4);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      unsigned char* p = &px[(static_cast<std::size_t>(y) * 256 + x) * 4];
      // x = 37 lies in column 2, so red is 8 + 32 = 40. Each tile is 16 texels wide.
      p[0] = static_cast<unsigned char>(8 + 16 * (x / 16));
      p[1] = static_cast<unsigned char>(8 + 16 * (y / 16));
      p[2] = 255;
      p[3] = 255;
    }
  }
  // Texture rows are bottom first, as the PNG loaders leave them.
  flip_rows(px.data(), 256 * 4, 256);
  GLTexture t = GLTexture::create(GL_RGBA, 256, 256, GL_REPEAT, GL_NEAREST, GL_NEAREST, false,
                                  false, GL_UNSIGNED_BYTE, GL_TEXTURE_2D);
  // The rows are tightly packed bytes, so an unpack alignment of 1 reads them as laid out.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  t.sub_image(px.data(), 256, 256, GL_UNSIGNED_BYTE, 0, 0);
  return t;
}

// Searches all 16 x 16 tiles for the nearest colour by squared red and green distance; blue plays
// no part. rgb (40, 24) with factor 1 gives column 2, row 1. On a tie the first tile found stays.
std::array<int, 2> key_tile(const std::array<int, 4>& rgb, float factor) {
  std::array<int, 2> best{-1, -1};
  float best_d = std::numeric_limits<float>::max();
  for (int row = 0; row < 16; ++row) {
    for (int col = 0; col < 16; ++col) {
      const float dr = rgb[0] - (8 + 16 * col) * factor, dg = rgb[1] - (8 + 16 * row) * factor;
      const float d = dr * dr + dg * dg;
      if (d < best_d) {
        best_d = d;
        best = {col, row};
      }
    }
  }
  return best;
}

namespace {

// Mesa's software rasteriser draws on threads of its own that ThreadSanitizer cannot see into;
// drawing on the calling thread keeps its reports to our code. Read when the first context is
// made, so it must be set before that.
int single_threaded_rasteriser() {
  // The final 0 keeps any value already in the environment.
  setenv("LP_NUM_THREADS", "0", 0);
  return 0;
}

}  // namespace

GlTestScene::GlTestScene(int width, int height)
    : context_((single_threaded_rasteriser(), width), height) {
  glEnable(GL_TEXTURE_2D);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisable(GL_BLEND);
  use_pixel_projection();
}

void GlTestScene::use_pixel_projection() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Bottom left origin with y up, one unit per view pixel.
  glOrthof(0, static_cast<float>(context_.width()), 0, static_cast<float>(context_.height()), -1,
           1);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void GlTestScene::use_mesh_projection(float x0, float x1, float y0, float y1) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // A wide depth range so that meshes of any height stay unclipped.
  glOrthof(x0, x1, y0, y1, -100000, 100000);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // Texture coordinates given in atlas units; 16384 maps to 0.5.
  glScalef(1.0f / 32768, 1.0f / 32768, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_DEPTH_TEST);
  glCullFace(GL_BACK);
  glAlphaFunc(GL_GREATER, 0.5f);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void GlTestScene::clear(float r, float g, float b) {
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void GlTestScene::read_back() {
  pixels_ = context_.read_pixels();
}

std::array<int, 4> GlTestScene::pixel(int x, int y) const {
  // Row-major RGBA. at() throws std::out_of_range before read_back or outside the image.
  const std::size_t i = (static_cast<std::size_t>(y) * context_.width() + x) * 4;
  return {pixels_.at(i), pixels_.at(i + 1), pixels_.at(i + 2), pixels_.at(i + 3)};
}

}  // namespace gl::testing
