/*
 * Builds small chunks from block cells, runs them through ChunkMesher into four MeshArrays layers,
 * and checks the result: face counts per layer and direction, vertex positions and winding,
 * texture coordinates and colours. Each mesh follows the same order. First a Meshed is built over
 * a block table and a y range, then a fixture chunk is loaded, then mesh_chunk is called with
 * chunk coordinates and the border flag, and then flush runs. Direct vertices reach the layer
 * arrays during mesh_chunk, while cube faces stay pending until flush puts them into their
 * direction groups. That is why some tests read direct vertices without flushing. The last test
 * checks the MeshArrays colour conversion on its own.
 */
#include "app/world/chunk_mesher.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/world/testing/world_fixtures.h"

namespace {

using nbt::ChunkFixture;
using world_testing::load_fixture_chunk;
using world_testing::shipped_block_table;

// Block ids in the shipped block table; the cases below look up their defs by these numbers.
constexpr int kStone = 1, kGrass = 2, kWater = 9, kLava = 11, kLeaves = 18, kSnow = 78, kVine = 106,
              kStoneBricks = 98, kTallGrass = 31;

// One block to place: its cell inside the chunk, its id and its data value; a data value of 0 is
// left unset rather than written.
struct Cell {
  int x, y, z, id, data;
};

// Four layer arrays and a mesher writing into them.
struct Meshed {
  // Indexed by MeshLayer. The mesher keeps pointers into this array, so they stay valid only while
  // this Meshed stays where it was built.
  std::array<MeshArrays, kMeshLayers> layers;
  ChunkMesher mesher;
  // ymin and ymax bound the heights that are meshed; MeshesThePartlyShownTopSectionUpToYmax shows
  // their effect.
  Meshed(const BlockDefLib& lib, int ymin, int ymax)
      : mesher(lib, {&layers[0], &layers[1], &layers[2], &layers[3]}, ymin, ymax) {}

