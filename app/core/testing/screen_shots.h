// Test support for pictures of the app's own frames: one frame read back as drawn, again with
// the camera image alone and with the scene but no overlay views, and where the world's meshed
// chunks stand on screen through their placement, the tracked pose and the projection. The
// world is a block of generated terrain (core_testing::write_terrain_region). With
// VEXEL_SCREENS_DIR set, each shot is also written there as NAME.png. Main thread, GL context
// current.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/render/testing/frame_model.h"

class Tervala;
namespace gl {
class GlContext;
}

namespace core_testing {

using Mat4 = std::array<float, 16>;  // column-major

// The terrain's box in mesh units: x and z over [first, end), y from the ground (0) up to
// height.
struct TerrainBox {
  float first = 0, end = 0, height = 0;
};

struct Shot {
  gl::testing::Rgba8Image drawn, scene, camera;
  std::vector<gl::testing::Layer> layers;
  std::array<float, 4> world_rect{};  // x0, y0, x1, y1 on screen; empty without a world
  bool has_world = false;
};

gl::testing::Rgba8Image read_frame(const gl::GlContext& context);

std::array<double, 4> times(const Mat4& m, const std::array<double, 4>& v);

// A point (homogeneous) through the model-view and projection onto a view of width x height,
// top-left origin; false behind the camera.
bool on_screen(const Mat4& projection, const Mat4& modelview, const std::array<double, 4>& p,
               int width, int height, std::array<float, 2>& out);

// The frame just drawn, then the same camera frame (bgra) again: the camera image alone and
// the scene without the overlay views. Written as NAME.png under VEXEL_SCREENS_DIR.
void shoot(Tervala& app, gl::GlContext& context, const std::vector<std::uint8_t>& bgra,
           const std::string& name, Shot& shot);

// The screen rectangle of the terrain box through the world's placement and the tracked pose;
// false without a world shown or with a corner behind the camera.
bool world_rect(Tervala& app, const TerrainBox& box, int width, int height,
                std::array<float, 4>& rect);
// How much of the view that rectangle covers, square pixels.
float world_area(Tervala& app, const TerrainBox& box, int width, int height);

bool differs(const gl::testing::Rgba8Image& a, const gl::testing::Rgba8Image& b, int x, int y,
             int tolerance);

// The scene is the camera image except inside the world's rectangle (2 pixels of slack),
// where the world covers more than a fifth of it.
void expect_world_in_place(const Shot& shot);

}  // namespace core_testing
