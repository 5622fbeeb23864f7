/*
 * Fills a chunk fixture cell by cell and serialises it through NbtWriter. Each setter picks the
 * section holding y (y / 16), and std::map's operator[] creates that section with full default
 * arrays if it is absent. A setter writes only into an array that is present and long enough, so
 * arrays removed or cut short stay broken. nbt() wraps Level in an unnamed root compound, with the
 * sections in ascending Y order as the map keeps them.
 */
#include "app/world/testing/chunk_writer.h"

#include "app/world/nbt_tag.h"
#include "app/world/testing/nbt_writer.h"

namespace nbt {
namespace {

// Two cells share each byte: an even index uses the low nibble and an odd one the high. Index 5
// writes byte 2 as (b & 0x0F) | (value << 4), keeping cell 4.
void set_nibble(std::optional<std::vector<std::uint8_t>>& array, int index, std::uint8_t value) {
  if (!array || static_cast<std::size_t>(index / 2) >= array->size()) return;
  std::uint8_t& b = (*array)[static_cast<std::size_t>(index / 2)];
  b = (index & 1) ? static_cast<std::uint8_t>((b & 0x0F) | (value << 4))
                  : static_cast<std::uint8_t>((b & 0xF0) | (value & 0x0F));
}

}  // namespace

void ChunkFixture::set_block(int x, int y, int z, std::uint8_t id) {
  auto& blocks = sections[y / 16].blocks;
  const int i = section_cell_index(x, y, z);
  if (blocks && static_cast<std::size_t>(i) < blocks->size())
    (*blocks)[static_cast<std::size_t>(i)] = id;
}

void ChunkFixture::set_data(int x, int y, int z, std::uint8_t value) {
  set_nibble(sections[y / 16].data, section_cell_index(x, y, z), value);
}

void ChunkFixture::set_sky_light(int x, int y, int z, std::uint8_t level) {
  set_nibble(sections[y / 16].sky_light, section_cell_index(x, y, z), level);
}

void ChunkFixture::set_block_light(int x, int y, int z, std::uint8_t level) {
  set_nibble(sections[y / 16].block_light, section_cell_index(x, y, z), level);
}

std::vector<std::uint8_t> ChunkFixture::nbt() const {
  NbtWriter w;
  w.begin_compound("");
  // With with_level false, only an empty root compound is written.
  if (with_level) {
    w.begin_compound("Level");
    w.int_("xPos", x_pos).int_("zPos", z_pos);
    w.long_("LastUpdate", 123456).byte("TerrainPopulated", 1);
    w.byte_array("Biomes", std::vector<std::uint8_t>(256, 1));
    if (height_map) w.int_array("HeightMap", *height_map);
    // Each element of a compound list is a bare payload closed by its own end tag, and the count
    // written here must match the number of sections that follow.
    w.begin_list("Sections", kCompound, static_cast<std::int32_t>(sections.size()));
    for (const auto& [y, s] : sections) {
      w.byte("Y", static_cast<std::uint8_t>(y));
      if (s.blocks) w.byte_array("Blocks", *s.blocks);
      if (s.data) w.byte_array("Data", *s.data);
      if (s.block_light) w.byte_array("BlockLight", *s.block_light);
      if (s.sky_light) w.byte_array("SkyLight", *s.sky_light);
      w.end();
    }
    // An empty list of end type, then one tile entity: a chest at the chunk's corner at height 64
    // with an empty item list.
    w.begin_list("Entities", kEnd, 0);
    w.begin_list("TileEntities", kCompound, 1);
    w.string("id", "Chest").int_("x", x_pos * 16).int_("y", 64).int_("z", z_pos * 16);
    w.begin_list("Items", kCompound, 0);
    // Closes the chest element; the next end closes Level, and the one after it closes the root.
    w.end();
    w.end();
  }
  w.end();
  return w.bytes();
}

}  // namespace nbt
