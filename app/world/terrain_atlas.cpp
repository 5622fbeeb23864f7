#include "app/world/terrain_atlas.h"

#include <cstdlib>
#include <limits>

namespace {

enum class TileShape { kSolid, kPlant, kLeaves, kGlass, kVine, kFluid };

struct TileUse {
  bool used = false;
  std::array<std::uint8_t, 3> colour{128, 128, 128};
  TileShape shape = TileShape::kSolid;
};

using Colour = std::array<std::uint8_t, 3>;

// The colours of data values 0-15 of the coloured blocks (white, orange, magenta, light blue,
// yellow, lime, pink, grey, light grey, cyan, purple, blue, brown, green, red, black), as the
// block table gives them for the blocks that have one id per colour.
constexpr std::array<Colour, 16> kDataColours = {{{233, 236, 236},
                                                  {240, 118, 19},
                                                  {189, 68, 179},
                                                  {58, 175, 217},
                                                  {248, 198, 39},
                                                  {112, 185, 25},
                                                  {237, 141, 172},
                                                  {62, 68, 71},
                                                  {142, 142, 134},
                                                  {21, 137, 145},
                                                  {121, 42, 172},
                                                  {53, 57, 157},
                                                  {114, 71, 40},
                                                  {84, 109, 27},
                                                  {160, 39, 34},
                                                  {20, 21, 25}}};

TileShape shape_of(const BlockDef& d) {
  if (d.cross) return TileShape::kPlant;
  if (d.vine) return TileShape::kVine;
  if (d.translucent) return TileShape::kFluid;
  if (d.type == "GLASS") return TileShape::kGlass;
  if (d.semi_solid && d.name == "Leaves") return TileShape::kLeaves;
  return TileShape::kSolid;
}

void note(std::array<std::array<TileUse, 16>, 16>& uses, TexPair tile, const BlockDef& d,
          const Colour& colour) {
  const int col = tile[0] / BlockDefLib::kTileUnits, row = tile[1] / BlockDefLib::kTileUnits;
  if (col < 0 || col > 15 || row < 0 || row > 15) return;
  TileUse& u = uses[row][col];
  if (u.used) return;
  u.used = true;
  u.colour = colour;
  u.shape = shape_of(d);
}

// A small deterministic hash for per-pixel grain.
std::uint32_t hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

std::uint8_t alpha_for(TileShape shape, int x, int y, int n, std::uint32_t grain) {
  const int centre = n / 2;
  switch (shape) {
    case TileShape::kPlant: {
      // Three stems that fan out from the bottom; the centre column is always solid.
      const int from_bottom = n - 1 - y;
      const bool stem = std::abs(x - centre) <= n / 16 ||
                        std::abs(x - (centre - from_bottom / 3)) <= n / 16 ||
                        std::abs(x - (centre + from_bottom / 3)) <= n / 16;
      return stem && y > n / 8 ? 255 : 0;
    }
    case TileShape::kLeaves:
      return (grain % 5 == 0 && std::abs(x - centre) + std::abs(y - centre) > 2) ? 0 : 255;
    case TileShape::kGlass:
      return (x == 0 || y == 0 || x == n - 1 || y == n - 1 || std::abs(x - centre) < 2) ? 255 : 0;
    case TileShape::kVine:
      return ((x + y) % 4 < 2 || std::abs(x - centre) < 2) ? 255 : 0;
    case TileShape::kFluid:
      return 180;
    default:
      return 255;
  }
}

}  // namespace

