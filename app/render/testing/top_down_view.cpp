/*
 * Loads the fixed top-down camera into the fixed-function matrix stacks and builds a one-colour
 * texture for read-back tests.
 */
#include "app/render/testing/top_down_view.h"

#include <cstddef>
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
  // Four bytes a pixel, in RGBA order, with alpha forced to 255 so the colour is always opaque.
  std::vector<unsigned char> px(2 * 2 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  return create_texture(px.data(), 2, 2, true, GL_RGBA);
}

}  // namespace gl::testing
