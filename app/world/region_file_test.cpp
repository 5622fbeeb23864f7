/*
 * Builds region files with RegionWriter, reads them back through RegionFile and checks the status,
 * the inflated bytes and what is printed to standard output. read_chunk captures stdout around
 * each read_chunk_data call so messages can be compared exactly. The cases cover location-table
 * bounds, record length checks, compression bytes, the inflate cap, partial trailing sectors,
 * reading from disk and load_chunk's handling of bad trees.
 */
#include "app/world/region_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "app/world/chunk.h"
#include "app/world/testing/chunk_writer.h"
#include "app/world/testing/nbt_writer.h"
#include "app/world/testing/region_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A fixed seed keeps the data reproducible, and random bytes barely compress; each value keeps the
// low 8 bits of the generator output.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

struct Read {
  int status;
  Bytes out;
  std::string printed;
};

Read read_chunk(const RegionFile& region, int x, int z) {
  Read r;
  testing::internal::CaptureStdout();
  r.status = region.read_chunk_data(x, z, r.out);
  r.printed = testing::internal::GetCapturedStdout();
  return r;
}

// Chunks sit at opposite corners of the table and at one point in between. The smallest one must
// also read with status 0 and print nothing.
TEST(RegionFile, ReadsChunksBackByteExact) {
  nbt::ChunkFixture a;
  a.set_block(5, 70, 9, 3);
  const Bytes chunk_a = a.nbt();
  const Bytes several_sectors = random_bytes(10000, 1);  // stored over three sectors
  const Bytes tiny = nbt::NbtWriter().begin_compound("").end().bytes();

  RegionWriter w;
  w.add_chunk(0, 0, chunk_a);
  w.add_chunk(31, 31, several_sectors, {2, {}, {}, 0});
  w.add_chunk(7, 3, tiny);
  const RegionFile region(w.bytes());

  EXPECT_EQ(read_chunk(region, 0, 0).out, chunk_a);
  EXPECT_EQ(read_chunk(region, 31, 31).out, several_sectors);
  const Read last = read_chunk(region, 7, 3);
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.out, tiny);
  EXPECT_EQ(last.printed, "");
}

// One MiB of zeros with a single set byte compresses to very little, yet it must inflate in full,
// since only kMaxInflatedBytes limits the output.
TEST(RegionFile, InflatesChunksFarAbove35TimesTheirSize) {
  Bytes big(1 << 20, 0);
  big[12345] = 7;
  RegionWriter w;
  w.add_chunk(2, 2, big, {2, {}, {}, 9});
  const RegionFile region(w.bytes());
  const Read r = read_chunk(region, 2, 2);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, big);
}

// Exactly 16 MiB inflates. One byte more gives -4 and the message with 16777216, which is 16 <<
// 20.
TEST(RegionFile, CapsInflatedSize) {
  const Bytes at_cap(RegionFile::kMaxInflatedBytes, 0);
  const Bytes past_cap(RegionFile::kMaxInflatedBytes + 1, 0);
  RegionWriter w;
  w.add_chunk(0, 0, at_cap, {2, {}, {}, 9});
  w.add_chunk(1, 0, past_cap, {2, {}, {}, 9});
  const RegionFile region(w.bytes());
  EXPECT_EQ(read_chunk(region, 0, 0).status, 0);
  const Read r = read_chunk(region, 1, 0);
  EXPECT_EQ(r.status, -4);
  EXPECT_EQ(r.printed, "READ [1,0] inflates past 16777216 bytes");
}

