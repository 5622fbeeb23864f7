/*
 * Exercises the NBT reader on byte vectors built by hand or by the test writers, checking decoded
 * values, how many bytes a read consumes, and that malformed, truncated, too deeply nested or too
 * costly trees throw FormatError. Each read goes through a fresh ByteStream over the whole vector
 * and a single read_named_tag call. read_compound adds a check of the root type before handing the
 * tree back as a CompoundTag, so most tests can look up members directly.
 */
#include "app/world/nbt_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/world/testing/chunk_writer.h"
#include "app/world/testing/nbt_writer.h"

namespace nbt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs one top-level read. When consumed is given, it receives the stream position afterwards,
// which lets a test prove that the reader stops exactly at the end of the tree.
std::unique_ptr<Tag> read(const Bytes& bytes, std::size_t* consumed = nullptr) {
  ByteStream in(bytes.data(), bytes.size());
  std::unique_ptr<Tag> tag = read_named_tag(in);
  if (consumed) *consumed = in.position();
  return tag;
}

// Reports a non-compound root as a test failure, then moves ownership from the base-class pointer
// into a CompoundTag pointer by release.
std::unique_ptr<CompoundTag> read_compound(const Bytes& bytes) {
  std::unique_ptr<Tag> tag = read(bytes);
  EXPECT_EQ(tag->type, kCompound);
  return std::unique_ptr<CompoundTag>(static_cast<CompoundTag*>(tag.release()));
}

// Every scalar type, the string type and both array types appear once under distinct one-letter
// names, so each lookup finds exactly one value. The strings include one of length zero.
TEST(NbtReader, ReadsEachScalarBigEndian) {
  // Payload bytes as on the stream, checked against values worked out by hand.
  const Bytes bytes = {0x0A, 0, 0,                                                    // compound ""
                       0x01, 0, 1, 'b', 0xFF,                                         // byte 255
                       0x02, 0, 1, 's', 0xFF, 0xFE,                                   // short -2
                       0x03, 0, 1, 'i', 0x12, 0x34, 0x56, 0x78,                       // int
                       0x04, 0, 1, 'l', 1,    2,    3,    4,    5,    6,    7,    8,  // long
                       0x05, 0, 1, 'f', 0x3F, 0x80, 0,    0,                          // float 1.0
                       0x06, 0, 1, 'd', 0x3F, 0xF0, 0,    0,    0,    0,    0,    0,  // double 1.0
                       0x08, 0, 1, 't', 0,    2,    'h',  'i',                        // string "hi"
                       0x08, 0, 1, 'e', 0,    0,                                      // string ""
                       0x07, 0, 1, 'a', 0,    0,    0,    2,    9,    8,              // byte array
                       0x0B, 0, 1, 'n', 0,    0,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF,
                       0,    0, 1, 0,   0x00};
  std::size_t consumed = 0;
  auto tag = read(bytes, &consumed);
  // The trailing zero closes the root compound, so a complete read must have consumed every byte.
  EXPECT_EQ(consumed, bytes.size());
  const auto& c = static_cast<const CompoundTag&>(*tag);
  // get_byte widens the unsigned byte, so the stored byte reads as 255 rather than -1.
  EXPECT_EQ(c.get_byte("b"), 255u);
  // CompoundTag has no getters for shorts, longs, floats, doubles or strings, so these maps are
  // read directly; at throws if the member is missing.
  EXPECT_EQ(c.shorts.at("s"), -2);
  EXPECT_EQ(c.get_int("i"), 0x12345678);
  EXPECT_EQ(c.longs.at("l"), 0x0102030405060708LL);
  EXPECT_EQ(c.floats.at("f"), 1.0f);
  EXPECT_EQ(c.doubles.at("d"), 1.0);
  EXPECT_EQ(c.strings.at("t"), "hi");
  EXPECT_EQ(c.strings.at("e"), "");
  EXPECT_EQ(*c.get_byte_array("a"), Bytes({9, 8}));
  EXPECT_EQ(*c.get_int_array("n"), std::vector<std::int32_t>({-1, 256}));
}

TEST(NbtReader, EmptyCompoundHasNoMembers) {
  // The type byte, a zero name length in two bytes, then End at once: the smallest valid compound.
  auto c = read_compound({0x0A, 0, 0, 0});
  EXPECT_EQ(c->name, "");
  EXPECT_TRUE(c->bytes.empty() && c->shorts.empty() && c->ints.empty() && c->longs.empty() &&
              c->byte_arrays.empty() && c->int_arrays.empty() && c->floats.empty() &&
              c->doubles.empty() && c->lists.empty() && c->strings.empty() && c->compounds.empty());
}

