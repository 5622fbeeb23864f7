/*
 * Converts stored sky and block light levels into vertex colours for meshing. A 16 x 16 table maps
 * each (sky, block) level pair to a colour. ChunkNeighbourhood holds section pointers for a chunk
 * and the chunks around it and memoises per-cell levels under a stamp. NeighbourhoodCache::sample
 * fills occlusion, colour and transparency for the 26 cells around one block, and corner_colour
 * and face_colours blend four of those cells per face corner, scaled by the face's direction
 * factor. A ChunkNeighbourhood is reset once per chunk and then passed to the sample calls for
 * that chunk's blocks.
 */
#include "app/world/block_lighting.h"

#include <algorithm>

#include "app/world/block_def_lib.h"
#include "app/world/chunk.h"
#include "app/world/face_tables.h"

namespace {

// Occlusion weight of a solid or semi-solid cell; open cells weigh 1.
constexpr float kOccluded = 0.2f;

// Brightness curve of a light level: 0 at 0, 1 at 15, dim levels darker than linear.
double level_curve(int level) {
  // Level 8: t = 0.5333, so 0.5333 / (4 - 1.6) = 0.2222.
  const double t = level / 15.0;
  return t / (4.0 - 3.0 * t);
}

LightTable build_light_table() {
  LightTable table;
  for (int sky = 0; sky < 16; ++sky) {
    for (int block = 0; block < 16; ++block) {
      // Red adds the two curves and maps 0..2 onto 0.04..1.96, so darkness keeps a 0.04 floor and
      // full sky plus full block light exceeds 1; nothing here clamps. Green and blue equal red at
      // block levels 0 and 15, where their extra factors are 0 and 1.
      const double a = level_curve(sky);
      const double b = level_curve(block);
      // Block light (torches, lava) turns warm: green and blue grow more slowly than red.
      table[sky][block] =
          Rgb{static_cast<float>((a + b) * 0.96 + 0.04),
              static_cast<float>((a + b * ((0.6 * b + 0.4) * 0.6 + 0.4)) * 0.96 + 0.04),
              static_cast<float>((a + b * (0.6 * b * b + 0.4)) * 0.96 + 0.04)};
    }
  }
  return table;
}

Rgb operator*(Rgb p, Rgb q) {
  return {p.r * q.r, p.g * q.g, p.b * q.b};
}
Rgb operator+(Rgb p, Rgb q) {
  return {p.r + q.r, p.g + q.g, p.b + q.b};
}
Rgb scaled(Rgb p, float s) {
  return {p.r * s, p.g * s, p.b * s};
}

// Indices (i, j, k) into NeighbourhoodCache's 3 x 3 x 3 arrays, each 0..2.
struct Cell {
  int i[3];
};

// Normal axis and the two face axes (a, b) of each direction; axes 0 x, 1 y, 2 z.
constexpr int kNormalAxis[6] = {0, 0, 2, 2, 1, 1};
// Directions 0 and 1 (x faces) span y then z, 2 and 3 (z faces) x then y, and 4 and 5 (y faces) x
// then z, matching corner_colour's (sa, sb) order.
constexpr int kAxisA[6] = {1, 1, 0, 0, 0, 0};
constexpr int kAxisB[6] = {2, 2, 1, 1, 2, 2};

}  // namespace

const LightTable& light_table() {
  // A function-local static, so the table is built once even if threads race to the first call.
  static const LightTable table = build_light_table();
  return table;
}

void init_light_table() {
  // Called only to force the static to be built.
  light_table();
}

Rgb face_factor(int direction) {
  switch (direction) {
    case 2:
    case 3:
      return {0.9f, 0.9f, 0.9f};
    case 0:
    case 1:
    case 5:
      return {0.81f, 0.81f, 0.81f};
    default:
      return {1.0f, 1.0f, 1.0f};
  }
}

