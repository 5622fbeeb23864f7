// Test support: describes one saved chunk cell by cell and writes it as the NBT tree a
// saved world holds ("Level" with position, height map and sections). Arrays can be left
// out or cut short to make broken chunks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace nbt {

struct SectionFixture {
  std::optional<std::vector<std::uint8_t>> blocks = std::vector<std::uint8_t>(4096, 0);
  std::optional<std::vector<std::uint8_t>> data = std::vector<std::uint8_t>(2048, 0);
  std::optional<std::vector<std::uint8_t>> block_light = std::vector<std::uint8_t>(2048, 0);
  std::optional<std::vector<std::uint8_t>> sky_light = std::vector<std::uint8_t>(2048, 0xFF);
};

struct ChunkFixture {
  std::int32_t x_pos = 0;
  std::int32_t z_pos = 0;
  bool with_level = true;
  std::optional<std::vector<std::int32_t>> height_map = std::vector<std::int32_t>(256, 0);
  std::map<int, SectionFixture> sections;  // by section number "Y"

  // Cell setters in chunk coordinates (x, z 0..15, y 0..255); create the section if needed.
  void set_block(int x, int y, int z, std::uint8_t id);
  void set_data(int x, int y, int z, std::uint8_t value);
  void set_sky_light(int x, int y, int z, std::uint8_t level);
  void set_block_light(int x, int y, int z, std::uint8_t level);

  std::vector<std::uint8_t> nbt() const;
};

// The index of a cell inside its section: x fastest, then z, then y.
inline int section_cell_index(int x, int y, int z) {
  return x + z * 16 + (y & 15) * 256;
}

}  // namespace nbt