  // Faces per (layer, direction) after the flush; direct vertices (plants, vines) as dir 6.
  std::map<std::pair<int, int>, int> faces() const {
    std::map<std::pair<int, int>, int> out;
    for (int l = 0; l < kMeshLayers; ++l) {
      // A cube face is two triangles, or six vertices, hence the division by 6. Directions with no
      // faces are left out, so an expected map lists only what is drawn.
      for (int d = 0; d < 6; ++d)
        if (layers[l].group_count[d]) out[{l, d}] = layers[l].group_count[d] / 6;
      // Direct vertices come before the first cube group, so group 0's start equals their count;
      // one tall grass block gives 12.
      if (layers[l].group_start[0]) out[{l, 6}] = layers[l].group_start[0];
    }
    return out;
  }
};

// Cells not listed stay air; ids and data values are narrowed to one byte.
ChunkFixture chunk_of(const std::vector<Cell>& cells) {
  ChunkFixture f;
  for (const Cell& c : cells) {
    f.set_block(c.x, c.y, c.z, static_cast<std::uint8_t>(c.id));
    if (c.data) f.set_data(c.x, c.y, c.z, static_cast<std::uint8_t>(c.data));
  }
  return f;
}

// Meshes the cells as chunk (0, 0) with the shipped table, flushes, and returns faces(); border
// selects the border pass instead of the normal pass.
std::map<std::pair<int, int>, int> mesh_cells(const std::vector<Cell>& cells, bool border = false,
                                              int ymin = 0, int ymax = 255) {
  Meshed m(shipped_block_table(), ymin, ymax);
  auto chunk = load_fixture_chunk(chunk_of(cells));
  m.mesher.mesh_chunk(*chunk, 0, 0, border);
  m.mesher.flush();
  return m.faces();
}

// Fills section 4 (y 64 to 79) with stone except for one air cell, which makes 4095 stones.
std::vector<Cell> section_of_stone_with_air_at(int ax, int ay, int az) {
  std::vector<Cell> cells;
  for (int y = 64; y < 80; ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x)
        if (!(x == ax && y == ay && z == az)) cells.push_back({x, y, z, kStone, 0});
  return cells;
}

TEST(ChunkMesher, SceneFaceCountsPerLayerAndDirection) {
  using Counts = std::map<std::pair<int, int>, int>;
  // A block at chunk corner (0, 64, 0) draws +x, +z, +y and -y in the normal pass, and only -x and
  // -z in the border pass. Faces that turn towards the low chunk edges therefore belong to the
  // border pass.
  const struct Case {
    const char* name;
    // In the stone section, 257 +y faces are the 256 tops at y 79 plus the one face into the air
    // cell, and -y works the same way. No side faces appear on chunk edges because no neighbour
    // chunks are linked.
    std::vector<Cell> cells;
    bool border;
    // In the leaves pair, only one of the two faces between the leaves is drawn, and it goes to
    // layer 1 as +x while the outer faces stay in layer 3. Water below lava keeps all six faces of
    // each block, in layers 2 and 0.
    Counts expected;  // {layer, direction}: faces; direction 6 counts direct vertices
  } cases[] = {
      {"stacked stone",
       {{8, 64, 8, kStone, 0}, {8, 65, 8, kStone, 0}},
       false,
       {{{0, 0}, 2}, {{0, 1}, 2}, {{0, 2}, 2}, {{0, 3}, 2}, {{0, 4}, 1}, {{0, 5}, 1}}},
      {"stone open only on +x",
       section_of_stone_with_air_at(9, 70, 8),
       false,
       // Faces into the air cell, and the section's open top and bottom; none towards the
       // missing neighbour chunks.
       {{{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 1}, {{0, 3}, 1}, {{0, 4}, 257}, {{0, 5}, 257}}},
      {"window corner, normal pass",
       {{0, 64, 0, kStone, 0}},
       false,
       {{{0, 0}, 1}, {{0, 2}, 1}, {{0, 4}, 1}, {{0, 5}, 1}}},
      {"window corner, border pass", {{0, 64, 0, kStone, 0}}, true, {{{0, 1}, 1}, {{0, 3}, 1}}},
      {"water above water",
       {{8, 64, 8, kWater, 0}, {8, 65, 8, kWater, 0}},
       false,
       {{{2, 0}, 2}, {{2, 1}, 2}, {{2, 2}, 2}, {{2, 3}, 2}, {{2, 4}, 1}, {{2, 5}, 1}}},
      {"water beside water",
       {{8, 64, 8, kWater, 0}, {9, 64, 8, kWater, 0}},
       false,
       {{{2, 0}, 1}, {{2, 1}, 1}, {{2, 2}, 2}, {{2, 3}, 2}, {{2, 4}, 2}, {{2, 5}, 2}}},
      {"water below lava",
       {{8, 64, 8, kWater, 0}, {8, 65, 8, kLava, 0}},
       false,
       {{{0, 0}, 1},
        {{0, 1}, 1},
        {{0, 2}, 1},
        {{0, 3}, 1},
        {{0, 4}, 1},
        {{0, 5}, 1},
        {{2, 0}, 1},
        {{2, 1}, 1},
        {{2, 2}, 1},
        {{2, 3}, 1},
        {{2, 4}, 1},
        {{2, 5}, 1}}},
      {"snow on grass",
       {{8, 64, 8, kGrass, 0}, {8, 65, 8, kSnow, 0}},
       false,
       {{{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 1}, {{0, 3}, 1}, {{0, 4}, 1}, {{0, 5}, 1}}},
      {"leaves pair",
       {{8, 64, 8, kLeaves, 0}, {9, 64, 8, kLeaves, 0}},
       false,
       {{{1, 0}, 1}, {{3, 0}, 1}, {{3, 1}, 1}, {{3, 2}, 2}, {{3, 3}, 2}, {{3, 4}, 2}, {{3, 5}, 2}}},
      {"vine data 0", {{8, 64, 8, kVine, 0}}, false, {{{3, 6}, 6}}},
      {"vine data 8", {{8, 64, 8, kVine, 8}}, false, {{{3, 6}, 6}}},
      {"vine data 5 under stone",
       {{8, 64, 8, kVine, 5}, {8, 65, 8, kStone, 0}},
       false,
       // The stone's bottom shows: a vine is not solid.
       {{{3, 6}, 18},
        {{0, 0}, 1},
        {{0, 1}, 1},
        {{0, 2}, 1},
        {{0, 3}, 1},
        {{0, 4}, 1},
        {{0, 5}, 1}}},
      {"tall grass", {{8, 64, 8, kTallGrass, 0}}, false, {{{1, 6}, 12}}},
      {"tall grass, border pass", {{0, 64, 0, kTallGrass, 0}}, true, {}},
  };
  // Water hides the faces it shares with water but not the face it shares with lava. Snow on grass
  // adds nothing beyond the grass block's six faces.
  for (const Case& c : cases) EXPECT_EQ(mesh_cells(c.cells, c.border), c.expected) << c.name;
}

TEST(ChunkMesher, MeshesThePartlyShownTopSectionUpToYmax) {
  // ymax 70 keeps section 4 (y 64-79); its cells up to 70 are drawn, the cut closed on top.
  const auto faces = mesh_cells({{8, 66, 8, kStone, 0},
                                 {4, 70, 4, kStone, 0},
                                 {4, 71, 4, kStone, 0},
                                 {12, 75, 12, kStone, 0}},
                                false, 0, 70);
  // Cells 66 and 70 give six faces each. Cells 71 and 75 lie above ymax and are dropped, and cell
  // 70 still shows its top although stone sits at 71.
  EXPECT_EQ(faces,
            (std::map<std::pair<int, int>, int>{
                {{0, 0}, 2}, {{0, 1}, 2}, {{0, 2}, 2}, {{0, 3}, 2}, {{0, 4}, 2}, {{0, 5}, 2}}));
}

TEST(ChunkMesher, EveryTriangleFacesItsDirection) {
  Meshed m(shipped_block_table(), 0, 255);
  auto chunk = load_fixture_chunk(chunk_of({{8, 64, 8, kStone, 0}}));
  m.mesher.mesh_chunk(*chunk, 0, 0, false);
  m.mesher.flush();
  // Listed in direction order, so normals[d] is the outward normal of group d.
  const int normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}};
  const MeshArrays& solid = m.layers[0];
  for (int d = 0; d < 6; ++d) {
    // A lone block has exactly one face in each direction.
    ASSERT_EQ(solid.group_count[d], 6);
    for (int t = 0; t < 2; ++t) {
      // Triangle t of a group starts at vertex group_start[d] + 3t.
      const MeshVertex* v = &solid.vertices[solid.group_start[d] + 3 * t];
      const int a[3] = {v[1].x - v[0].x, v[1].y - v[0].y, v[1].z - v[0].z};
      const int b[3] = {v[2].x - v[0].x, v[2].y - v[0].y, v[2].z - v[0].z};
      // This cross product of two edges is twice the triangle's area along its normal. The
      // triangle is a right triangle with legs of 64 units (one block), so the value is 64 x 64. A
      // positive sign means the triangle winds counter-clockwise when seen from outside.
      const int n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                        a[0] * b[1] - a[1] * b[0]};
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(n[k], normals[d][k] * 64 * 64) << "direction " << d << " triangle " << t;
    }
  }
  // The block sits at mesh cell (8, 64, 8): the +x face lies in the plane x = 9 blocks.
  EXPECT_EQ(solid.vertices[solid.group_start[0]].x, 9 * 64);
}