void ChunkNeighbourhood::reset(const Chunk& chunk) {
  // Entries of earlier chunks carry an older stamp; clearing is needed only when it wraps.
  if (++stamp_ == 0 || memo_.empty()) {
    // Zeroed entries carry stamp 0, which stamp_ never holds after this point, so every entry
    // reads as stale. The memo spans x and z from -1 to 16 and y from -1 to 256, 18 x 18 x 258
    // entries.
    memo_.assign(static_cast<std::size_t>(kMemoSide) * kMemoSide * kMemoHeight, 0);
    stamp_ = 1;
  }
  // grid[gx][gz] holds the chunk offset by (gx - 1, gz - 1) chunks.
  const Chunk* grid[3][3] = {};
  grid[1][1] = &chunk;
  // Reached x first, then z, as Chunk::resolve_column walks.
  auto step = [](const Chunk* c, Chunk::Side side) -> const Chunk* {
    return c ? c->neighbours[side].lock().get() : nullptr;
  };
  grid[0][1] = step(&chunk, Chunk::kMinusX);
  grid[2][1] = step(&chunk, Chunk::kPlusX);
  // Diagonal chunks are reached only through an x neighbour. When the -x or +x neighbour is
  // missing, both diagonals on that side stay null even if loaded.
  for (int gx = 0; gx < 3; ++gx) {
    grid[gx][0] = step(grid[gx][1], Chunk::kMinusZ);
    grid[gx][2] = step(grid[gx][1], Chunk::kPlusZ);
  }
  for (int gx = 0; gx < 3; ++gx)
    for (int gz = 0; gz < 3; ++gz) {
      Column& c = columns_[gx][gz];
      // Resetting drops pointers from the previous chunk, so an absent chunk has all sections
      // null.
      c = Column();
      c.present = grid[gx][gz] != nullptr;
      if (!c.present) continue;
      for (int s = 0; s < Chunk::kSections; ++s) {
        // Only pointers into the chunks' arrays are held, so they are valid only while those
        // chunks stay as they were.
        c.ids[s] = grid[gx][gz]->section_blocks(s);
        c.sky[s] = grid[gx][gz]->section_light(s, true);
        c.block[s] = grid[gx][gz]->section_light(s, false);
      }
    }
}

int ChunkNeighbourhood::id(int x, int y, int z) const {
  // Above or below the world, or in a chunk not present, the answer is 255; inside a present chunk
  // a missing section reads as 0.
  if (y < 0 || y > 255) return 255;
  const Column& c = column(x, z);
  if (!c.present) return 255;
  // y >> 4 picks the 16-high section; column maps x and z in -16..31 to 0..2 through (x + 16) >>
  // 4.
  const std::uint8_t* ids = c.ids[y >> 4];
  return ids ? ids[index(x, y, z)] : 0;
}

int ChunkNeighbourhood::light(int x, int y, int z, bool sky) const {
  // Outside the world or in a missing chunk or section, sky reads 15 and block light 0, so such
  // cells count as open daylight.
  if (y < 0 || y > 255) return sky ? 15 : 0;
  const Column& c = column(x, z);
  if (!c.present) return sky ? 15 : 0;
  const std::uint8_t* levels = sky ? c.sky[y >> 4] : c.block[y >> 4];
  return levels ? nibble_at(levels, index(x, y, z)) : (sky ? 15 : 0);
}

int ChunkNeighbourhood::light_at(int x, int y, int z, const BlockDefLib& blocks, bool sky) const {
  if (y < 0 || y > 255) return sky ? 15 : 0;
  const Column& c = column(x, z);
  if (!c.present) return sky ? 15 : 0;
  const std::uint8_t* ids = c.ids[y >> 4];
  if (!ids) return sky ? 15 : 0;
  // Blocks flagged use_neighbor_brightness take the brightest of the cell above and the four
  // beside it; the cell below is not consulted.
  if (!blocks.def(ids[index(x, y, z)]).use_neighbor_brightness) return light(x, y, z, sky);
  return std::max({light(x, y + 1, z, sky), light(x + 1, y, z, sky), light(x - 1, y, z, sky),
                   light(x, y, z + 1, sky), light(x, y, z - 1, sky)});
}