TEST(NbtReader, TopLevelEndReadsOneByte) {
  std::size_t consumed = 0;
  // Only the type byte is consumed, because an End tag carries no name; the two bytes after it
  // stay unread.
  auto tag = read({0x00, 0x00, 0x05}, &consumed);
  EXPECT_EQ(tag->type, kEnd);
  EXPECT_EQ(tag->name, "");
  EXPECT_EQ(consumed, 1u);

  // With an empty stream, reading an End payload reads nothing and drops the given name.
  ByteStream in(nullptr, 0);
  EXPECT_EQ(read_payload(kEnd, "ignored", in)->name, "");
}

TEST(NbtReader, StopsAfterOutermostEnd) {
  Bytes bytes = NbtWriter().begin_compound("root").int_("a", 1).end().bytes();
  const std::size_t tree = bytes.size();
  // A byte after the root's closing End must be left unread.
  bytes.push_back(0x77);
  std::size_t consumed = 0;
  auto tag = read(bytes, &consumed);
  EXPECT_EQ(tag->name, "root");
  EXPECT_EQ(consumed, tree);
}

// List elements are unnamed and keep stream order. A list of kEnd with count 0 is accepted, and a
// list may hold lists.
TEST(NbtReader, ListsKeepStreamOrderAndUnnamedElements) {
  NbtWriter w;
  w.begin_compound("").begin_list("cs", kCompound, 3);
  // Each int_ followed by end writes one member and closes one compound element of the list.
  for (int i = 0; i < 3; ++i) w.int_("v", 10 + i).end();
  w.begin_list("none", kEnd, 0).begin_list("ss", kShort, 2).put_i16(-5).put_i16(7);
  // The inner list's element type and count are written as raw bytes, because list elements have
  // no name header.
  w.begin_list("ls", kList, 1).put_u8(kByte).put_i32(2).put_u8(1).put_u8(2);
  w.end();
  auto c = read_compound(w.bytes());

  auto cs = c->get_list("cs");
  ASSERT_EQ(cs->elements.size(), 3u);
  EXPECT_EQ(cs->element_type, kCompound);
  for (int i = 0; i < 3; ++i) {
    const auto& e = static_cast<const CompoundTag&>(*cs->elements[static_cast<std::size_t>(i)]);
    EXPECT_EQ(e.name, "");
    EXPECT_EQ(e.get_int("v"), 10 + i);
  }
  EXPECT_TRUE(c->get_list("none")->elements.empty());
  auto ss = c->get_list("ss");
  ASSERT_EQ(ss->elements.size(), 2u);
  EXPECT_EQ(static_cast<const ShortTag&>(*ss->elements[0]).value, -5);
  EXPECT_EQ(static_cast<const ShortTag&>(*ss->elements[1]).value, 7);
  // Elements are held as shared_ptr<Tag>, so the inner list is reached by a static pointer cast.
  auto inner = std::static_pointer_cast<ListTag>(c->get_list("ls")->elements.at(0));
  EXPECT_EQ(inner->elements.size(), 2u);
}

// Round-trips a chunk fixture with a negative xPos and a height map of varying values. The block
// and light set by the test both land in section 1, which is the only section written.
TEST(NbtReader, ChunkFixtureRoundTrips) {
  ChunkFixture chunk;
  chunk.x_pos = -3;
  chunk.z_pos = 40;
  for (int i = 0; i < 256; ++i) (*chunk.height_map)[static_cast<std::size_t>(i)] = i % 70;
  chunk.set_block(1, 17, 2, 42);
  chunk.set_block_light(3, 20, 4, 9);
  auto root = read_compound(chunk.nbt());
  auto level = root->get_compound("Level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->get_int("xPos"), -3);
  EXPECT_EQ(level->get_int("zPos"), 40);
  EXPECT_EQ(*level->get_int_array("HeightMap"), *chunk.height_map);
  auto sections = level->get_list("Sections");
  ASSERT_EQ(sections->elements.size(), 1u);
  const auto& s = static_cast<const CompoundTag&>(*sections->elements[0]);
  EXPECT_EQ(s.get_byte("Y"), 1u);
  EXPECT_EQ(*s.get_byte_array("Blocks"), *chunk.sections.at(1).blocks);
  EXPECT_EQ(*s.get_byte_array("BlockLight"), *chunk.sections.at(1).block_light);
  EXPECT_EQ(*s.get_byte_array("SkyLight"), *chunk.sections.at(1).sky_light);
}

// Every proper prefix, the empty one included, must throw FormatError rather than return a partial
// tree; the full bytes must still read.
TEST(NbtReader, EveryTruncationOfAValidTreeIsRefused) {
  ChunkFixture chunk;
  chunk.set_block(0, 0, 0, 1);
  const Bytes full = chunk.nbt();
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(read(cut), FormatError) << "cut at " << n;
  }
  EXPECT_NO_THROW(read(full));
}

