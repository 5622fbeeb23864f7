// Test support: stand-ins for the "ui3" atlas as the initialization and map-builder screens cut
// it, each picture a flat colour so that a read-back pixel tells which one is drawn there
// (nearest filtering; the caller deletes the texture).
#pragma once

#include <GLES/gl.h>

#include "app/render/testing/pixel_match.h"

namespace gl::testing {

// Bar green, first step red, second step blue.
GLuint initialization_atlas();

// Bar green, first instruction red, second yellow, disc background blue, slice white, camera
// marker magenta.
GLuint map_builder_atlas();

constexpr Pixel kAtlasRed{255, 0, 0, 255};
constexpr Pixel kAtlasGreen{0, 255, 0, 255};
constexpr Pixel kAtlasBlue{0, 0, 255, 255};
constexpr Pixel kAtlasYellow{255, 255, 0, 255};
constexpr Pixel kAtlasWhite{255, 255, 255, 255};
constexpr Pixel kAtlasMagenta{255, 0, 255, 255};
constexpr Pixel kCleared{0, 0, 0, 255};

}  // namespace gl::testing
