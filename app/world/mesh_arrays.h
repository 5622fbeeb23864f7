// The memory side of one mesh layer: vertices (16-bit positions in 1/64 block, 16-bit atlas
// coordinates of 1/32768) and RGBA8 colours, plus the six direction groups of cube faces the
// mesher's flush records. Filled on the loader's worker thread, then handed to the GL thread
// for upload; never shared between threads at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "app/world/block_lighting.h"

// Exactly the GL vertex buffer layout: position, a zero word, texture coordinate (12 bytes).
struct MeshVertex {
  std::int16_t x, y, z, w;
  std::int16_t u, v;
};
static_assert(sizeof(MeshVertex) == 12, "vertex layout must match the GL buffer");

struct MeshColour {
  std::uint8_t r, g, b, a;
};
static_assert(sizeof(MeshColour) == 4, "colour layout must match the GL buffer");

// Mesh layers, in drawing order of their buffers.
enum MeshLayer { kLayerSolid = 0, kLayerCross = 1, kLayerTranslucent = 2, kLayerAlphaTest = 3 };
constexpr int kMeshLayers = 4;

// One float channel as stored: 255 at or above 1, 0 at or below 0, else truncated x 255.
inline std::uint8_t colour_channel(float c) {
  if (c >= 1.0f) return 255;
  if (!(c > 0.0f)) return 0;  // NaN counts as dark rather than undefined
  return static_cast<std::uint8_t>(c * 255.0f);
}

inline MeshColour to_mesh_colour(Rgb c) {
  return MeshColour{colour_channel(c.r), colour_channel(c.g), colour_channel(c.b), 255};
}

struct MeshArrays {
  std::vector<MeshVertex> vertices;
  std::vector<MeshColour> colours;  // one per vertex
  // First vertex and vertex count of the cube faces of each direction (+x, -x, +z, -z, +y, -y).
  std::array<std::int32_t, 6> group_start{};
  std::array<std::int32_t, 6> group_count{};

  // Appends one vertex; returns the number of vertices before it.
  std::int32_t add(std::int16_t x, std::int16_t y, std::int16_t z, std::int16_t u, std::int16_t v,
                   Rgb colour) {
    const std::int32_t before = size();
    vertices.push_back(MeshVertex{x, y, z, 0, u, v});
    colours.push_back(to_mesh_colour(colour));
    return before;
  }
  // Appends one vertex with a colour already converted.
  void add(const MeshVertex& vertex, MeshColour colour) {
    vertices.push_back(vertex);
    colours.push_back(colour);
  }
  // Room for n more vertices without reallocating.
  void reserve_more(std::size_t n);
  std::int32_t size() const { return static_cast<std::int32_t>(vertices.size()); }
};
