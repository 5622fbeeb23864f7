// Test support for scene read-back tests: a camera straight above the SDK's plane y = 0, with
// x to the right of the image and z down it, and a solid-colour texture.
#pragma once

#include <GLES/gl.h>

#include <array>

namespace gl::testing {

// As the SDK gives them: the camera looks along its +z axis (the model-view's third row, here
// straight down) with image y downwards. A quarter turn about x, so elements 0 and 5 do not
// both read 1; orthographic over x and z from -1 to 1, heights from -10 to 10.
// clang-format off
constexpr std::array<float, 16> kTopDownModelview{1, 0, 0, 0,  0, 0, -1, 0,  0, 1, 0, 0,  0, 0, 0, 1};
constexpr std::array<float, 16> kTopDownProjection{1, 0, 0, 0,  0, -1, 0, 0,  0, 0, 0.1f, 0,  0, 0, 0, 1};
// clang-format on

// Loads both matrices (model-view last, left current).
void use_top_down_view();

// A 2 x 2 texture of one colour, nearest filtered, left bound; the caller deletes it.
GLuint solid_texture(unsigned char r, unsigned char g, unsigned char b);

}  // namespace gl::testing