TEST(ChunkMesher, TintedTopIsGrassGreenTimesLightAndSidesStayPlain) {
  Meshed m(shipped_block_table(), 0, 255);
  auto chunk = load_fixture_chunk(chunk_of({{8, 64, 8, kGrass, 0}}));
  m.mesher.mesh_chunk(*chunk, 0, 0, false);
  m.mesher.flush();
  const MeshArrays& solid = m.layers[0];
  // Open air at full sky light: light 1, no occlusion.
  for (int i = 0; i < 6; ++i) {
    const MeshColour top = solid.colours[solid.group_start[4] + i];
    // Green at 255 means the tinted green reached at least 1 before clamping.
    EXPECT_EQ((std::array<int, 3>{top.r, top.g, top.b}), (std::array<int, 3>{127, 255, 76}));
    const MeshColour side = solid.colours[solid.group_start[0] + i];
    // Equal channels on every side vertex: the tint is not applied there.
    EXPECT_EQ((std::array<int, 3>{side.r, side.g, side.b}), (std::array<int, 3>{206, 206, 206}));
  }
  // The top takes the grass-top tile (0, 11): t0 at (4, 32764 - 11 x 2048).
  const MeshVertex& v = solid.vertices[solid.group_start[4] + 2];  // corner c6 takes t0
  // A tile is 2048 of the 32768 atlas units wide, and t0 sits 4 units inside the tile corner. So u
  // = 4 is column 0, and v = 32764 - 22528 = 10236 is row 11.
  EXPECT_EQ(v.u, 4);
  EXPECT_EQ(v.v, 32764 - 11 * 2048);
}