std::pair<int, int> ChunkNeighbourhood::light_levels(int x, int y, int z,
                                                     const BlockDefLib& blocks) {
  // Cells beyond the memo's range are computed directly every time.
  if (x < -1 || x > 16 || z < -1 || z > 16 || y < -1 || y > 256)
    return {light_at(x, y, z, blocks, true), light_at(x, y, z, blocks, false)};
  std::uint16_t& m =
      memo_[(static_cast<std::size_t>(y + 1) * kMemoSide + (z + 1)) * kMemoSide + (x + 1)];
  // An entry under another stamp belongs to an earlier chunk and is recomputed. Example: stamp 3
  // with block 7 and sky 12 stores 0x37C, read back as {12, 7}.
  if ((m >> 8) != stamp_) {
    m = static_cast<std::uint16_t>(stamp_ << 8 | light_at(x, y, z, blocks, false) << 4 |
                                   light_at(x, y, z, blocks, true));
  }
  return {m & 15, (m >> 4) & 15};
}

void NeighbourhoodCache::sample(const Chunk& chunk, int x, int y, int z, const BlockDef& block,
                                const BlockDefLib& blocks) {
  // Builds a neighbourhood for this call alone, so nothing is memoised across blocks; reusing one
  // through the other overload keeps the memo.
  ChunkNeighbourhood near(chunk);
  sample(near, x, y, z, block, blocks);
}

void NeighbourhoodCache::sample(ChunkNeighbourhood& near, int x, int y, int z,
                                const BlockDef& block, const BlockDefLib& blocks) {
  const LightTable& table = light_table();
  // Only a full light value raises the floor, and only to level 1.
  const int min_block = static_cast<int>(block.light_value);
  // Away from the column's sides and the world's top and bottom, the ids come straight from
  // the three sections' arrays.
  const bool inside = x > 0 && x < 15 && z > 0 && z < 15 && y > 0 && y < 255;
  // rows[j] is the section holding y + j - 1, so at y = 16 the lower row comes from section 0 and
  // the other two from section 1.
  const std::uint8_t* rows[3] = {};
  if (inside)
    for (int j = 0; j < 3; ++j) rows[j] = near.section_ids(y + j - 1);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        // The centre cell is never written, so its entries keep whatever the cache held before.
        if (i == 1 && j == 1 && k == 1) continue;
        const int cx = x + i - 1, cy = y + j - 1, cz = z + k - 1;
        // Inside, the direct index equals ChunkNeighbourhood::index, and a missing section reads
        // as air just as id() does.
        const int id = !inside   ? near.id(cx, cy, cz)
                       : rows[j] ? rows[j][cx + cz * 16 + (cy & 15) * 256]
                                 : 0;
        const BlockDef& n = blocks.def(static_cast<std::uint8_t>(id));
        const auto [sky, stored_block] = near.light_levels(cx, cy, cz, blocks);
        // Glowstone's 1.0 lifts every neighbour's block level to at least 1; a torch's 0.9375
        // truncates to 0 and lifts nothing.
        const int lit = std::max(stored_block, min_block);
        occlusion[i][j][k] = (n.solid || n.semi_solid) ? kOccluded : 1.0f;
        light[i][j][k] = table[sky][lit];
        transparent[i][j][k] = n.transparent;
      }
    }
  }
}

