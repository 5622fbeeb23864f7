#include "app/world/mesh_arrays.h"

std::uint8_t colour_channel(float c) {
  if (c >= 1.0f) return 255;
  if (!(c > 0.0f)) return 0;  // NaN counts as dark rather than undefined
  return static_cast<std::uint8_t>(c * 255.0f);
}

std::int32_t MeshArrays::add(std::int16_t x, std::int16_t y, std::int16_t z, std::int16_t u,
                             std::int16_t v, Rgb colour) {
  const std::int32_t before = size();
  vertices.push_back(MeshVertex{x, y, z, 0, u, v});
  colours.push_back(MeshColour{colour_channel(colour.r), colour_channel(colour.g),
                               colour_channel(colour.b), 255});
  return before;
}