TEST(RegionFile, StatusAndMessageForEachBadRecord) {
  const Bytes nbt = nbt::NbtWriter().begin_compound("").int_("v", 1).end().bytes();
  const Bytes compressed = zlib_compress(nbt);
  // The first half of a valid zlib stream, which inflates as truncated data.
  const Bytes half(compressed.begin(), compressed.begin() + compressed.size() / 2);
  struct Case {
    const char* what;
    int x, z;
    std::function<void(RegionWriter&)> build;
    int status;
    std::string printed;
  };
  // Each case builds a fresh writer and reads one position. The output bytes are compared only
  // when the expected status is 0.
  const std::vector<Case> cases = {
      {"absent", 4, 4, [](RegionWriter&) {}, -1, ""},
      {"x = 32", 32, 0, [&](RegionWriter& w) { w.add_chunk(0, 0, nbt); }, -1, ""},
      {"z = -1", 0, -1, [&](RegionWriter& w) { w.add_chunk(0, 0, nbt); }, -1, ""},
      {"past the last sector", 1, 1,
       [](RegionWriter& w) { w.set_location_word(1, 1, (2u << 8) | 1); }, -1, "Invalid Secotor"},
      {"no sectors", 1, 1,
       [&](RegionWriter& w) {
         w.add_chunk(1, 1, nbt);
         // Offset 2 with a count of 0.
         w.set_location_word(1, 1, 2u << 8);
       },
       -1, "Invalid Secotor"},
      {"inside the tables", 1, 1,
       [&](RegionWriter& w) {
         w.add_chunk(0, 0, nbt);
         // Offset 1 falls inside the tables.
         w.set_location_word(1, 1, (1u << 8) | 1);
       },
       -1, "Invalid Secotor"},
      {"length over its sectors", 3, 5,
       [&](RegionWriter& w) {
         w.add_chunk(3, 5, nbt, {2, 4097, {}, 6});
       },
       -1, "READ [3,5] invalid length: 4097 > 4096 * 1"},
      {"length filling its sectors", 3, 5,
       [&](RegionWriter& w) {
         w.add_chunk(3, 5, nbt, {2, 4096, {}, 6});
         // A second chunk gives the file bytes after this record, so the 4 extra bytes that a 4096
         // length reaches stay inside the file.
         w.add_chunk(0, 0, nbt);
       },
       0, ""},
      {"length filling the file's last sector", 3, 5,
       [&](RegionWriter& w) {
         w.add_chunk(3, 5, nbt, {2, 4096, {}, 6});
       },
       -1, "READ [3,5] invalid length: 4096 past the end of the file"},
      {"length 0", 3, 5,
       [&](RegionWriter& w) {
         w.add_chunk(3, 5, nbt, {2, 0, {}, 6});
       },
       -1, "READ [3,5] invalid length: 0"},
      {"length 1, no data", 3, 5,
       [&](RegionWriter& w) {
         // A length of 1 leaves no compressed bytes, which fails in zlib with -3 rather than in
         // the record checks.
         w.add_chunk(3, 5, nbt, {2, 1, {}, 6});
       },
       -3, ""},
      {"old compression", 2, 0,
       [&](RegionWriter& w) {
         w.add_chunk(2, 0, nbt, {1, {}, {}, 6});
       },
       -1, "Old version not supported"},
      {"unknown compression", 2, 0,
       [&](RegionWriter& w) {
         // An unknown compression value is refused without a message.
         w.add_chunk(2, 0, nbt, {3, {}, {}, 6});
       },
       -1, ""},
      {"zlib stream cut short", 2, 0,
       [&](RegionWriter& w) {
         w.add_chunk(2, 0, nbt, {2, {}, half, 6});
       },
       -3, ""},
      {"not zlib", 2, 0,
       [&](RegionWriter& w) {
         // Fifty random bytes are not a zlib stream and give -3.
         w.add_chunk(2, 0, nbt, {2, {}, random_bytes(50, 2), 6});
       },
       -3, ""},
      {"file cut inside the record's sector", 2, 0,
       [&](RegionWriter& w) {
         w.add_chunk(2, 0, nbt);
         // The file keeps 2 whole sectors, only the tables, so any record offset is past the last
         // sector.
         w.truncate_to(8192 + 100);
       },
       -1, "Invalid Secotor"},
  };
  for (const Case& c : cases) {
    RegionWriter w;
    c.build(w);
    const RegionFile region(w.bytes());
    const Read r = read_chunk(region, c.x, c.z);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.printed, c.printed) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(r.out, nbt) << c.what;
    }
  }
}