namespace {

// For each direction and corner (sa, sb) (index (sa > 0) + 2 (sb > 0)), the flat indices into
// the 3 x 3 x 3 arrays of the face cell F and the cells A, B and C beside it.
struct CornerCells {
  int f, a, b, c;
};
using CornerTable = std::array<std::array<CornerCells, 4>, 6>;

// F is the centre moved one step along the normal: index 2 for even directions, 0 for odd ones. A
// and B step by sa and sb along the face's two axes, and C steps along both. Example: +y, corner 0
// (sa = sb = -1): F (1, 2, 1) is flat 16, A (0, 2, 1) is 7, B (1, 2, 0) is 15 and C (0, 2, 0) is
// 6.
CornerTable build_corner_table() {
  CornerTable table{};
  auto flat = [](const Cell& c) { return (c.i[0] * 3 + c.i[1]) * 3 + c.i[2]; };
  for (int d = 0; d < 6; ++d) {
    for (int corner = 0; corner < 4; ++corner) {
      const int sa = (corner & 1) ? 1 : -1, sb = (corner & 2) ? 1 : -1;
      Cell f{{1, 1, 1}};
      f.i[kNormalAxis[d]] = (d % 2 == 0) ? 2 : 0;
      Cell ca = f, cb = f, cc = f;
      ca.i[kAxisA[d]] += sa;
      cb.i[kAxisB[d]] += sb;
      cc.i[kAxisA[d]] += sa;
      cc.i[kAxisB[d]] += sb;
      table[d][corner] = {flat(f), flat(ca), flat(cb), flat(cc)};
    }
  }
  return table;
}

const CornerTable kCornerTable = build_corner_table();

}  // namespace

Rgb corner_colour(const NeighbourhoodCache& cache, int direction, int sa, int sb) {
  // An out-of-range direction gives all-zero black.
  if (direction < 0 || direction > 5) return Rgb{};
  const CornerCells& cells = kCornerTable[direction][(sa > 0 ? 1 : 0) + (sb > 0 ? 2 : 0)];
  const float* occ = &cache.occlusion[0][0][0];
  const Rgb* lit = &cache.light[0][0][0];
  const bool* clear = &cache.transparent[0][0][0];

  // Light and occlusion are each averaged over four cells, and the two averages are multiplied.
  float occlusion = occ[cells.f] + occ[cells.a] + occ[cells.b];
  Rgb light = lit[cells.f] + lit[cells.a] + lit[cells.b];
  if (clear[cells.a] || clear[cells.b]) {
    occlusion += occ[cells.c];
    light = light + lit[cells.c];
  } else {
    // Two opaque edge cells hide the diagonal one: it cannot brighten the corner.
    occlusion += std::min(occ[cells.a], occ[cells.b]);
    const Rgb la = lit[cells.a], lb = lit[cells.b];
    // The substitute is the edge with the lower red; on a tie, A is taken only at the (-1, -1)
    // corner, otherwise B.
    const bool take_a = la.r < lb.r || (la.r == lb.r && sa < 0 && sb < 0);
    light = light + (take_a ? la : lb);
  }
  // Example: with two opaque edges in full light, light is 4 / 4 = 1 and occlusion (1 + 0.2 + 0.2
  // + 0.2) / 4 = 0.4, so the corner is 0.4.
  return scaled(scaled(light, 0.25f), occlusion * 0.25f);
}

std::array<Rgb, 4> face_colours(int direction, Rgb source, bool flat,
                                const NeighbourhoodCache& cache) {
  const Rgb f = face_factor(direction) * source;
  std::array<Rgb, 4> out{f, f, f, f};
  // Flat faces and invalid directions keep four identical colours.
  if (flat || direction < 0 || direction > 5) return out;
  // Six vertices share four corners: shade each corner once.
  bool done[4] = {};
  for (int v = 0; v < 6; ++v) {
    const int t = kFaceTexCorners[direction][v];
    if (done[t]) continue;
    done[t] = true;
    // kCellCorners gives the corner's 0 or 1 per axis; 1 on axis a or b selects the positive side.
    const int* corner = kCellCorners[kFaceCorners[direction][v]];
    const int sa = corner[kAxisA[direction]] ? 1 : -1;
    const int sb = corner[kAxisB[direction]] ? 1 : -1;
    out[static_cast<std::size_t>(t)] = f * corner_colour(cache, direction, sa, sb);
  }
  return out;
}