// A moving piston's placeholder and a barrier are in saved worlds but invisible: nothing of
// them is drawn, and the stone beside them shows the faces it turns to them.
TEST(ChunkMesher, MovingPistonsAndBarriersAreNotDrawn) {
  constexpr int kMovingPiston = 36, kBarrier = 166;
  // Stone beside a barrier and a moving piston gives the same counts as stone alone, so neither
  // one hides a face.
  EXPECT_EQ(
      mesh_cells({{8, 64, 8, kStone, 0}, {8, 65, 8, kBarrier, 0}, {9, 64, 8, kMovingPiston, 0}}),
      mesh_cells({{8, 64, 8, kStone, 0}}));
  EXPECT_TRUE(mesh_cells({{8, 64, 8, kBarrier, 0}, {8, 64, 9, kMovingPiston, 0}}).empty());
}

TEST(ChunkMesher, SnowIsOneQuadAtTheGrassTop) {
  Meshed m(shipped_block_table(), 0, 255);
  auto chunk = load_fixture_chunk(chunk_of({{8, 64, 8, kGrass, 0}, {8, 65, 8, kSnow, 0}}));
  m.mesher.mesh_chunk(*chunk, 0, 0, false);
  m.mesher.flush();
  const MeshArrays& solid = m.layers[0];
  // Snow adds no quad of its own; the grass top is the only +y face.
  ASSERT_EQ(solid.group_count[4], 6);
  // The top lies at y = 65 x 64 = 4160, which is the upper plane of the grass cell.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(solid.vertices[solid.group_start[4] + i].y, 65 * 64);
  EXPECT_EQ(solid.vertices[solid.group_start[4]].u, 2044) << "snow tile (0, 5), right edge";
}

TEST(ChunkMesher, VineSideIsInsetAndDataTilesUseTheLowBits) {
  {
    Meshed m(shipped_block_table(), 0, 255);
    auto chunk = load_fixture_chunk(chunk_of({{8, 64, 8, kVine, 8}}));
    m.mesher.mesh_chunk(*chunk, 0, 0, false);
    // Vine data 8 places its quad at x = 575, one unit inside the +x plane of cell 8 rather than
    // on it. No flush is needed because vine vertices are direct.
    for (const MeshVertex& v : m.layers[3].vertices) EXPECT_EQ(v.x, 9 * 64 - 1);
  }
  // Stone bricks list four tiles chosen by two bits: data 6 picks entry 2, tile (6, 13).
  for (int data : {6, 14}) {
    Meshed m(shipped_block_table(), 0, 255);
    auto chunk = load_fixture_chunk(chunk_of({{8, 64, 8, kStoneBricks, data}}));
    m.mesher.mesh_chunk(*chunk, 0, 0, false);
    m.mesher.flush();
    const MeshVertex& v = m.layers[0].vertices[m.layers[0].group_start[4] + 2];
    EXPECT_EQ(v.u, 6 * 2048 + 4) << data;
    EXPECT_EQ(v.v, 32764 - 13 * 2048) << data;
  }
}

