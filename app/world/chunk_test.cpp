/*
 * Builds chunks from NBT bytes made by ChunkFixture and checks how Chunk reads them. The tests
 * cover region-local position, cell indexing, nibble packing, defaults outside the world and in
 * absent sections, neighbour links, light at half-height blocks, the height map and which sections
 * are kept. make_chunk parses the root compound, takes its Level compound and passes it to Chunk
 * along with the range of section indices to keep. Links between chunks are set both ways by link;
 * without a link, reads across an edge return defaults.
 */
#include "app/world/chunk.h"

#include <gtest/gtest.h>

#include "app/world/block_def_lib.h"
#include "app/world/nbt_reader.h"
#include "app/world/testing/chunk_writer.h"
#include "app/world/testing/nbt_writer.h"

namespace {

using nbt::ChunkFixture;

// A malformed stream throws from the NBT reader. smin and smax are the lowest and highest section
// indices kept.
std::shared_ptr<Chunk> make_chunk(const std::vector<std::uint8_t>& bytes, int smin = 0,
                                  int smax = 15) {
  nbt::ByteStream in(bytes.data(), bytes.size());
  auto root = nbt::read_named_tag(in);
  auto level = static_cast<const nbt::CompoundTag&>(*root).get_compound("Level");
  return std::make_shared<Chunk>(*level, smin, smax);
}

std::shared_ptr<Chunk> make_chunk(const ChunkFixture& f, int smin = 0, int smax = 15) {
  return make_chunk(f.nbt(), smin, smax);
}

// A two-block table built once: stone, plus a half-height slab for the light_at tests.
const BlockDefLib& blocks() {
  static const BlockDefLib lib = BlockDefLib::from_yaml_text(
      "name: t\nblocks:\n"
      "  - {id: 1, idStr: STONE, name: Stone, mapcolor: [0], tex: [0, 0]}\n"
      "  - {id: 44, idStr: STEP, name: Slab, mapcolor: [0], tex: [0, 0], type: HALFHEIGHT}\n");
  return lib;
}

void link(const std::shared_ptr<Chunk>& a, Chunk::Side side, const std::shared_ptr<Chunk>& b) {
  // Indexed by side, so the table matches only if the sides are numbered +x, -x, +z, -z.
  static constexpr Chunk::Side kOpposite[] = {Chunk::kMinusX, Chunk::kPlusX, Chunk::kMinusZ,
                                              Chunk::kPlusZ};
  a->neighbours[side] = b;
  b->neighbours[kOpposite[side]] = a;
}

TEST(Chunk, PositionIsTakenInsideTheRegion) {
  struct Case {
    int x_pos, z_pos, x, z;
  };
  // x_pos is reduced into 0..31: -1 gives 31, -33 gives 31 (since -33 = -2 x 32 + 31), and 40
  // gives 8.
  for (const Case& c : {Case{-1, 40, 31, 8}, Case{-32, -33, 0, 31}, Case{5, 0, 5, 0}}) {
    ChunkFixture f;
    f.x_pos = c.x_pos;
    f.z_pos = c.z_pos;
    auto chunk = make_chunk(f);
    EXPECT_EQ(chunk->x, c.x) << c.x_pos;
    EXPECT_EQ(chunk->z, c.z) << c.z_pos;
    EXPECT_EQ(chunk->origin_x, 16 * c.x);
    EXPECT_EQ(chunk->origin_z, 16 * c.z);
  }
}

TEST(Chunk, ReadsCellsAtOddAndEvenIndices) {
  ChunkFixture f;
  f.set_block(15, 37, 15, 1);
  // These two cells share data byte 0: x 1 takes the high nibble and x 0 the low one, which makes
  // 0xA5.
  f.set_data(1, 32, 0, 0xA);
  f.set_data(0, 32, 0, 0x5);
  f.set_sky_light(3, 37, 2, 4);
  f.set_block_light(3, 37, 2, 11);
  f.set_block_light(2, 37, 2, 6);
  auto chunk = make_chunk(f);
  EXPECT_EQ(chunk->block_id(15, 37, 15), 1);
  EXPECT_EQ(chunk->block_id(14, 37, 15), 0);
  // Index 1 is the high half of byte 0 of the section's data.
  EXPECT_EQ(chunk->data(2, 1), 0xA);
  EXPECT_EQ(chunk->data(2, 0), 0x5);
  EXPECT_EQ((*f.sections.at(2).data)[0], 0xA5);
  EXPECT_EQ(chunk->light(3, 37, 2, true), 4);
  EXPECT_EQ(chunk->light(3, 37, 2, false), 11);
  EXPECT_EQ(chunk->light(2, 37, 2, false), 6);
  // Unset sky light reads 15.
  EXPECT_EQ(chunk->light(2, 37, 2, true), 15);
  // An index or section out of range reads 0.
  EXPECT_EQ(chunk->data(2, 4096), 0);
  EXPECT_EQ(chunk->data(16, 0), 0);
  EXPECT_EQ(chunk->data(-1, 0), 0);
}

TEST(Chunk, CellIndexRunsXThenZThenY) {
  // Bytes placed by array position, not through the fixture's cell setters.
  ChunkFixture f;
  // Section 2 covers y 32 to 47, and index = (y - 32) x 256 + z x 16 + x.
  nbt::SectionFixture& s = f.sections[2];
  (*s.blocks)[1] = 1;            // x 1
  (*s.blocks)[16] = 2;           // z 1
  (*s.blocks)[256] = 3;          // y 33
  (*s.blocks)[4095] = 4;         // x 15, z 15, y 47
  (*s.sky_light)[8] = 0x3C;      // cells 16 (x 0, z 1) and 17 (x 1, z 1)
  (*s.block_light)[128] = 0x70;  // cells 256 (y 33) and 257 (x 1, y 33)
  (*s.data)[2047] = 0x90;        // cells 4094 and 4095
  auto chunk = make_chunk(f);
  EXPECT_EQ(chunk->block_id(1, 32, 0), 1);
  EXPECT_EQ(chunk->block_id(0, 32, 1), 2);
  EXPECT_EQ(chunk->block_id(0, 33, 0), 3);
  EXPECT_EQ(chunk->block_id(15, 47, 15), 4);
  EXPECT_EQ(chunk->block_id(0, 32, 0), 0);
  // Byte 8 = 0x3C, so cell 16 takes the low nibble C and cell 17 the high nibble 3.
  EXPECT_EQ(chunk->light(0, 32, 1, true), 0xC);
  EXPECT_EQ(chunk->light(1, 32, 1, true), 0x3);
  EXPECT_EQ(chunk->light(0, 33, 0, false), 0);
  EXPECT_EQ(chunk->light(1, 33, 0, false), 7);
  EXPECT_EQ(chunk->data(2, 4095), 9);
  EXPECT_EQ(chunk->data(2, 4094), 0);
}

TEST(Chunk, DefaultsOutsideTheWorldAndInAbsentSections) {
  ChunkFixture f;
  f.set_block(0, 0, 0, 1);
  f.set_block(0, 255, 0, 1);
  f.set_sky_light(0, 255, 0, 2);
  // Section 15 keeps its blocks, so sky light there reads 15 rather than the 2 that was set.
  f.sections.at(15).sky_light.reset();  // stored without light
  auto chunk = make_chunk(f);
  EXPECT_EQ(chunk->block_id(0, 255, 0), 1);
  // Heights outside 0..255 read id 255.
  EXPECT_EQ(chunk->block_id(0, 256, 0), 255);
  EXPECT_EQ(chunk->block_id(0, -1, 0), 255);
  EXPECT_EQ(chunk->block_id(0, 100, 0), 0);  // absent section is air
  // An absent section has full sky light and no block light.
  EXPECT_EQ(chunk->light(0, 100, 0, true), 15);
  EXPECT_EQ(chunk->light(0, 100, 0, false), 0);
  EXPECT_EQ(chunk->light(0, 256, 0, true), 15);
  EXPECT_EQ(chunk->light(0, -1, 0, false), 0);
  EXPECT_EQ(chunk->light(0, 255, 0, true), 15);
  EXPECT_EQ(chunk->light_at(0, 100, 0, blocks(), true), 15);
  EXPECT_EQ(chunk->light_at(0, 300, 0, blocks(), false), 0);
}

TEST(Chunk, KeepsOnlyTheAskedSections) {
  ChunkFixture f;
  f.set_block(0, 7 * 16, 0, 1);
  f.set_block(0, 4 * 16, 0, 1);
  // Only sections 0 to 4 are kept, so the block in section 7 is dropped.
  auto chunk = make_chunk(f, 0, 4);
  EXPECT_EQ(chunk->block_id(0, 4 * 16, 0), 1);
  EXPECT_EQ(chunk->block_id(0, 7 * 16, 0), 0);
  EXPECT_EQ(chunk->section_blocks(7), nullptr);
}

TEST(Chunk, WalksNeighbourLinks) {
  ChunkFixture fa, fb, fc;
  fb.set_block(15, 64, 0, 1);
  fb.set_sky_light(15, 64, 0, 3);
  fc.set_block(4, 64, 13, 1);
  fc.set_block_light(4, 64, 13, 9);
  auto a = make_chunk(fa), b = make_chunk(fb), c = make_chunk(fc);

  // No link: defaults.
  EXPECT_EQ(a->light(-1, 64, 0, true), 15);
  EXPECT_EQ(a->light(-1, 64, 0, false), 0);
  EXPECT_EQ(a->block_id(-1, 64, 0), 255);

  // With b on a's -x side, x -1 in a is x 15 in b.
  link(a, Chunk::kMinusX, b);
  EXPECT_EQ(a->light(-1, 64, 0, true), 3);
  EXPECT_EQ(a->block_id(-1, 64, 0), 1);

  link(a, Chunk::kMinusZ, c);  // c is b's +x neighbour's -z neighbour
  // From b, x 20 passes b's +x edge into a at x 4, and z -3 then crosses a's -z edge into c at z
  // 13. Both arguments are rewritten in place.
  int x = 20, z = -3;
  EXPECT_EQ(b->resolve_column(x, z), c.get());
  EXPECT_EQ(x, 4);
  EXPECT_EQ(z, 13);
  EXPECT_EQ(b->light(20, 64, -3, false), 9);
  EXPECT_EQ(b->block_id(20, 64, -3), 1);
  // The walk goes along x first: from a, -x reaches b, which has no -z link.
  int x2 = -12, z2 = -3;
  // The walk moves along x first: -12 goes from a to b, and then z needs b's -z link, which is
  // unset.
  EXPECT_EQ(a->resolve_column(x2, z2), nullptr);

  b.reset();  // a dropped chunk breaks the walk instead of dangling
  int x3 = -1, z3 = 0;
  // The link does not keep b alive, so once b is released, resolving into it gives nullptr.
  EXPECT_EQ(a->resolve_column(x3, z3), nullptr);
}

TEST(Chunk, HalfHeightBlockTakesBrightestNeighbour) {
  ChunkFixture f;
  // Clears sky light around the slab so that only the values set below count.
  for (int y = 60; y <= 62; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int z = 0; z < 16; ++z) {
        f.set_sky_light(x, y, z, 0);
      }
    }
  }
  f.set_block(5, 61, 5, 44);
  f.set_sky_light(5, 62, 5, 15);
  f.set_block_light(5, 61, 4, 7);
  f.set_block_light(5, 60, 5, 12);  // the cell below does not count
  f.set_block(6, 61, 5, 1);
  f.set_sky_light(6, 61, 5, 0);
  auto chunk = make_chunk(f);
  EXPECT_EQ(chunk->light(5, 61, 5, true), 0);
  // The slab's own sky light is 0, but light_at takes the brightest neighbour: 15 from above and
  // block light 7 from z 4. The 12 below is not counted.
  EXPECT_EQ(chunk->light_at(5, 61, 5, blocks(), true), 15);
  EXPECT_EQ(chunk->light_at(5, 61, 5, blocks(), false), 7);
  EXPECT_EQ(chunk->light_at(6, 61, 5, blocks(), true), 0);
  // For the stone, block light comes back as 1 here, although its stored value is the default 0.
  EXPECT_EQ(chunk->light_pair(6, 61, 5, blocks(), 1), std::make_pair(0, 1));
  EXPECT_EQ(chunk->light_pair(5, 61, 5, blocks(), 1), std::make_pair(15, 7));
}