TerrainAtlas make_terrain_atlas(const BlockDefLib& blocks, int tile_pixels) {
  TerrainAtlas atlas;
  atlas.tile_pixels = tile_pixels < 4 ? 4 : tile_pixels;
  const int n = atlas.tile_pixels;
  atlas.size = 16 * n;

  std::array<std::array<TileUse, 16>, 16> uses{};
  for (int id = 1; id < 256; ++id) {
    const BlockDef& d = blocks.def(static_cast<std::uint8_t>(id));
    if (d.unknown) continue;
    const Colour own = {d.color[0], d.color[1], d.color[2]};
    note(uses, d.tex_coords, d, own);
    if (d.tex_direction) {
      note(uses, d.tex_direction->top, d, own);
      note(uses, d.tex_direction->bottom, d, own);
      note(uses, d.tex_direction->sides, d, own);
    }
    if (d.tex_data) {
      // A tile for each value of four data bits makes a coloured block (wool, carpet, stained
      // glass, concrete): its map colour is only that of data value 0, so each tile takes the
      // colour of its own data value.
      const std::vector<TexPair>& tiles = *d.tex_data;
      const bool coloured = tiles.size() == kDataColours.size() && d.tex_data_bits == 4;
      for (std::size_t i = 0; i < tiles.size(); ++i) {
        note(uses, tiles[i], d, coloured ? kDataColours[i] : own);
      }
    }
  }

  // Key colours: the nearest free point of a 16-level grid to each tile's wanted colour, in
  // tile order, so that no two tiles share one.
  constexpr int kLevels = 256 / kAtlasKeyStep;
  std::vector<bool> taken(kLevels * kLevels * kLevels, false);
  for (int row = 0; row < 16; ++row) {
    for (int col = 0; col < 16; ++col) {
      const TileUse& u = uses[row][col];
      // Unused tiles get a dim colour of their own position.
      const std::array<int, 3> want =
          u.used ? std::array<int, 3>{u.colour[0], u.colour[1], u.colour[2]}
                 : std::array<int, 3>{col * 16, row * 16, 64};
      int best = -1;
      long best_d = std::numeric_limits<long>::max();
      for (int i = 0; i < static_cast<int>(taken.size()); ++i) {
        if (taken[i]) continue;
        const int r = (i / (kLevels * kLevels)) * kAtlasKeyStep + kAtlasKeyStep / 2;
        const int g = ((i / kLevels) % kLevels) * kAtlasKeyStep + kAtlasKeyStep / 2;
        const int b = (i % kLevels) * kAtlasKeyStep + kAtlasKeyStep / 2;
        const long d = static_cast<long>(r - want[0]) * (r - want[0]) +
                       static_cast<long>(g - want[1]) * (g - want[1]) +
                       static_cast<long>(b - want[2]) * (b - want[2]);
        if (d < best_d) {
          best_d = d;
          best = i;
        }
      }
      taken[best] = true;
      atlas.keys[row][col] = {
          static_cast<std::uint8_t>((best / (kLevels * kLevels)) * kAtlasKeyStep +
                                    kAtlasKeyStep / 2),
          static_cast<std::uint8_t>(((best / kLevels) % kLevels) * kAtlasKeyStep +
                                    kAtlasKeyStep / 2),
          static_cast<std::uint8_t>((best % kLevels) * kAtlasKeyStep + kAtlasKeyStep / 2)};
    }
  }

  atlas.rgba.assign(static_cast<std::size_t>(atlas.size) * atlas.size * 4, 0);
  for (int row = 0; row < 16; ++row) {
    for (int col = 0; col < 16; ++col) {
      const auto& key = atlas.keys[row][col];
      const TileShape shape = uses[row][col].shape;
      for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
          const std::uint32_t grain =
              hash(static_cast<std::uint32_t>(((row * 16 + col) * n + y) * n + x));
          // Grain of at most 3 levels either way keeps every pixel nearest its own key.
          const int shade = static_cast<int>(grain % 7) - 3;
          std::uint8_t* p =
              &atlas.rgba[((static_cast<std::size_t>(row) * n + y) * atlas.size + col * n + x) * 4];
          for (int c = 0; c < 3; ++c) {
            const int v = key[c] + shade;
            p[c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
          }
          p[3] = alpha_for(shape, x, y, n, grain);
        }
      }
    }
  }
  return atlas;
}
