/*
 * Reads the app's frames back and works out where the terrain box lands on screen, for test
 * assertions. shoot keeps the frame as drawn, then redraws the same camera frame twice: once as
 * the camera image alone, and once with the scene rendered over it. Pixels where scene and camera
 * differ are what the scene added. world_rect takes the box's corners through the world's
 * placement, scales them to SDK units and projects them with the renderer's matrices. world_area
 * clips that rectangle to the view, and expect_world_in_place checks the differing pixels against
 * it.
 */
#include "app/core/testing/screen_shots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/core/tervala.h"
#include "app/render/blockterra_world.h"
#include "app/render/world_transform.h"
#include "platform/gl_context.h"

namespace core_testing {

namespace {

// Mesh units per SDK unit: the renderer scales the mesh by half and the placement puts 1600
// world units in one SDK unit.
constexpr double kMeshPerSdkUnit = 3200;

}  // namespace

// Column-major, so element (row r, column c) sits at m[c * 4 + r] and out = m * v; the translation
// lives in m[12..14].
std::array<double, 4> times(const Mat4& m, const std::array<double, 4>& v) {
  std::array<double, 4> out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[r] += m[c * 4 + r] * v[c];
  }
  return out;
}

gl::testing::Rgba8Image read_frame(const gl::GlContext& context) {
  gl::testing::Rgba8Image image;
  image.width = context.width();
  image.height = context.height();
  image.rgba = context.read_pixels();
  return image;
}

// Perspective divide, then normalised [-1, 1] mapped to pixels with y flipped; clip x/w = 0 gives
// width / 2, and clip y/w = 1 gives 0, the top edge.
bool on_screen(const Mat4& projection, const Mat4& modelview, const std::array<double, 4>& p,
               int width, int height, std::array<float, 2>& out) {
  const std::array<double, 4> clip = times(projection, times(modelview, p));
  // Written as a negation so that a NaN w is rejected too, along with points on or behind the
  // camera plane.
  if (!(clip[3] > 1e-9)) return false;
  out = {static_cast<float>((clip[0] / clip[3] + 1) / 2 * width),
         static_cast<float>((1 - clip[1] / clip[3]) / 2 * height)};
  return true;
}

void shoot(Tervala& app, gl::GlContext& context, const std::vector<std::uint8_t>& bgra,
           const std::string& name, Shot& shot) {
  // This read must come first, because each later step overwrites the framebuffer.
  shot.drawn = read_frame(context);
  app.on_camera_frame(bgra.data());
  context.bind_framebuffer();
  app.clear_frame();
  app.draw_camera_feed();
  shot.camera = read_frame(context);
  app.renderer().render();
  shot.scene = read_frame(context);
  // As the frame's own overlay pass left it.
  app.renderer().begin_ui();
  app.renderer().end_ui();
  // Nothing is written unless the variable is set.
  if (const char* dir = std::getenv("VEXEL_SCREENS_DIR")) {
    gl::testing::write_png_image(std::string(dir) + "/" + name + ".png", shot.drawn);
  }
}

bool world_rect(Tervala& app, const TerrainBox& box, int width, int height,
                std::array<float, 4>& rect) {
  const std::shared_ptr<BlockterraWorld>& world = app.engine().world();
  if (!world || !app.engine().render_world()) return false;
  const Mat4 placement = world->transform().matrix();
  const Renderer& r = app.renderer();
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  // Bit 0 picks x = end, bit 1 picks y = height and bit 2 picks z = end; corner 5 is (end, 0,
  // end).
  for (int corner = 0; corner < 8; ++corner) {
    const std::array<double, 4> mesh{corner & 1 ? box.end : box.first,
                                     corner & 2 ? box.height : 0.0,
                                     corner & 4 ? box.end : box.first, 1};
    std::array<double, 4> sdk = times(placement, mesh);
    // Only x, y and z are divided and w stays 1; 3200 mesh units become one SDK unit.
    for (int k = 0; k < 3; ++k) sdk[k] /= kMeshPerSdkUnit;
    std::array<float, 2> p;
    // A single corner behind the camera fails the whole rectangle, since the min and max of the
    // other corners would not bound the box.
    if (!on_screen(r.projection_matrix(), r.camera_matrix(), sdk, width, height, p)) return false;
    x0 = std::min(x0, p[0]);
    y0 = std::min(y0, p[1]);
    x1 = std::max(x1, p[0]);
    y1 = std::max(y1, p[1]);
  }
  rect = {x0, y0, x1, y1};
  return true;
}

float world_area(Tervala& app, const TerrainBox& box, int width, int height) {
  std::array<float, 4> rect{};
  if (!world_rect(app, box, width, height, rect)) return 0;
  const auto& [x0, y0, x1, y1] = rect;
  // Clipped to the view, with negative extents clamped to 0; rect (-10, 0, 50, 100) on 320 x 240
  // gives 50 * 100 = 5000.
  return std::max(0.0f, std::min<float>(x1, width) - std::max(x0, 0.0f)) *
         std::max(0.0f, std::min<float>(y1, height) - std::max(y0, 0.0f));
}

// Compares only R, G and B; alpha is ignored, and one channel over tolerance is enough.
bool differs(const gl::testing::Rgba8Image& a, const gl::testing::Rgba8Image& b, int x, int y,
             int tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(a.at(x, y)[c] - b.at(x, y)[c]) > tolerance) return true;
  }
  return false;
}

void expect_world_in_place(const Shot& s) {
  ASSERT_TRUE(s.has_world) << "no world drawn";
  const auto& [x0, y0, x1, y1] = s.world_rect;
  int inside = 0, outside = 0, area = 0;
  for (int y = 0; y < s.scene.height; ++y) {
    for (int x = 0; x < s.scene.width; ++x) {
      // Tests the pixel centre against the rectangle widened by 2 on every side.
      const bool in =
          x + 0.5f >= x0 - 2 && x + 0.5f <= x1 + 2 && y + 0.5f >= y0 - 2 && y + 0.5f <= y1 + 2;
      area += in;
      // A pixel counts as drawn by the scene when some channel differs from the camera image by
      // more than 6.
      if (!differs(s.scene, s.camera, x, y, 6)) continue;
      (in ? inside : outside)++;
    }
  }
  EXPECT_EQ(outside, 0) << "world pixels outside (" << x0 << ", " << y0 << ")-(" << x1 << ", " << y1
                        << ")";
  // Integer division, so a rectangle of 12 pixels needs at least 3 changed pixels inside it.
  EXPECT_GT(inside, area / 5) << "the world hardly shows in its rectangle";
}

}  // namespace core_testing