TEST(Chunk, HeightMapGivesMaxHeightOnlyWhenWhole) {
  ChunkFixture whole;
  (*whole.height_map)[200] = 93;
  // max_height is the largest entry of a full 256-entry map; negative entries leave it at 0.
  EXPECT_EQ(make_chunk(whole)->max_height, 93);
  ChunkFixture negative;
  negative.height_map->assign(256, -5);
  EXPECT_EQ(make_chunk(negative)->max_height, 0);

  ChunkFixture absent;
  absent.height_map.reset();
  ChunkFixture short_map;
  short_map.height_map->assign(255, 200);
  // A missing map, or one with only 255 entries, is dropped: there is no map pointer and
  // max_height is 0.
  for (const ChunkFixture* f : {&absent, &short_map}) {
    auto chunk = make_chunk(*f);
    EXPECT_EQ(chunk->max_height, 0);
    EXPECT_EQ(chunk->height_map, nullptr);
  }
}

TEST(Chunk, SectionWithShortOrMissingArraysCountsAsAbsent) {
  struct Case {
    const char* what;
    std::function<void(nbt::SectionFixture&)> spoil;
    bool kept;
  };
  // A section survives without its light arrays. Missing blocks or data, or any array shorter than
  // full size, drops the whole section, and its cells then read as air.
  const Case cases[] = {
      {"whole", [](nbt::SectionFixture&) {}, true},
      {"no sky light", [](nbt::SectionFixture& s) { s.sky_light.reset(); }, true},
      {"no block light", [](nbt::SectionFixture& s) { s.block_light.reset(); }, true},
      {"no blocks", [](nbt::SectionFixture& s) { s.blocks.reset(); }, false},
      {"no data", [](nbt::SectionFixture& s) { s.data.reset(); }, false},
      {"short blocks", [](nbt::SectionFixture& s) { s.blocks->resize(4095); }, false},
      {"short data", [](nbt::SectionFixture& s) { s.data->resize(2047); }, false},
      {"short sky light", [](nbt::SectionFixture& s) { s.sky_light->resize(10); }, false},
      {"short block light", [](nbt::SectionFixture& s) { s.block_light->resize(0); }, false},
  };
  for (const Case& c : cases) {
    ChunkFixture f;
    f.set_block(15, 255, 15, 1);
    f.set_block_light(15, 255, 15, 8);
    c.spoil(f.sections.at(15));
    auto chunk = make_chunk(f);
    EXPECT_EQ(chunk->block_id(15, 255, 15), c.kept ? 1 : 0) << c.what;
    EXPECT_EQ(chunk->data(15, 4095), 0) << c.what;
    // Block light reads 8 only when the section is kept and still has its block light array.
    EXPECT_EQ(chunk->light(15, 255, 15, false), c.kept && f.sections.at(15).block_light ? 8 : 0)
        << c.what;
  }
}

TEST(Chunk, IgnoresSectionsItCannotHold) {
  ChunkFixture f;
  f.set_block(0, 0, 0, 1);
  // Section keys 16 and 200 lie outside 0..15 and are skipped; section 0 still loads.
  f.sections[16];  // "Y" 16 lies above the world
  f.sections[200];
  auto chunk = make_chunk(f, 0, 255);
  EXPECT_EQ(chunk->block_id(0, 0, 0), 1);

  // A Sections list of ints instead of compounds yields no sections at all.
  const auto not_compounds = nbt::NbtWriter()
                                 .begin_compound("")
                                 .begin_compound("Level")
                                 .begin_list("Sections", nbt::kInt, 2)
                                 .put_i32(0)
                                 .put_i32(1)
                                 .end()
                                 .end()
                                 .bytes();
  auto empty = make_chunk(not_compounds);
  for (int s = 0; s < Chunk::kSections; ++s) EXPECT_EQ(empty->section_blocks(s), nullptr);
}

}  // namespace
