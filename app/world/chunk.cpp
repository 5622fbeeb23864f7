/*
 * Builds one chunk column from its saved "Level" compound and answers block id, data value and
 * light lookups for it. Lookups take columns relative to this chunk: resolve_column walks the
 * neighbour links to the chunk that holds the column, then cell_index finds the cell inside the
 * section chosen by y >> 4. Anything outside y 0..255 or past a missing link gets a fixed answer:
 * sky light 15, block light 0, id 255.
 */
#include "app/world/chunk.h"

#include <algorithm>

#include "app/world/block_def_lib.h"

namespace {

constexpr int kSkyDefault = 15;
constexpr int kBlockDefault = 0;
// 2048: two 4-bit values share each byte of a section's data and light arrays.
constexpr std::size_t kNibbleBytes = Chunk::kSectionCells / 2;

int default_light(bool sky) {
  return sky ? kSkyDefault : kBlockDefault;
}

int cell_index(int x, int y, int z) {
  // Only the low four bits of y count, so the caller picks the section with y >> 4 first; (3, 37,
  // 5) gives 3 + 80 + 1280 = 1363 in section 2.
  return x + z * 16 + (y & 15) * 256;
}

bool has_size(const nbt::ByteBuffer& b, std::size_t n) {
  return b && b->size() >= n;
}

}  // namespace

Chunk::Chunk(const nbt::CompoundTag& level, int section_min, int section_max) {
  // Masking maps any position into 0..31; -1 becomes 31 and 33 becomes 1.
  x = level.get_int("xPos") & 31;
  z = level.get_int("zPos") & 31;
  origin_x = 16 * x;
  origin_z = 16 * z;

  nbt::IntBuffer heights = level.get_int_array("HeightMap");
  if (heights && heights->size() >= 256) {
    height_map = heights;
    // Only the first 256 entries count, and a map of all negative heights gives 0.
    max_height = std::max(0, *std::max_element(heights->begin(), heights->begin() + 256));
  }

  std::shared_ptr<nbt::ListTag> list = level.get_list("Sections");
  if (!list || list->element_type != nbt::kCompound) return;
  for (const std::shared_ptr<nbt::Tag>& element : list->elements) {
    if (!element || element->type != nbt::kCompound) continue;
    const auto& section = static_cast<const nbt::CompoundTag&>(*element);
    const int y = static_cast<int>(section.get_byte("Y"));
    if (y < section_min || y > section_max || y >= kSections) continue;
    Section s;
    s.blocks = section.get_byte_array("Blocks");
    s.data = section.get_byte_array("Data");
    s.sky_light = section.get_byte_array("SkyLight");
    s.block_light = section.get_byte_array("BlockLight");
    // Ids and data values are needed together; light alone may be missing, never short.
    const bool whole = has_size(s.blocks, kSectionCells) && has_size(s.data, kNibbleBytes) &&
                       (!s.sky_light || s.sky_light->size() >= kNibbleBytes) &&
                       (!s.block_light || s.block_light->size() >= kNibbleBytes);
    // A later entry with the same Y overwrites an earlier one, even when the later one is short
    // and so stored empty.
    sections_[static_cast<std::size_t>(y)] = whole ? std::move(s) : Section();
  }
}

// Steps one link per 16 columns, all x steps before any z step: cx = -3 goes through kMinusX once
// and becomes 13, cx = 35 goes through kPlusX twice and becomes 3. A diagonal column is reached
// through the x neighbour, so a missing x neighbour gives null even when the z neighbour is
// loaded.
const Chunk* Chunk::resolve_column(int& cx, int& cz) const {
  const Chunk* c = this;
  auto step = [&c](Side side) {
    // An unset or expired link yields null and ends the walk.
    std::shared_ptr<Chunk> next = c->neighbours[side].lock();
    c = next.get();
    return c != nullptr;
  };
  while (cx < 0) {
    if (!step(kMinusX)) return nullptr;
    cx += 16;
  }
  while (cx > 15) {
    if (!step(kPlusX)) return nullptr;
    cx -= 16;
  }
  while (cz < 0) {
    if (!step(kMinusZ)) return nullptr;
    cz += 16;
  }
  while (cz > 15) {
    if (!step(kPlusZ)) return nullptr;
    cz -= 16;
  }
  return c;
}

int Chunk::stored_light(int cx, int y, int cz, bool sky) const {
  // Callers pass y in 0..255 and a column already resolved to 0..15.
  const Section& s = sections_[static_cast<std::size_t>(y >> 4)];
  const nbt::ByteBuffer& levels = sky ? s.sky_light : s.block_light;
  if (!levels) return default_light(sky);
  return nibble_at(levels->data(), cell_index(cx, y, cz));
}

int Chunk::light(int cx, int y, int cz, bool sky) const {
  if (y < 0 || y > 255) return default_light(sky);
  const Chunk* c = resolve_column(cx, cz);
  if (!c) return default_light(sky);
  return c->stored_light(cx, y, cz, sky);
}

int Chunk::light_at(int cx, int y, int cz, const BlockDefLib& blocks, bool sky) const {
  if (y < 0 || y > 255) return default_light(sky);
  // resolve_column rewrites its arguments, and the neighbour-brightness branch still needs the
  // original relative column to offset from.
  int rx = cx, rz = cz;
  const Chunk* c = resolve_column(rx, rz);
  if (!c) return default_light(sky);
  const std::uint8_t* ids = c->section_blocks(y >> 4);
  if (!ids) return default_light(sky);
  if (blocks.def(ids[cell_index(rx, y, rz)]).use_neighbor_brightness) {
    // The cell below is not sampled; with 12 above and 9 beside, the answer is 12.
    return std::max({light(cx, y + 1, cz, sky), light(cx + 1, y, cz, sky),
                     light(cx - 1, y, cz, sky), light(cx, y, cz + 1, sky),
                     light(cx, y, cz - 1, sky)});
  }
  return c->stored_light(rx, y, rz, sky);
}

std::pair<int, int> Chunk::light_pair(int cx, int y, int cz, const BlockDefLib& blocks,
                                      int min_block) const {
  // A block level of 3 with min_block 5 gives 5 as the second value.
  return {light_at(cx, y, cz, blocks, true),
          std::max(light_at(cx, y, cz, blocks, false), min_block)};
}

int Chunk::block_id(int cx, int y, int cz) const {
  if (y < 0 || y > 255) return 255;
  const Chunk* c = resolve_column(cx, cz);
  if (!c) return 255;
  const std::uint8_t* ids = c->section_blocks(y >> 4);
  return ids ? ids[cell_index(cx, y, cz)] : 0;
}

int Chunk::data(int section, int index) const {
  if (section < 0 || section >= kSections || index < 0 || index >= kSectionCells) return 0;
  const nbt::ByteBuffer& d = sections_[static_cast<std::size_t>(section)].data;
  return d ? nibble_at(d->data(), index) : 0;
}

const std::uint8_t* Chunk::section_light(int section, bool sky) const {
  if (section < 0 || section >= kSections) return nullptr;
  const Section& s = sections_[static_cast<std::size_t>(section)];
  const nbt::ByteBuffer& levels = sky ? s.sky_light : s.block_light;
  return levels ? levels->data() : nullptr;
}

const std::uint8_t* Chunk::section_blocks(int section) const {
  if (section < 0 || section >= kSections) return nullptr;
  const nbt::ByteBuffer& b = sections_[static_cast<std::size_t>(section)].blocks;
  return b ? b->data() : nullptr;
}
