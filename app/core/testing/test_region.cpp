/*
 * Builds region files for tests in code: a single chunk with a one-block stone floor at a chosen
 * chunk position, or a square of seeded generated terrain; each writer returns the path it wrote.
 */
#include "app/core/testing/test_region.h"

#include <random>

#include "app/world/testing/chunk_writer.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/terrain_generator.h"

namespace core_testing {

namespace {

// A region of one chunk, at (x, z), with a stone floor at y 0.
std::string write_floor_chunk_region(const std::string& path, int chunk_x, int chunk_z) {
  constexpr int kStone = 1;
  nbt::ChunkFixture f;
  f.x_pos = chunk_x;
  f.z_pos = chunk_z;
  // Every column of the 16 x 16 chunk gets stone at y 0, and no other block is set.
  for (int z = 0; z < 16; ++z) {
    for (int x = 0; x < 16; ++x) f.set_block(x, 0, z, kStone);
  }
  RegionWriter writer;
  writer.add_chunk(chunk_x, chunk_z, f.nbt());
  writer.write(path);
  return path;
}

}  // namespace

std::string write_floor_region(const std::string& path) {
  return write_floor_chunk_region(path, 5, 5);
}

std::string write_empty_window_region(const std::string& path) {
  return write_floor_chunk_region(path, 20, 20);
}

std::string write_terrain_region(const std::string& path, int side) {
  // The fixed seed, drawn from in the same z-then-x chunk order, makes the terrain identical on
  // every call; changing the loop order would change which numbers each chunk draws.
  std::mt19937 rng(7);
  RegionWriter writer;
  // Centres the square on chunk 5: side 10 gives chunks 0 to 9, side 4 gives 3 to 6, and an odd
  // side such as 3 gives 4 to 6.
  const int first = 5 - side / 2;
  for (int z = first; z < first + side; ++z) {
    for (int x = first; x < first + side; ++x) {
      writer.add_chunk(x, z, world_testing::terrain_chunk(x, z, rng, {true}).nbt());
    }
  }
  writer.write(path);
  return path;
}

}  // namespace core_testing