TEST(NbtReader, RefusesHostileTrees) {
  // This is INT32_MAX, far beyond any remaining input.
  const std::int32_t huge = 0x7FFFFFFF;
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Covers type codes at and above kTagTypeCount, negative counts, counts larger than the input,
  // truncated strings and names, and empty input. In the overflow case, 0x40000001 ints of 4 bytes
  // make 0x100000004 bytes, which wraps to 4 in 32 bits; exactly 4 bytes follow, so a wrapped size
  // check would pass. A huge list of End elements needs no input bytes per element and must still
  // be refused.
  const Case cases[] = {
      {"type 12 at top level", NbtWriter().put_u8(12).put_string("x").bytes()},
      {"type 255 member", NbtWriter().begin_compound("").put_u8(255).put_string("m").end().bytes()},
      {"list of type 12", NbtWriter().begin_list("", 12, 1).bytes()},
      {"negative byte array", NbtWriter().header(kByteArray, "").put_i32(-1).bytes()},
      {"negative int array", NbtWriter().header(kIntArray, "").put_i32(-4).bytes()},
      {"negative list", NbtWriter().begin_list("", kByte, -1).bytes()},
      {"byte array past end", NbtWriter().header(kByteArray, "").put_i32(huge).bytes()},
      {"int array whose byte size overflows 32 bits",
       NbtWriter().header(kIntArray, "").put_i32(0x40000001).put_i32(1).bytes()},
      {"list of End tags", NbtWriter().begin_list("", kEnd, huge).bytes()},
      {"list of bytes past end", NbtWriter().begin_list("", kByte, huge).put_u8(1).bytes()},
      {"list of compounds past end", NbtWriter().begin_list("", kCompound, huge).end().bytes()},
      {"string past end", NbtWriter().header(kString, "").put_i16(-1).put_u8('a').bytes()},
      {"name past end", NbtWriter().put_u8(kInt).put_i16(100).bytes()},
      {"empty input", Bytes{}},
  };
  // The case name is printed next to any failure.
  for (const Case& c : cases) EXPECT_THROW(read(c.bytes), FormatError) << c.what;
}

// The outer list is level 1, the loop adds depth minus 2 lists and the empty byte list is the last
// level. For depth 512 that gives 1 + 510 + 1 = 512 levels.
Bytes nested_lists(int depth) {
  // A list holding a list holding ... an empty list of bytes.
  NbtWriter w;
  w.begin_list("", kList, 1);
  for (int i = 1; i < depth - 1; ++i) w.put_u8(kList).put_i32(1);
  w.put_u8(kByte).put_i32(0);
  return w.bytes();
}

// Opens depth compounds, the root included, and then closes each of them.
Bytes nested_compounds(int depth) {
  NbtWriter w;
  w.begin_compound("");
  for (int i = 1; i < depth; ++i) w.begin_compound("c");
  for (int i = 0; i < depth; ++i) w.end();
  return w.bytes();
}

// Exactly kMaxNestingDepth levels are accepted and one more is refused, for both lists and
// compounds. A depth far beyond the cap must also end in FormatError.
TEST(NbtReader, CapsNestingDepth) {
  EXPECT_NO_THROW(read(nested_lists(kMaxNestingDepth)));
  EXPECT_NO_THROW(read(nested_compounds(kMaxNestingDepth)));
  EXPECT_THROW(read(nested_lists(kMaxNestingDepth + 1)), FormatError);
  EXPECT_THROW(read(nested_compounds(kMaxNestingDepth + 1)), FormatError);
  EXPECT_THROW(read(nested_compounds(100000)), FormatError);
}

TEST(NbtReader, CapsMemoryOfTinyElements) {
  // One byte of input per empty compound would otherwise cost hundreds of bytes each.
  const int count = 1 << 20;
  NbtWriter w;
  w.begin_list("", kCompound, count);
  for (int i = 0; i < count; ++i) w.end();
  EXPECT_THROW(read(w.bytes()), FormatError);
}

}  // namespace
}  // namespace nbt
