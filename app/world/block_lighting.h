// Turns stored light levels into vertex colours: the fixed 16 x 16 light table (sky level x
// block level -> RGB), per-direction face factors, and smooth corner shading with ambient
// occlusion from the 3 x 3 x 3 cells around a block. The table is built once and immutable;
// a NeighbourhoodCache belongs to one mesher on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

class BlockDefLib;
class Chunk;
struct BlockDef;

struct Rgb {
  float r = 0, g = 0, b = 0;
};

using LightTable = std::array<std::array<Rgb, 16>, 16>;  // [sky level][block level]

// The light table, built on first use (thread-safe).
const LightTable& light_table();
// Builds the table ahead of the first world so the loader thread only reads it.
void init_light_table();

// Darkening of a face by direction (0 +x, 1 -x, 2 +z, 3 -z, 4 +y, 5 -y).
Rgb face_factor(int direction);

// Colour of the top of blocks tinted on top (grass).
constexpr Rgb kTintColour{0.5f, 1.0f, 0.3f};

// The chunk and its eight neighbours with their section arrays, looked up once for sampling many
// blocks of the chunk: Chunk::block_id, Chunk::light and Chunk::light_at for x and z from -16
// to 31. Valid while the chunks and their links stay as they were.
class ChunkNeighbourhood {
 public:
  ChunkNeighbourhood() = default;
  explicit ChunkNeighbourhood(const Chunk& chunk) { reset(chunk); }
  // Looks the chunk's neighbours up again and forgets the remembered levels.
  void reset(const Chunk& chunk);
  int id(int x, int y, int z) const;
  // The ids of the chunk's own section holding height y (0..255), or null where absent.
  const std::uint8_t* section_ids(int y) const { return columns_[1][1].ids[y >> 4]; }
  int light(int x, int y, int z, bool sky) const;
  int light_at(int x, int y, int z, const BlockDefLib& blocks, bool sky) const;
  // (light_at sky, light_at block), remembered per cell for x and z from -1 to 16: the cells
  // around the blocks of one chunk are shared by many of them.
  std::pair<int, int> light_levels(int x, int y, int z, const BlockDefLib& blocks);

 private:
  static constexpr int kMemoSide = 18, kMemoHeight = 258;
  struct Column {
    bool present = false;
    std::array<const std::uint8_t*, 16> ids{}, sky{}, block{};
  };
  const Column& column(int x, int z) const { return columns_[(x + 16) >> 4][(z + 16) >> 4]; }
  static int index(int x, int y, int z) { return (x & 15) + (z & 15) * 16 + (y & 15) * 256; }
  Column columns_[3][3];
  std::vector<std::uint16_t> memo_;  // stamp << 8 | block << 4 | sky
  std::uint8_t stamp_ = 0;           // of the current chunk; never 0
};

// The cells around one block, indexed [i][j][k] for offset (i - 1, j - 1, k - 1) in x, y, z.
struct NeighbourhoodCache {
  float occlusion[3][3][3] = {};  // 0.2 where the cell is solid or semi-solid, else 1
  Rgb light[3][3][3] = {};        // light-table colour of the cell's levels
  bool transparent[3][3][3] = {};

  // Samples the 26 cells around chunk-local (x, y, z), whose block is `block`.
  void sample(const Chunk& chunk, int x, int y, int z, const BlockDef& block,
              const BlockDefLib& blocks);
  void sample(ChunkNeighbourhood& near, int x, int y, int z, const BlockDef& block,
              const BlockDefLib& blocks);
};

// Colour of the face corner on the (sa, sb) side (each -1 or +1) of the face's two axes:
// (y, z) for x faces, (x, z) for y faces, (x, y) for z faces.
Rgb corner_colour(const NeighbourhoodCache& cache, int direction, int sa, int sb);

// The four colours of a face, by texture corner t0..t3: flat, or smoothly shaded per corner.
std::array<Rgb, 4> face_colours(int direction, Rgb source, bool flat,
                                const NeighbourhoodCache& cache);
