/*
 * Checks the generated atlas against the shipped block table. It tests that the 256 key colours
 * are distinct and every pixel stays within 3 levels of its tile's key. It tests that alpha shapes
 * follow the blocks using each tile, and that coloured blocks' tiles take their data value's
 * colour. It also tests that generation repeats byte for byte and matches the image kept in the
 * resources directory, so a change to the generator needs that image written again.
 */
#include "app/world/terrain_atlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "app/world/testing/world_fixtures.h"
#include "sdk/core/png_codec.h"

namespace {

TEST(TerrainAtlas, EveryTileHasItsOwnKeyAndEveryPixelIsNearestItsKey) {
  const TerrainAtlas a = make_terrain_atlas(world_testing::shipped_block_table());
  ASSERT_EQ(a.size, 256);
  std::set<std::array<std::uint8_t, 3>> keys;
  for (const auto& row : a.keys)
    for (const auto& key : row) keys.insert(key);
  EXPECT_EQ(keys.size(), 256u);
  for (int y = 0; y < a.size; ++y) {
    for (int x = 0; x < a.size; ++x) {
      // A pixel is 4 bytes at (y * size + x) * 4; with 16-pixel tiles its tile is (x / 16, y /
      // 16), and keys are indexed [row][column].
      const std::uint8_t* p = &a.rgba[(static_cast<std::size_t>(y) * a.size + x) * 4];
      const auto& key = a.keys[y / 16][x / 16];
      for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(p[c] - key[c]), 3) << x << "," << y;
    }
  }
}

TEST(TerrainAtlas, ShapesFollowTheBlocksAndBytesRepeat) {
  const BlockDefLib& lib = world_testing::shipped_block_table();
  const TerrainAtlas a = make_terrain_atlas(lib);
  auto alpha = [&a](int col, int row, int x, int y) {
    // The alpha byte of pixel (x, y) inside tile (col, row), assuming 16-pixel tiles: for tile
    // (15, 1) and pixel (8, 8) it is ((1 * 16 + 8) * 256 + 15 * 16 + 8) * 4 + 3 = 25571.
    return a.rgba[((static_cast<std::size_t>(row) * 16 + y) * a.size + col * 16 + x) * 4 + 3];
  };
  // Stone (1, 0) is opaque; tall grass (15, 1) has gaps but a solid centre; water (9, 0) is
  // see-through.
  int stone_opaque = 0, grass_clear = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      stone_opaque += alpha(1, 0, x, y) == 255;
      grass_clear += alpha(15, 1, x, y) == 0;
    }
  EXPECT_EQ(stone_opaque, 256);
  // More than a quarter of the plant tile's 256 pixels must be clear.
  EXPECT_GT(grass_clear, 64);
  EXPECT_EQ(alpha(15, 1, 8, 8), 255);
  EXPECT_LT(alpha(9, 0, 8, 8), 255);
  // Stone's key stays near its map colour (112, 112, 112).
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.keys[0][1][c], 112, kAtlasKeyStep);
  // A second run must give the same bytes, which the shipped-image test depends on.
  EXPECT_EQ(make_terrain_atlas(lib).rgba, a.rgba);
}

// A coloured block's map colour is that of data value 0 alone: each of its tiles takes the
// colour of its own data value instead, so red carpet (171:14) is red, not pale.
TEST(TerrainAtlas, ColouredBlocksTilesTakeTheColourOfTheirDataValue) {
  const BlockDefLib& lib = world_testing::shipped_block_table();
  const TerrainAtlas a = make_terrain_atlas(lib);
  for (int id : {35, 95, 171, 251}) {  // wool, stained glass, carpet, concrete
    const BlockDef& d = lib.def(static_cast<std::uint8_t>(id));
    ASSERT_TRUE(d.tex_data) << id;
    ASSERT_EQ(d.tex_data->size(), 16u) << id;
    const auto key = [&](int data) {
      const TexPair tile = (*d.tex_data)[data];
      // Tile coordinates in the table are in kTileUnits per tile, so dividing gives the column and
      // row.
      const auto& k = a.keys[tile[1] / BlockDefLib::kTileUnits][tile[0] / BlockDefLib::kTileUnits];
      return std::array<int, 3>{k[0], k[1], k[2]};
    };
    const auto white = key(0), blue = key(11), red = key(14), black = key(15);
    // Data values 0, 11, 14 and 15 are white, blue, red and black in the data colour order; the
    // margins allow for the key moving to the nearest free grid point.
    EXPECT_GT(std::min({white[0], white[1], white[2]}), 200) << id;
    EXPECT_GT(red[0], std::max(red[1], red[2]) + 80) << id;
    EXPECT_GT(blue[2], std::max(blue[0], blue[1]) + 60) << id;
    EXPECT_LT(std::max({black[0], black[1], black[2]}), 48) << id;
  }
}

TEST(TerrainAtlas, ShippedImageIsTheGeneratorsOutput) {
  int w = 0, h = 0, channels = 0;
  const auto px =
      vision::read_png_file(world_testing::resource_dir() + "terrain2.png", w, h, channels);
  const TerrainAtlas a = make_terrain_atlas(world_testing::shipped_block_table());
  ASSERT_EQ(w, a.size);
  ASSERT_EQ(h, a.size);
  ASSERT_EQ(channels, 4);
  // The size and channel checks above make the decoded image exactly as long as rgba, so
  // std::equal never reads past it.
  EXPECT_TRUE(std::equal(a.rgba.begin(), a.rgba.end(), px.get()))
      << "resources/terrain2.png is stale: run terrain-atlas resources";
}

}  // namespace
