// Test support for GL read-back tests: a small offscreen context with the state the renderer
// keeps between drawing steps (2-D texturing and the vertex and texture-coordinate arrays on),
// and pixel lookups in its read-back image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/gl_context.h"

namespace gl::testing {

class GlTestScene {
 public:
  GlTestScene(int width, int height);

  // Orthographic projection of view pixels: (0, 0) at the bottom left, y up, identity
  // modelview and texture matrices.
  void use_pixel_projection();
  void clear(float r = 0, float g = 0, float b = 0);
  // Reads the framebuffer back; pixel() then answers from it (x right, y down from the top).
  void read_back();
  std::array<int, 4> pixel(int x, int y) const;

  GlContext& context() { return context_; }

 private:
  GlContext context_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace gl::testing
