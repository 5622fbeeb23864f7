/*
 * Turns chunk fixtures into chunks by writing their NBT and reading it back through the real NBT
 * reader. It finds the shipped resources through the VEXEL_SOURCE_DIR environment variable.
 */
#include "app/world/testing/world_fixtures.h"

#include <cstdlib>
#include <stdexcept>

#include "app/world/nbt_reader.h"

namespace world_testing {

std::shared_ptr<Chunk> load_fixture_chunk(const nbt::ChunkFixture& fixture, int section_min,
                                          int section_max) {
  const std::vector<std::uint8_t> bytes = fixture.nbt();
  nbt::ByteStream in(bytes.data(), bytes.size());
  auto root = nbt::read_named_tag(in);
  // Assumes the root is a compound and the fixture kept its Level compound.
  auto level = static_cast<const nbt::CompoundTag&>(*root).get_compound("Level");
  return std::make_shared<Chunk>(*level, section_min, section_max);
}

std::string resource_dir() {
  const char* root = std::getenv("VEXEL_SOURCE_DIR");
  if (!root) throw std::runtime_error("VEXEL_SOURCE_DIR must name the repository root");
  return std::string(root) + "/resources/";
}

const BlockDefLib& shipped_block_table() {
  // Read on first use and shared by every later call; a missing variable throws from resource_dir
  // on that first call.
  static const BlockDefLib lib(resource_dir());
  return lib;
}

}  // namespace world_testing