TEST(RegionFile, ReadsChunkEndingAtLastCompleteSector) {
  const Bytes nbt = random_bytes(3000, 3);
  RegionWriter w;
  w.add_chunk(9, 9, nbt, {2, {}, {}, 0});
  Bytes file = w.bytes();
  // Adding 4000 bytes leaves sector_count at 3, and the chunk in the last whole sector still
  // reads.
  file.resize(file.size() + 4000);  // an incomplete sector does not count
  const RegionFile region(file);
  EXPECT_EQ(region.sector_count(), 3);
  EXPECT_EQ(read_chunk(region, 9, 9).out, nbt);
}

TEST(RegionFile, RefusesMissingOrShortFiles) {
  EXPECT_THROW(RegionFile("/nonexistent/r.0.0.mca"), std::runtime_error);
  // Files of 4096 and 8191 bytes are too short; exactly 8192 bytes, both tables with every
  // location word 0, is accepted.
  EXPECT_THROW(RegionFile(Bytes(4096, 0)), std::runtime_error);
  EXPECT_THROW(RegionFile(Bytes(8191, 0)), std::runtime_error);
  EXPECT_NO_THROW(RegionFile(Bytes(8192, 0)));
}

TEST(RegionFile, ReadsFromAFile) {
  const Bytes nbt = nbt::NbtWriter().begin_compound("").end().bytes();
  RegionWriter w;
  w.add_chunk(4, 6, nbt);
  const std::string path = testing::TempDir() + "region_file_test.mca";
  w.write(path);
  const RegionFile region(path);
  // RegionFile already holds the whole file, so removing it before the read changes nothing.
  std::remove(path.c_str());
  EXPECT_EQ(read_chunk(region, 4, 6).out, nbt);
}

TEST(RegionFile, LoadChunkGivesNoChunkForUnreadableData) {
  nbt::ChunkFixture good;
  good.x_pos = 1;
  good.set_block(0, 0, 0, 1);
  nbt::ChunkFixture no_level;
  no_level.with_level = false;
  const Bytes level_not_compound =
      nbt::NbtWriter().begin_compound("").int_("Level", 3).end().bytes();
  const Bytes root_not_compound = nbt::NbtWriter().int_("", 3).bytes();
  Bytes truncated = good.nbt();
  truncated.resize(truncated.size() / 2);

  RegionWriter w;
  w.add_chunk(1, 0, good.nbt());
  w.add_chunk(2, 0, no_level.nbt());
  w.add_chunk(3, 0, level_not_compound);
  w.add_chunk(4, 0, root_not_compound);
  w.add_chunk(5, 0, truncated);
  w.add_chunk(6, 0, good.nbt(), {1, {}, {}, 6});
  const RegionFile region(w.bytes());

  testing::internal::CaptureStdout();
  auto chunk = region.load_chunk(1, 0, 0, 15);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->x, 1);
  EXPECT_EQ(chunk->block_id(0, 0, 0), 1);

  // Chunks 2 to 5 fail in the NBT or Level checks and print the invalid-chunk prefix. Chunk 6
  // fails earlier in read_chunk_data, so only that function's message appears.
  for (int x = 2; x <= 6; ++x) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(region.load_chunk(x, 0, 0, 15), nullptr) << x;
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string expected =
        x == 6 ? "Old version not supported" : "READ [" + std::to_string(x) + ",0] invalid chunk: ";
    EXPECT_EQ(printed.substr(0, expected.size()), expected) << x;
  }
  // Position (0, 0) was never written, so there is no chunk.
  EXPECT_EQ(region.load_chunk(0, 0, 0, 15), nullptr);
}

}  // namespace
