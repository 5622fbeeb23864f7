// Our own terrain atlas, generated from the block table: 16 x 16 tiles, each a procedural
// texture around a key colour that no other tile shares (so a read-back pixel names its tile),
// taken near the map colour of the first block that uses the tile (for the tiles of a coloured
// block, the colour of the tile's data value). Plants, leaves, glass, vines and water get alpha
// shapes so they draw as such. Deterministic; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "app/world/block_def_lib.h"

struct TerrainAtlas {
  int tile_pixels = 16;
  int size = 256;                  // pixels per side
  std::vector<std::uint8_t> rgba;  // size x size, rows top first
  // Key colour of tile (column, row), indexed [row][column].
  std::array<std::array<std::array<std::uint8_t, 3>, 16>, 16> keys{};
};

// Key colours lie on a grid of this step, at least one step apart in some channel.
constexpr int kAtlasKeyStep = 16;

TerrainAtlas make_terrain_atlas(const BlockDefLib& blocks, int tile_pixels = 16);
