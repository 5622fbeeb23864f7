/*
 * Generates one deterministic test chunk of five sections (y 0 to 79). The surface height is a
 * smooth sine and cosine of world coordinates, so neighbouring chunks join. Each column is filled
 * bottom up and draws from rng for stone variety, tall grass and cave lights, so the rng sequence
 * depends on column order and on the feature flag. Trees are collected during the fill and planted
 * afterwards, because later columns set every cell of their own and would overwrite leaves placed
 * earlier.
 */
#include "app/world/testing/terrain_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace world_testing {

namespace {

constexpr int kWaterLevel = 60;

// A tree of logs with a leaf crown, where the chunk has room for it.
void plant_tree(nbt::ChunkFixture& f, int x, int ground, int z) {
  // Five logs above the ground; leaves cover top - 2 to top + 1, with radius 2 on the lower two
  // layers and 1 on the upper two, clipped at the chunk edge and skipping the trunk up to top.
  const int top = ground + 5;
  for (int y = ground + 1; y <= top; ++y) f.set_block(x, y, z, 17);
  for (int y = top - 2; y <= top + 1; ++y) {
    const int r = y > top - 1 ? 1 : 2;
    for (int dz = -r; dz <= r; ++dz)
      for (int dx = -r; dx <= r; ++dx) {
        const int lx = x + dx, lz = z + dz;
        if (lx < 0 || lx > 15 || lz < 0 || lz > 15 || (dx == 0 && dz == 0 && y <= top)) continue;
        f.set_block(lx, y, lz, 18);
      }
  }
}

}  // namespace

nbt::ChunkFixture terrain_chunk(int cx, int cz, std::mt19937& rng,
                                const TerrainFeatures& features) {
  nbt::ChunkFixture f;
  f.x_pos = cx;
  f.z_pos = cz;
  // Creates sections 0 to 4, the y range 0 to 79 the fill loop covers.
  for (int s = 0; s < 5; ++s) f.sections[s];
  std::vector<std::array<int, 3>> trees;  // planted once every column is filled
  for (int z = 0; z < 16; ++z) {
    for (int x = 0; x < 16; ++x) {
      const int wx = cx * 16 + x, wz = cz * 16 + z;
      // 6 sin + 5 cos lies within ±11, so after truncation heights run from 51 to 73; the height
      // map stores one above the surface block.
      const int height = 62 + static_cast<int>(6 * std::sin(wx * 0.11) + 5 * std::cos(wz * 0.07));
      (*f.height_map)[static_cast<std::size_t>(z * 16 + x)] = height + 1;
      // Shore columns (surface at most 61) get sand for the top layers and never get tall grass or
      // a tree.
      const bool shore = features.water_and_trees && height <= kWaterLevel + 1;
      for (int y = 0; y < 80; ++y) {
        std::uint8_t id = 0;
        if (y == 0) {
          id = 7;
        } else if (y < height - 3) {
          const unsigned r = rng() % 100;
          // Of every 100 draws, 3 give 16, 1 gives 15, 2 give 13 and the rest 1.
          id = r < 3 ? 16 : r < 4 ? 15 : r < 6 ? 13 : 1;
        } else if (y < height) {
          id = shore ? 12 : 3;
        } else if (y == height) {
          id = shore ? 12 : 2;
        } else if (y == height + 1 && rng() % 10 == 0 && !shore) {
          id = 31;
          f.set_data(x, y, z, 1);
        } else if (features.water_and_trees && y > height && y <= kWaterLevel) {
          id = 9;
        }
        f.set_block(x, y, z, id);
        // Sky light is 15 at and above the surface and drops by one per block below it: 3 blocks
        // down gives 12, and it stops at 0.
        f.set_sky_light(x, y, z, static_cast<std::uint8_t>(std::clamp(15 - (height - y), 0, 15)));
        // Only air below the surface draws rng here, and about one such cell in 50 is lit.
        if (id == 0 && y < height && rng() % 50 == 0) f.set_block_light(x, y, z, 14);
      }
      // Trees keep two cells from the chunk edge so the radius-2 crown fits, and the modular test
      // picks about one column in 37 from world coordinates alone.
      if (features.water_and_trees && !shore && x >= 2 && x <= 13 && z >= 2 && z <= 13 &&
          (wx * 7 + wz * 13) % 37 == 0)
        trees.push_back({x, height, z});
    }
  }
  for (const auto& t : trees) plant_tree(f, t[0], t[1], t[2]);
  return f;
}

}  // namespace world_testing
