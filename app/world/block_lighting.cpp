#include "app/world/block_lighting.h"

#include <algorithm>

#include "app/world/block_def_lib.h"
#include "app/world/chunk.h"
#include "app/world/face_tables.h"

namespace {

constexpr float kOccluded = 0.2f;

// Brightness curve of a light level: 0 at 0, 1 at 15, dim levels darker than linear.
double level_curve(int level) {
  const double t = level / 15.0;
  return t / (4.0 - 3.0 * t);
}

LightTable build_light_table() {
  LightTable table;
  for (int sky = 0; sky < 16; ++sky) {
    for (int block = 0; block < 16; ++block) {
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

struct Cell {
  int i[3];
};

// Normal axis and the two face axes (a, b) of each direction; axes 0 x, 1 y, 2 z.
constexpr int kNormalAxis[6] = {0, 0, 2, 2, 1, 1};
constexpr int kAxisA[6] = {1, 1, 0, 0, 0, 0};
constexpr int kAxisB[6] = {2, 2, 1, 1, 2, 2};

}  // namespace

const LightTable& light_table() {
  static const LightTable table = build_light_table();
  return table;
}

void init_light_table() {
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

namespace {

// Chunk::block_id and Chunk::light_pair for the cells near one block, with the chunk and its
// eight neighbours (reached x first, then z, as Chunk::resolve_column walks) looked up once
// instead of for every cell. Valid for x and z from -16 to 31.
class NeighbourView {
 public:
  explicit NeighbourView(const Chunk& chunk) {
    grid_[1][1] = &chunk;
    auto step = [](const Chunk* c, Chunk::Side side) -> const Chunk* {
      if (!c) return nullptr;
      return c->neighbours[side].lock().get();
    };
    grid_[0][1] = step(&chunk, Chunk::kMinusX);
    grid_[2][1] = step(&chunk, Chunk::kPlusX);
    for (int gx = 0; gx < 3; ++gx) {
      grid_[gx][0] = step(grid_[gx][1], Chunk::kMinusZ);
      grid_[gx][2] = step(grid_[gx][1], Chunk::kPlusZ);
    }
  }
  int id(int x, int y, int z) const {
    if (y < 0 || y > 255) return 255;
    const Chunk* c = at(x, z);
    if (!c) return 255;
    const std::uint8_t* ids = c->section_blocks(y >> 4);
    return ids ? ids[index(x, y, z)] : 0;
  }
  int light(int x, int y, int z, bool sky) const {
    if (y < 0 || y > 255) return sky ? 15 : 0;
    const Chunk* c = at(x, z);
    if (!c) return sky ? 15 : 0;
    const std::uint8_t* levels = c->section_light(y >> 4, sky);
    return levels ? nibble_at(levels, index(x, y, z)) : (sky ? 15 : 0);
  }
  int light_at(int x, int y, int z, const BlockDefLib& blocks, bool sky) const {
    if (y < 0 || y > 255) return sky ? 15 : 0;
    const Chunk* c = at(x, z);
    if (!c) return sky ? 15 : 0;
    const std::uint8_t* ids = c->section_blocks(y >> 4);
    if (!ids) return sky ? 15 : 0;
    if (!blocks.def(ids[index(x, y, z)]).use_neighbor_brightness) return light(x, y, z, sky);
    return std::max({light(x, y + 1, z, sky), light(x + 1, y, z, sky), light(x - 1, y, z, sky),
                     light(x, y, z + 1, sky), light(x, y, z - 1, sky)});
  }

 private:
  const Chunk* at(int x, int z) const { return grid_[(x + 16) >> 4][(z + 16) >> 4]; }
  static int index(int x, int y, int z) { return (x & 15) + (z & 15) * 16 + (y & 15) * 256; }
  const Chunk* grid_[3][3] = {};
};

}  // namespace

void NeighbourhoodCache::sample(const Chunk& chunk, int x, int y, int z, const BlockDef& block,
                                const BlockDefLib& blocks) {
  const LightTable& table = light_table();
  // Only a full light value raises the floor, and only to level 1.
  const int min_block = static_cast<int>(block.light_value);
  const NeighbourView view(chunk);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        if (i == 1 && j == 1 && k == 1) continue;
        const int cx = x + i - 1, cy = y + j - 1, cz = z + k - 1;
        const BlockDef& n = blocks.def(static_cast<std::uint8_t>(view.id(cx, cy, cz)));
        const int sky = view.light_at(cx, cy, cz, blocks, true);
        const int lit = std::max(view.light_at(cx, cy, cz, blocks, false), min_block);
        occlusion[i][j][k] = (n.solid || n.semi_solid) ? kOccluded : 1.0f;
        light[i][j][k] = table[sky][lit];
        transparent[i][j][k] = n.transparent;
      }
    }
  }
}

Rgb corner_colour(const NeighbourhoodCache& cache, int direction, int sa, int sb) {
  if (direction < 0 || direction > 5) return Rgb{};
  sa = sa < 0 ? -1 : 1;
  sb = sb < 0 ? -1 : 1;
  const int normal = kNormalAxis[direction], a = kAxisA[direction], b = kAxisB[direction];

  Cell f{{1, 1, 1}};
  f.i[normal] = (direction % 2 == 0) ? 2 : 0;
  Cell ca = f, cb = f, cc = f;
  ca.i[a] += sa;
  cb.i[b] += sb;
  cc.i[a] += sa;
  cc.i[b] += sb;

  auto occ = [&cache](const Cell& c) { return cache.occlusion[c.i[0]][c.i[1]][c.i[2]]; };
  auto lit = [&cache](const Cell& c) { return cache.light[c.i[0]][c.i[1]][c.i[2]]; };
  auto clear = [&cache](const Cell& c) { return cache.transparent[c.i[0]][c.i[1]][c.i[2]]; };

  float occlusion = occ(f) + occ(ca) + occ(cb);
  Rgb light = lit(f) + lit(ca) + lit(cb);
  if (clear(ca) || clear(cb)) {
    occlusion += occ(cc);
    light = light + lit(cc);
  } else {
    // Two opaque edge cells hide the diagonal one: it cannot brighten the corner.
    occlusion += std::min(occ(ca), occ(cb));
    const Rgb la = lit(ca), lb = lit(cb);
    const bool take_a = la.r < lb.r || (la.r == lb.r && sa < 0 && sb < 0);
    light = light + (take_a ? la : lb);
  }
  return scaled(scaled(light, 0.25f), occlusion * 0.25f);
}

std::array<Rgb, 4> face_colours(int direction, Rgb source, bool flat,
                                const NeighbourhoodCache& cache) {
  const Rgb f = face_factor(direction) * source;
  std::array<Rgb, 4> out{f, f, f, f};
  if (flat || direction < 0 || direction > 5) return out;
  for (int v = 0; v < 6; ++v) {
    const int* corner = kCellCorners[kFaceCorners[direction][v]];
    const int sa = corner[kAxisA[direction]] ? 1 : -1;
    const int sb = corner[kAxisB[direction]] ? 1 : -1;
    out[static_cast<std::size_t>(kFaceTexCorners[direction][v])] =
        f * corner_colour(cache, direction, sa, sb);
  }
  return out;
}
