// Test support for GL read-back tests: a small offscreen context with the state the renderer
// keeps between drawing steps (2-D texturing and the vertex and texture-coordinate arrays on),
// and pixel lookups in its read-back image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "app/render/gl_texture.h"
#include "platform/gl_context.h"

namespace gl::testing {

// A 256 x 256 terrain atlas of flat tiles whose colour names the tile: red = 8 + 16 column,
// green = 8 + 16 row, blue 255. Nearest filtering, so a pixel shows one tile's colour.
GLTexture key_atlas();
// The tile (column, row) whose key colour, times a brightness factor, is nearest to rgb.
std::array<int, 2> key_tile(const std::array<int, 4>& rgb, float factor);

class GlTestScene {
 public:
  GlTestScene(int width, int height);

  // Orthographic projection of view pixels: (0, 0) at the bottom left, y up, identity
  // modelview and texture matrices.
  void use_pixel_projection();
  // Orthographic view of mesh units [x0, x1] x [y0, y1] looking along -z, texture matrix
  // scaled to atlas units (1/32768), depth test on.
  void use_mesh_projection(float x0, float x1, float y0, float y1);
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
