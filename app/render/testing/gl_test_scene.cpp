#include "app/render/testing/gl_test_scene.h"

namespace gl::testing {

GlTestScene::GlTestScene(int width, int height) : context_(width, height) {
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
  glOrthof(0, static_cast<float>(context_.width()), 0, static_cast<float>(context_.height()), -1,
           1);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void GlTestScene::clear(float r, float g, float b) {
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void GlTestScene::read_back() {
  pixels_ = context_.read_pixels();
}

std::array<int, 4> GlTestScene::pixel(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * context_.width() + x) * 4;
  return {pixels_.at(i), pixels_.at(i + 1), pixels_.at(i + 2), pixels_.at(i + 3)};
}

}  // namespace gl::testing
