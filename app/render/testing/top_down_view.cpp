#include "app/render/testing/top_down_view.h"

#include <vector>

#include "app/render/gl_helpers.h"

namespace gl::testing {

void use_top_down_view() {
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(kTopDownProjection.data());
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(kTopDownModelview.data());
}

GLuint solid_texture(unsigned char r, unsigned char g, unsigned char b) {
  std::vector<unsigned char> px;
  for (int i = 0; i < 4; ++i) px.insert(px.end(), {r, g, b, 255});
  return create_texture(px.data(), 2, 2, true, GL_RGBA);
}

}  // namespace gl::testing
