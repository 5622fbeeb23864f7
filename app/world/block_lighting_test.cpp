/*
 * Checks the light table and face factors against hand-worked numbers, corner shading on
 * hand-built caches, and sampling from real chunks. The chunks are encoded with ChunkFixture and
 * decoded through the NBT reader. Synthetic caches start from open_air and darken single cells
 * with make_opaque, so each expected value is a short sum of 1 and 0.2 terms. The chunk cases
 * compare sampled cells with Chunk::block_id and Chunk::light_pair across chunk borders, section
 * boundaries and a missing chunk. They also check that a reused ChunkNeighbourhood never returns
 * levels memoised for an earlier chunk.
 */
#include "app/world/block_lighting.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "app/world/block_def_lib.h"
#include "app/world/chunk.h"
#include "app/world/nbt_reader.h"
#include "app/world/testing/chunk_writer.h"

namespace {

// Absolute per-channel tolerance; the hand-worked entries are given to five decimals.
constexpr float kTol = 1e-4f;

void expect_rgb(Rgb actual, Rgb expected, const std::string& what = "") {
  EXPECT_NEAR(actual.r, expected.r, kTol) << what;
  EXPECT_NEAR(actual.g, expected.g, kTol) << what;
  EXPECT_NEAR(actual.b, expected.b, kTol) << what;
}

Rgb grey(float v) {
  return {v, v, v};
}

TEST(LightTable, MatchesHandWorkedEntries) {
  init_light_table();
  const LightTable& t = light_table();
  // g(8) = (8/15) / (4 - 24/15) = 0.5333 / 2.4 = 0.2222
  const struct {
    int sky, block;
    Rgb rgb;
  } cases[] = {
      {0, 0, grey(0.04f)},
      {15, 0, grey(1.0f)},
      {0, 15, grey(1.0f)},
      {8, 0, grey(0.25333f)},
      // b = 0.2222: G = b (0.5333 x 0.6 + 0.4) = 0.16, B = b (0.6 b^2 + 0.4) = 0.09547
      {0, 8, {0.25333f, 0.1936f, 0.13165f}},
      {15, 15, grey(1.96f)},
  };
  // Red at {8, 0} is 0.2222 x 0.96 + 0.04 = 0.25333, the same as {0, 8}, since red adds both
  // curves. At {0, 8}, green is 0.16 x 0.96 + 0.04 = 0.1936 and blue is 0.09547 x 0.96 + 0.04 =
  // 0.13165. {15, 15} is 2 x 0.96 + 0.04 = 1.96, unclamped.
  for (const auto& c : cases) {
    expect_rgb(t[c.sky][c.block], c.rgb, std::to_string(c.sky) + "," + std::to_string(c.block));
  }
  // Block light alone is warm: red above green above blue.
  EXPECT_GT(t[0][8].r, t[0][8].g);
  EXPECT_GT(t[0][8].g, t[0][8].b);
}

TEST(FaceFactor, DarkensSidesAndBottom) {
  // Index 6 lies outside 0..5 and falls to the default of 1.
  const float expected[] = {0.81f, 0.81f, 0.9f, 0.9f, 1.0f, 0.81f, 1.0f};
  for (int d = 0; d <= 6; ++d) expect_rgb(face_factor(d), grey(expected[d]), std::to_string(d));
}

// A cache of open air at full light: every corner is (1, 1, 1).
NeighbourhoodCache open_air() {
  NeighbourhoodCache c;
  for (auto& plane : c.occlusion)
    for (auto& row : plane)
      for (float& v : row) v = 1.0f;
  for (auto& plane : c.light)
    for (auto& row : plane)
      for (Rgb& v : row) v = grey(1.0f);
  for (auto& plane : c.transparent)
    for (auto& row : plane)
      for (bool& v : row) v = true;
  return c;
}

// Occlusion 0.2 and not transparent, with light left at 1, so only occlusion changes the result.
void make_opaque(NeighbourhoodCache& c, int i, int j, int k) {
  c.occlusion[i][j][k] = 0.2f;
  c.transparent[i][j][k] = false;
}

// The diagonal cells are tried both open and closed. At (-x, -z), two opaque edges replace the
// diagonal with an edge, so the result is 0.4 either way.
TEST(CornerShading, TwoOpaqueEdgesHideTheDiagonal) {
  for (bool diagonal_opaque : {false, true}) {
    NeighbourhoodCache c = open_air();
    // Top face (+y): face layer j = 2; edge cells of the (-x, -z) corner.
    make_opaque(c, 0, 2, 1);
    make_opaque(c, 1, 2, 0);
    if (diagonal_opaque) {
      make_opaque(c, 0, 2, 0);  // diagonal of (-x, -z)
      make_opaque(c, 0, 2, 2);  // diagonal of (-x, +z)
    }
    expect_rgb(corner_colour(c, 4, -1, -1), grey(0.4f));
    // The (+x, +z) corner touches no opaque cell and stays 1. At (-x, +z) only A is opaque, so the
    // diagonal (0, 2, 2) enters the sum: (1 + 0.2 + 1 + 0.2) / 4 = 0.6 when closed, (1 + 0.2 + 1 +
    // 1) / 4 = 0.8 when open.
    expect_rgb(corner_colour(c, 4, 1, 1), grey(1.0f));
    // One opaque edge: the diagonal counts.
    expect_rgb(corner_colour(c, 4, -1, 1), grey(diagonal_opaque ? 0.6f : 0.8f));
  }
}

// t[8][0] and t[0][8] share red 0.25333 but differ in green, so the result shows which edge filled
// the fourth slot. Both edges are opaque, so occlusion is (1 + 0.2 + 0.2 + 0.2) / 4 = 0.4 at every
// corner.
TEST(CornerShading, TieOnRedTakesFirstEdgeOnlyAtTheNegativeCorner) {
  const LightTable& t = light_table();
  for (int sa : {-1, 1}) {
    for (int sb : {-1, 1}) {
      NeighbourhoodCache c = open_air();
      // Top face; A lies along x, B along z. Equal red, different green.
      const int ai = 1 + sa, bk = 1 + sb;
      make_opaque(c, ai, 2, 1);
      make_opaque(c, 1, 2, bk);
      c.light[ai][2][1] = t[8][0];
      c.light[1][2][bk] = t[0][8];
      const Rgb fourth = (sa < 0 && sb < 0) ? t[8][0] : t[0][8];
      const float occ = (1.0f + 0.2f + 0.2f + 0.2f) / 4;
      const Rgb sum{1 + t[8][0].r + t[0][8].r + fourth.r, 1 + t[8][0].g + t[0][8].g + fourth.g,
                    1 + t[8][0].b + t[0][8].b + fourth.b};
      expect_rgb(corner_colour(c, 4, sa, sb), {sum.r / 4 * occ, sum.g / 4 * occ, sum.b / 4 * occ},
                 std::to_string(sa) + "," + std::to_string(sb));
    }
  }
}

// The opaque cell sits at the middle of one face edge. It is an edge cell for exactly the two
// corners on that side, and the other two stay at 1. On the +z face it lies on the high y side,
// holding t0 and t3.
TEST(FaceColours, EachTextureCornerTakesItsOwnCorner) {
  // Corners of texture corners, from the face tables: +x face t1 (1,0,1), t2 (1,0,0) lie on
  // the low y side; bottom face t0 (0,0,0), t1 (0,0,1) lie on the low x side.
  struct Case {
    int direction;
    int dark[3];  // opaque cell beside the face
    bool dark_corners[4];
  };
  const Case cases[] = {
      {0, {2, 0, 1}, {false, true, true, false}},
      {5, {0, 0, 1}, {true, true, false, false}},
      {2, {1, 2, 2}, {true, false, false, true}},
  };
  // Distinct channels would show any mixing between r, g and b.
  const Rgb source{1.0f, 0.5f, 0.25f};
  for (const Case& k : cases) {
    NeighbourhoodCache c = open_air();
    make_opaque(c, k.dark[0], k.dark[1], k.dark[2]);
    const auto colours = face_colours(k.direction, source, false, c);
    const float f = face_factor(k.direction).r;
    for (int t = 0; t < 4; ++t) {
      const float shade = k.dark_corners[t] ? 0.8f : 1.0f;  // (1 + 0.2 + 1 + 1) / 4
      expect_rgb(colours[static_cast<std::size_t>(t)],
                 {source.r * f * shade, source.g * f * shade, source.b * f * shade},
                 "direction " + std::to_string(k.direction) + " t" + std::to_string(t));
    }
  }
}

// flat skips corner shading, so the opaque cell beside the +x face has no effect and each corner
// is just the 0.81 factor.
TEST(FaceColours, FlatFacesTakeTheFaceFactor) {
  NeighbourhoodCache c = open_air();
  make_opaque(c, 2, 0, 0);
  for (const Rgb& colour : face_colours(0, grey(1.0f), true, c)) expect_rgb(colour, grey(0.81f));
}

class ChunkShading : public testing::Test {
 protected:
  // Stone has no type and is solid. Under the rules, the torch's light_value is 0.9375 and
  // glowstone's is 1.0, which the floor case relies on.
  ChunkShading()
      : lib_(BlockDefLib::from_yaml_text(
            "name: t\nblocks:\n"
            "  - {id: 1, idStr: STONE, name: Stone, mapcolor: [0], tex: [0, 0]}\n"
            "  - {id: 50, idStr: TORCH, name: Torch, mapcolor: [0], tex: [0, 0], type: TORCH}\n"
            "  - {id: 89, idStr: GLOWSTONE, name: Glowstone, mapcolor: [0], tex: [0, 0]}\n")) {}