TEST(ChunkMesher, PlantsTakeTheirDataTile) {
  // Sapling data 2 is the third kind: tile (4, 14); its first vertex takes t0.
  Meshed m(shipped_block_table(), 0, 255);
  auto chunk = load_fixture_chunk(chunk_of({{8, 64, 8, 6, 2}}));
  m.mesher.mesh_chunk(*chunk, 0, 0, false);
  // Direct vertices are present before any flush.
  ASSERT_EQ(m.layers[1].size(), 12);
  EXPECT_EQ(m.layers[1].vertices[0].u, 4 * 2048 + 4);
  EXPECT_EQ(m.layers[1].vertices[0].v, 32764 - 14 * 2048);
}

TEST(ChunkMesher, EmptyDataTileListKeepsTheBlocksOwnTile) {
  BlockDefLib lib = shipped_block_table();
  // With an empty data tile list, data 3 falls back to the block's own tile, which is column 2
  // here.
  lib.defs[kStoneBricks].tex_data = std::vector<TexPair>{};
  Meshed m(lib, 0, 255);
  auto chunk = load_fixture_chunk(chunk_of({{8, 64, 8, kStoneBricks, 3}}));
  m.mesher.mesh_chunk(*chunk, 0, 0, false);
  m.mesher.flush();
  EXPECT_EQ(m.layers[0].vertices[m.layers[0].group_start[4] + 2].u, 2 * 2048 + 4);
}

TEST(ChunkMesher, NeighbourChunkHidesSharedFacesAndTriangleCountIncludesPending) {
  Meshed m(shipped_block_table(), 0, 255);
  auto a = load_fixture_chunk(chunk_of({{15, 64, 8, kStone, 0}}));
  auto b = load_fixture_chunk(chunk_of({{0, 64, 8, kStone, 0}}));
  // The link is made both ways so that each chunk sees the other's edge block and hides the face
  // against it.
  a->neighbours[Chunk::kPlusX] = b;
  b->neighbours[Chunk::kMinusX] = a;
  m.mesher.mesh_chunk(*a, 0, 0, false);
  // b is meshed as chunk (1, 0), so its cells start at x 16 in the mesh.
  m.mesher.mesh_chunk(*b, 1, 0, false);
  // The shared face is hidden on both sides: five faces each.
  EXPECT_EQ(m.mesher.triangle_count(), 20u);
  m.mesher.flush();
  // Flushing moves faces into groups without changing the triangle count.
  EXPECT_EQ(m.mesher.triangle_count(), 20u);
  EXPECT_EQ(m.layers[0].group_count[0], 6);  // b's +x only
  // b's block at x 0 becomes mesh cell 16, so its +x plane lies at 17 x 64 = 1088.
  EXPECT_EQ(m.layers[0].vertices[m.layers[0].group_start[0]].x, 17 * 64);

  // report() prints one line per layer and then the total to stdout.
  testing::internal::CaptureStdout();
  m.mesher.report();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Size solid: 20\nSize cross: 0\nSize translucent: 0\nSize alpha_test: 0\n"
            "Total num triangles: 20\n");
}

TEST(MeshArrays, ColourChannelsClampAndTruncate) {
  const struct {
    float in;
    int out;
  } cases[] = {{1.2f, 255}, {1.0f, 255}, {0.5f, 127}, {-0.1f, 0}, {0.0f, 0}, {0.999f, 254}};
  // 0.5 x 255 = 127.5 and 0.999 x 255 = 254.745 are truncated, not rounded.
  for (const auto& c : cases) EXPECT_EQ(colour_channel(c.in), c.out) << c.in;
  MeshArrays a;
  // add returns the index the new vertex received: first 0, then 1.
  EXPECT_EQ(a.add(1, 2, 3, 4, 5, Rgb{1.2f, 0.5f, -0.1f}), 0);
  EXPECT_EQ(a.add(1, 2, 3, 4, 5, Rgb{}), 1);
  // to_mesh_colour sets alpha to 255 every time.
  EXPECT_EQ((std::array<int, 4>{a.colours[0].r, a.colours[0].g, a.colours[0].b, a.colours[0].a}),
            (std::array<int, 4>{255, 127, 0, 255}));
}

}  // namespace
