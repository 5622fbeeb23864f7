// Turns stored light levels into vertex colours: the fixed 16 x 16 light table (sky level x
// block level -> RGB), per-direction face factors, and smooth corner shading with ambient
// occlusion from the 3 x 3 x 3 cells around a block. The table is built once and immutable;
// a NeighbourhoodCache belongs to one mesher on one thread.
#pragma once

#include <array>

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

// The cells around one block, indexed [i][j][k] for offset (i - 1, j - 1, k - 1) in x, y, z.
struct NeighbourhoodCache {
  float occlusion[3][3][3] = {};  // 0.2 where the cell is solid or semi-solid, else 1
  Rgb light[3][3][3] = {};        // light-table colour of the cell's levels
  bool transparent[3][3][3] = {};

  // Samples the 26 cells around chunk-local (x, y, z), whose block is `block`.
  void sample(const Chunk& chunk, int x, int y, int z, const BlockDef& block,
              const BlockDefLib& blocks);
};

// Colour of the face corner on the (sa, sb) side (each -1 or +1) of the face's two axes:
// (y, z) for x faces, (x, z) for y faces, (x, y) for z faces.
Rgb corner_colour(const NeighbourhoodCache& cache, int direction, int sa, int sb);

// The four colours of a face, by texture corner t0..t3: flat, or smoothly shaded per corner.
std::array<Rgb, 4> face_colours(int direction, Rgb source, bool flat,
                                const NeighbourhoodCache& cache);
