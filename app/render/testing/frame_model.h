// Test support for pictures of whole frames: what the overlay screens put over the scene,
// written as layers (an atlas rectangle drawn into a screen quad, straight or turned about a
// centre, with a tint and an opacity) composed in order over the frame as drawn without them.
// Every pixel of the frame drawn with them must lie within what the layers allow there, so a
// pixel no layer covers must equal the frame without them: nothing opaque where nothing
// belongs. A quad covers the pixel centres inside it; centres on an edge, and texture
// coordinates on a boundary between two texels, may go either way. Atlases are sampled as the
// app's are: nearest where a quad shrinks its picture, linear where it shows it at full size or
// larger.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gl::testing {

// RGBA8 pixels, top row first.
struct Rgba8Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;

  const std::uint8_t* at(int x, int y) const {
    return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  }
};

// The PNG file as RGBA8 (grey and RGB files get opaque alpha); empty when it cannot be read.
Rgba8Image read_png_image(const std::string& path);
// Colours multiplied by their alpha, rounded, as the app's resource images are loaded: an atlas
// as the GL views sample it.
Rgba8Image premultiplied(Rgba8Image image);
void write_png_image(const std::string& path, const Rgba8Image& image);

struct Layer {
  std::string name;
  const Rgba8Image* atlas = nullptr;
  float ax = 0, ay = 0, aw = 0, ah = 0;  // the atlas rectangle, atlas pixels
  // Straight: the screen rectangle (x, y, w, h). Turned: the rectangle (-w/2, push - h/2, w, h)
  // about the centre (x, y), turned clockwise on screen by degrees (0: pushed straight down).
  float x = 0, y = 0, w = 0, h = 0;
  bool turned = false;
  float push = 0, degrees = 0;
  float r = 1, g = 1, b = 1, a = 1;  // the tint and opacity the texels are multiplied by
};

Layer image_layer(const std::string& name, const Rgba8Image& atlas, float ax, float ay, float aw,
                  float ah, float x, float y, float w, float h, float alpha = 1);
Layer turned_layer(const std::string& name, const Rgba8Image& atlas, float ax0, float ay0,
                   float ax1, float ay1, float cx, float cy, float w, float h, float push,
                   float degrees, float r, float g, float b, float a);

// Every pixel of drawn within tolerance of what the layers, composed in order over under,
// allow there. A failure counts the wrong pixels under each layer (the topmost one covering
// them, "nothing" where none does) and gives the first of each.
::testing::AssertionResult frame_matches(const Rgba8Image& drawn, const Rgba8Image& under,
                                         const std::vector<Layer>& layers, int tolerance = 3);

}  // namespace gl::testing