  // Places block `id` at (x, y, z) of the chunk and samples the cells around it.
  NeighbourhoodCache sample(nbt::ChunkFixture f, int x, int y, int z, std::uint8_t id) {
    // The fixture is taken by value, so placing the block leaves the caller's copy unchanged and
    // one fixture can serve several samples.
    f.set_block(x, y, z, id);
    const std::vector<std::uint8_t> bytes = f.nbt();
    nbt::ByteStream in(bytes.data(), bytes.size());
    auto root = nbt::read_named_tag(in);
    const Chunk chunk(*static_cast<const nbt::CompoundTag&>(*root).get_compound("Level"), 0, 15);
    NeighbourhoodCache c;
    c.sample(chunk, x, y, z, lib_.def(id), lib_);
    return c;
  }

  BlockDefLib lib_;
};

TEST_F(ChunkShading, OpenAirTopFaceIsFullyLit) {
  // Stone in an untouched fixture has no opaque neighbours, so its top face comes out at full
  // brightness.
  const NeighbourhoodCache c = sample(nbt::ChunkFixture(), 8, 64, 8, 1);
  for (const Rgb& colour : face_colours(4, grey(1.0f), false, c)) expect_rgb(colour, grey(1.0f));
}

TEST_F(ChunkShading, StoneAlongMinusXDarkensTheMinusXCornersOfTheTop) {
  nbt::ChunkFixture f;
  // Stones at x 7, y 65 fill cells (0, 2, 0..2), the -x edge of the layer above.
  for (int dz = -1; dz <= 1; ++dz) f.set_block(7, 65, 8 + dz, 1);
  const NeighbourhoodCache c = sample(f, 8, 64, 8, 1);
  // Top face: t1 (0,1,1) and t2 (0,1,0) sit on the -x side; (1 + 0.2 + 1 + 0.2) / 4 = 0.6.
  const auto colours = face_colours(4, grey(1.0f), false, c);
  expect_rgb(colours[0], grey(1.0f));
  expect_rgb(colours[1], grey(0.6f));
  expect_rgb(colours[2], grey(0.6f));
  expect_rgb(colours[3], grey(1.0f));
}

TEST_F(ChunkShading, OnlyAFullLightValueRaisesTheBlockLevel) {
  nbt::ChunkFixture f;
  // Sky light is zeroed across section 0, so cells near y = 4 are dark apart from the block floor.
  for (int y = 0; y < 16; ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) f.set_sky_light(x, y, z, 0);
  const LightTable& t = light_table();
  const NeighbourhoodCache glow = sample(f, 4, 4, 4, 89);
  // The blocks are six apart on x and z, so neither lies in the other's neighbourhood, and each
  // sample places only its own block.
  const NeighbourhoodCache torch = sample(f, 10, 4, 10, 50);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        if (i == 1 && j == 1 && k == 1) continue;
        // Glowstone's 1.0 truncates to 1 and lifts each neighbour to t[0][1]; the torch's 0.9375
        // truncates to 0.
        expect_rgb(glow.light[i][j][k], t[0][1]);
        expect_rgb(torch.light[i][j][k], t[0][0]);
      }
    }
  }
}

