// One 16 x 256 x 16 column of a saved world: per 16-high section the block ids, 4-bit data
// values and 4-bit sky and block light as saved, with weak links to the four horizontal
// neighbours so that lookups past the edge continue next door. Built complete from a chunk's
// "Level" compound; arrays of the wrong size leave their section absent, so lookups never
// read outside a buffer. Not locked: made and read on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "app/world/nbt_tag.h"

class BlockDefLib;

class Chunk {
 public:
  static constexpr int kSections = 16;
  static constexpr int kSectionCells = 4096;
  // Neighbour sides, in link order.
  enum Side { kPlusX = 0, kMinusX = 1, kPlusZ = 2, kMinusZ = 3 };

  // Keeps the sections numbered section_min..section_max of the "Level" compound.
  Chunk(const nbt::CompoundTag& level, int section_min, int section_max);

  // The chunk holding column (x, z), given relative to this one, with x and z rewritten to
  // 0..15 inside it; null when a link on the way is empty.
  const Chunk* resolve_column(int& x, int& z) const;

  // Stored light level 0..15; sky 15 and block 0 outside the world, the loaded chunks or the
  // stored sections.
  int light(int x, int y, int z, bool sky) const;
  // The level used for shading: blocks that take their neighbours' brightness answer with the
  // brightest of the cells above and beside them.
  int light_at(int x, int y, int z, const BlockDefLib& blocks, bool sky) const;
  // (sky level, block level), the block level raised to at least min_block.
  std::pair<int, int> light_pair(int x, int y, int z, const BlockDefLib& blocks,
                                 int min_block) const;
  // Block id; 255 outside the world or the loaded chunks, 0 (air) in an absent section.
  int block_id(int x, int y, int z) const;
  // 4-bit data value of a cell of a section; 0 for an absent section or a bad index.
  int data(int section, int index) const;

  // The 4096 block ids of a section, or null where it is absent.
  const std::uint8_t* section_blocks(int section) const;
  // The 2048 packed light levels of a section, or null where they were not saved.
  const std::uint8_t* section_light(int section, bool sky) const;

  std::int32_t x = 0, z = 0;                // position in the region, 0..31
  std::int32_t origin_x = 0, origin_z = 0;  // first column in blocks
  std::int32_t max_height = 0;
  std::array<std::weak_ptr<Chunk>, 4> neighbours;  // by Side; set by the loader
  nbt::IntBuffer height_map;                       // 256 values, or empty when not saved whole

 private:
  struct Section {
    nbt::ByteBuffer blocks;       // 4096 ids
    nbt::ByteBuffer data;         // 2048 bytes of 4-bit values
    nbt::ByteBuffer sky_light;    // 2048 bytes, or empty when not saved
    nbt::ByteBuffer block_light;  // 2048 bytes, or empty when not saved
  };

  int stored_light(int x, int y, int z, bool sky) const;

  std::array<Section, kSections> sections_;
};

// The 4-bit value of cell index i of a packed array: low bits for even i, high bits for odd.
inline int nibble_at(const std::uint8_t* packed, int i) {
  const std::uint8_t b = packed[i >> 1];
  return (i & 1) ? (b >> 4) : (b & 0x0F);
}
