#include "app/core/testing/test_region.h"

#include <random>

#include "app/world/testing/chunk_writer.h"
#include "app/world/testing/region_writer.h"
#include "app/world/testing/terrain_generator.h"

namespace core_testing {

std::string write_floor_region(const std::string& path) {
  constexpr int kStone = 1;
  nbt::ChunkFixture f;
  f.x_pos = 5;
  f.z_pos = 5;
  for (int z = 0; z < 16; ++z) {
    for (int x = 0; x < 16; ++x) f.set_block(x, 0, z, kStone);
  }
  RegionWriter writer;
  writer.add_chunk(5, 5, f.nbt());
  writer.write(path);
  return path;
}

std::string write_terrain_region(const std::string& path, int side) {
  std::mt19937 rng(7);
  RegionWriter writer;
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