TEST_F(ChunkShading, CellsOutsideTheLoadedChunksAreLitAndOpen) {
  // Stone at the chunk's corner with no neighbours linked.
  const NeighbourhoodCache c = sample(nbt::ChunkFixture(), 0, 64, 0, 1);
  // x - 1 has no chunk: id 255 (unknown, transparent, not solid), sky 15.
  EXPECT_EQ(c.occlusion[0][1][1], 1.0f);
  EXPECT_TRUE(c.transparent[0][1][1]);
  expect_rgb(c.light[0][1][1], light_table()[15][0]);
}

TEST_F(ChunkShading, SamplingMatchesTheChunkLookupsAcrossChunkEdges) {
  // Three by three linked chunks of random stone, air and glowstone with random light; the
  // centre one is absent on one corner so lookups also meet a missing chunk.
  std::mt19937 rng(3);
  std::vector<std::shared_ptr<Chunk>> chunks(9);
  for (int i = 0; i < 9; ++i) {
    // Index 8 (gx 2, gz 2) stays null, so the centre's +x +z diagonal is missing.
    if (i == 8) continue;
    nbt::ChunkFixture f;
    // Only layers at the world's bottom and top and beside the 15/16 section boundary are filled,
    // and those are the heights sampled below.
    for (int y : {0, 1, 14, 15, 16, 17, 254, 255})
      for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 16; ++x) {
          const unsigned r = rng() % 4;
          // One in four cells is stone, one in four glowstone, the rest air.
          f.set_block(x, y, z, r == 0 ? 1 : r == 1 ? 89 : 0);
          f.set_sky_light(x, y, z, static_cast<std::uint8_t>(rng() % 16));
          f.set_block_light(x, y, z, static_cast<std::uint8_t>(rng() % 16));
        }
    const std::vector<std::uint8_t> bytes = f.nbt();
    nbt::ByteStream in(bytes.data(), bytes.size());
    auto root = nbt::read_named_tag(in);
    chunks[i] = std::make_shared<Chunk>(
        *static_cast<const nbt::CompoundTag&>(*root).get_compound("Level"), 0, 15);
  }
  auto at = [&](int gx, int gz) { return chunks[static_cast<std::size_t>(gz * 3 + gx)]; };
  for (int gz = 0; gz < 3; ++gz)
    for (int gx = 0; gx < 3; ++gx) {
      if (!at(gx, gz)) continue;
      // Links run both ways so lookups can cross from either chunk; the vector keeps every chunk
      // alive for the links.
      if (gx < 2) at(gx, gz)->neighbours[Chunk::kPlusX] = at(gx + 1, gz);
      if (gx > 0) at(gx, gz)->neighbours[Chunk::kMinusX] = at(gx - 1, gz);
      if (gz < 2) at(gx, gz)->neighbours[Chunk::kPlusZ] = at(gx, gz + 1);
      if (gz > 0) at(gx, gz)->neighbours[Chunk::kMinusZ] = at(gx, gz - 1);
    }
  const Chunk& centre = *at(1, 1);
  const LightTable& t = light_table();
  // Edge and middle positions exercise both the direct-section path and the general id path of
  // sample, including rows that span two sections at y 15 and 16.
  for (int y : {0, 1, 15, 16, 255})
    for (int z : {0, 1, 7, 14, 15})
      for (int x : {0, 1, 8, 14, 15})
        for (int id : {1, 89}) {
          NeighbourhoodCache c;
          c.sample(centre, x, y, z, lib_.def(static_cast<std::uint8_t>(id)), lib_);
          // The same truncated floor that sample applies is passed to light_pair, so the reference
          // includes it too.
          const int min_block =
              static_cast<int>(lib_.def(static_cast<std::uint8_t>(id)).light_value);
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
              for (int k = 0; k < 3; ++k) {
                if (i == 1 && j == 1 && k == 1) continue;
                const int cx = x + i - 1, cy = y + j - 1, cz = z + k - 1;
                const BlockDef& n =
                    lib_.def(static_cast<std::uint8_t>(centre.block_id(cx, cy, cz)));
                const auto [sky, lit] = centre.light_pair(cx, cy, cz, lib_, min_block);
                const std::string where =
                    std::to_string(cx) + "," + std::to_string(cy) + "," + std::to_string(cz);
                // ASSERT stops at the first mismatch, reporting a single failing cell.
                ASSERT_EQ(c.transparent[i][j][k], n.transparent) << where;
                ASSERT_EQ(c.occlusion[i][j][k], (n.solid || n.semi_solid) ? 0.2f : 1.0f) << where;
                ASSERT_EQ(c.light[i][j][k].r, t[sky][lit].r) << where;
                ASSERT_EQ(c.light[i][j][k].b, t[sky][lit].b) << where;
              }
        }
}

TEST_F(ChunkShading, ReusedNeighbourhoodForgetsTheLastChunk) {
  // Two chunks lit differently, sampled in turn through one neighbourhood past the point where
  // its remembered levels are cleared.
  std::vector<std::shared_ptr<Chunk>> chunks;
  for (int level : {3, 12}) {
    nbt::ChunkFixture f;
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) f.set_sky_light(x, 65, z, static_cast<std::uint8_t>(level));
    f.set_block(8, 64, 8, 1);
    const std::vector<std::uint8_t> bytes = f.nbt();
    nbt::ByteStream in(bytes.data(), bytes.size());
    auto root = nbt::read_named_tag(in);
    chunks.push_back(std::make_shared<Chunk>(
        *static_cast<const nbt::CompoundTag&>(*root).get_compound("Level"), 0, 15));
  }
  ChunkNeighbourhood near;
  // 600 resets pass the 8-bit stamp's wrap at least twice, so both clearing on wrap and stale
  // entries from the other chunk are exercised.
  for (int round = 0; round < 600; ++round) {
    const Chunk& chunk = *chunks[round % 2];
    near.reset(chunk);
    NeighbourhoodCache reused, fresh;
    reused.sample(near, 8, 64, 8, lib_.def(1), lib_);
    fresh.sample(chunk, 8, 64, 8, lib_.def(1), lib_);
    // (1, 2, 1) is the cell above the stone at y 65, whose sky level is 3 or 12 by round; a stale
    // memo entry would return the other chunk's level.
    ASSERT_EQ(reused.light[1][2][1].r, fresh.light[1][2][1].r) << round;
    ASSERT_EQ(reused.light[1][2][1].r, light_table()[round % 2 ? 12 : 3][0].r) << round;
  }
}

}  // namespace
