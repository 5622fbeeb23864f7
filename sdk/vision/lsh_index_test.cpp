/*
 * Checks LSHIndex against brute force. A record must be found exactly when, in some table, its key
 * lies within the probe radius of the query's key, with distances, order and tie rules as the
 * header states. Further tests pin the aligned 16-bit keys, the count of probe masks, the
 * inclusive range bound, purging versus rebuilding, and the settings the constructor refuses.
 * Every descriptor comes from a seeded std::mt19937, so each run sees the same data.
 */
#include "sdk/vision/lsh_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace slam {
namespace {

using Descriptor = LSHIndex::Descriptor;

Descriptor random_descriptor(std::mt19937& rng) {
  Descriptor d;
  // Masking to the low byte keeps each byte spread over 0..255.
  for (auto& byte : d) byte = static_cast<std::uint8_t>(rng() & 0xFF);
  return d;
}

void flip(Descriptor& d, int bit) {
  // Uses the header's bit order: flip(d, 19) toggles bit 3 of byte 2.
  d[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

int hamming(const Descriptor& a, const Descriptor& b) {
  int d = 0;
  // Summing the popcount of each byte's XOR over all 32 bytes gives the distance, 0..256.
  for (int i = 0; i < 32; ++i) d += __builtin_popcount(a[i] ^ b[i]);
  return d;
}

// The records (by number) that share a table's key with the query up to the probe radius.
std::set<int> probed_records(const LSHIndex& index, const std::vector<Descriptor>& records,
                             const Descriptor& query, int tables, int radius) {
  std::set<int> out;
  for (int r = 0; r < static_cast<int>(records.size()); ++r) {
    for (int t = 0; t < tables; ++t) {
      // The XOR's popcount counts the key bits that differ. A record counts when any one table's
      // key is at most radius bits away, which is the set the index's probes should reach. It uses
      // only the public key(), so it does not depend on how buckets are stored.
      if (__builtin_popcount(index.key(t, records[r]) ^ index.key(t, query)) <= radius) {
        // The set drops records met in several tables, matching the index's listing of distinct
        // records.
        out.insert(r);
      }
    }
  }
  return out;
}

TEST(LSHIndexTest, DefaultTablesAreTheDescriptorsSixteenBitHalves) {
  const LSHIndex index(16, 16, 1);
  // 16 tables of 16 key bits cover the 256 descriptor bits exactly once, and the index reports
  // this layout as aligned.
  EXPECT_TRUE(index.aligned());
  // 17 masks for radius 1: the unchanged key plus one mask per key bit.
  EXPECT_EQ(index.probe_masks().size(), 17u);
  std::mt19937 rng(3);
  const Descriptor d = random_descriptor(rng);
  for (int t = 0; t < 16; ++t) {
    // Little-endian: bytes 0x34 then 0x12 give key 0x1234.
    const std::uint32_t half = d[2 * t] | (d[2 * t + 1] << 8);  // bytes 2t, 2t + 1
    EXPECT_EQ(index.key(t, d), half) << "table " << t;
  }
  // 8 key bits at radius 2 give 1 + C(8,1) + C(8,2) = 1 + 8 + 28 masks.
  EXPECT_EQ(LSHIndex(4, 8, 2).probe_masks().size(), 1u + 8 + 28);
  // Radius 7 acts as 3, which adds C(8,3) = 56 masks.
  EXPECT_EQ(LSHIndex(4, 8, 7).probe_masks().size(), 1u + 8 + 28 + 56);
}

// Tight clusters of descriptors, so that buckets hold many records, checked against a
// search over the same probed records by brute force, for aligned and bit-picked tables.
TEST(LSHIndexTest, QueriesMatchBruteForceOverTheProbedBuckets) {
  struct Case {
    int tables, key_bits, radius;
  };
  for (const Case c : {Case{16, 16, 1}, Case{8, 4, 1}, Case{10, 12, 2}, Case{40, 7, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.tables << " tables of " << c.key_bits << " bits");
    std::mt19937 rng(11);
    unsigned draws = 0;
    // A counting source gives the same picked table bits on every run, independent of std::rand.
    LSHIndex index(c.tables, c.key_bits, c.radius, [&draws] { return draws++ * 7919u; });
    std::vector<Descriptor> records;
    std::size_t probed_total = 0;
    for (int cluster = 0; cluster < 10; ++cluster) {
      const Descriptor centre = random_descriptor(rng);
      for (int i = 0; i < 40; ++i) {
        Descriptor d = centre;
        // 10 clusters of 40 give 400 records, each at most 20 bits from its centre (a bit drawn
        // twice flips back), so cluster members often share keys.
        for (int f = 0; f < 20; ++f) flip(d, rng() % 256);
        records.push_back(d);
        // Point id equals record number, so matches index records[] directly and ties by record
        // number become ties by id.
        index.add(d, static_cast<int>(records.size()) - 1);  // point id = record number
      }
    }
    for (int q = 0; q < 30; ++q) {
      Descriptor query = records[rng() % records.size()];
      // The query starts at a stored record and moves at most 12 bits, so it usually lands in that
      // record's buckets.
      for (int f = 0; f < 12; ++f) flip(query, rng() % 256);
      const std::set<int> probed = probed_records(index, records, query, c.tables, c.radius);
      probed_total += probed.size();

      std::vector<std::pair<int, int>> expected;
      for (int r : probed) expected.emplace_back(hamming(records[r], query), r);
      // Sorting (distance, record) pairs reproduces nearest first, with the lower record first on
      // ties.
      std::sort(expected.begin(), expected.end());
      std::vector<LSHIndex::Match> found;
      index.query_nearest(query, 10, found);
      // Fewer than 10 results only when fewer records were probed.
      ASSERT_EQ(found.size(), std::min<std::size_t>(10, expected.size()));
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].distance, expected[i].first);
        EXPECT_EQ(found[i].point_id, expected[i].second);
      }

      // query_within replaces the contents of the reused found.
      index.query_within(query, 40, found);
      std::set<int> within;
      for (const auto& m : found) {
        EXPECT_TRUE(within.insert(m.point_id).second) << "listed twice";
        EXPECT_EQ(m.distance, hamming(records[m.point_id], query));
      }
      std::set<int> expected_within;
      for (const auto& [d, r] : expected) {
        if (d <= 40) expected_within.insert(r);
      }
      // Equality checks both ways: nothing outside the probed buckets is reported, and nothing
      // within 40 in them is missed.
      EXPECT_EQ(within, expected_within);
    }
    EXPECT_GT(probed_total, 30u * 10);  // the queries met full buckets, not empty ones
  }
}

TEST(LSHIndexTest, FindsKeysOneBitAwayButNotTwo) {
  std::mt19937 rng(5);
  LSHIndex index(16, 16, 1);
  const Descriptor stored = random_descriptor(rng);
  index.add(stored, 42);
  std::vector<LSHIndex::Match> found;
  index.query_nearest(stored, 5, found);
  // One record filed in 16 tables is reached through 16 buckets but must be listed once.
  ASSERT_EQ(found.size(), 1u);  // filed in all 16 tables, listed once
  EXPECT_EQ(found[0].distance, 0);
  EXPECT_EQ(found[0].point_id, 42);

  Descriptor one = stored, two = stored;
  for (int t = 0; t < 16; ++t) {
    // Bit 16t + 3 is a bit of table t's key, so every key moves one bit (within radius 1) and the
    // distance becomes 16.
    flip(one, 16 * t + 3);
    flip(two, 16 * t + 3);
    // Two bits per key exceed radius 1 in every table, so nothing is probed although the record is
    // only 32 bits away.
    flip(two, 16 * t + 9);
  }
  index.query_nearest(one, 5, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].distance, 16);
  index.query_nearest(two, 5, found);
  EXPECT_TRUE(found.empty());
}

TEST(LSHIndexTest, KeepsTheLowestRecordNumbersAmongEqualDistances) {
  std::mt19937 rng(8);
  LSHIndex index(16, 16, 1);
  const Descriptor query = random_descriptor(rng);
  // Four records two bits from the query, all sharing table 0's key with it.
  const int bits[4][2] = {{20, 40}, {60, 80}, {100, 120}, {140, 160}};
  for (int i = 0; i < 4; ++i) {
    Descriptor d = query;
    // Every flipped bit is 20 or above, so bits 0-15 (table 0's key) stay equal to the query's.
    flip(d, bits[i][0]);
    flip(d, bits[i][1]);
    // Records 0..3 carry ids 100..103.
    index.add(d, 100 + i);
  }
  std::vector<LSHIndex::Match> found;
  index.query_nearest(query, 3, found);
  ASSERT_EQ(found.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(found[i].distance, 2);
    EXPECT_EQ(found[i].point_id, 100 + i);
  }
  Descriptor near = query;
  flip(near, 200);
  // Record 4, one bit away, must come first despite the highest record number; the remaining slots
  // keep records 0 and 1.
  index.add(near, 7);
  index.query_nearest(query, 3, found);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].point_id, 7);
  EXPECT_EQ(found[1].point_id, 100);
  EXPECT_EQ(found[2].point_id, 101);
}

TEST(LSHIndexTest, RangeBoundIsInclusive) {
  std::mt19937 rng(9);
  LSHIndex index(16, 16, 1);
  const Descriptor query = random_descriptor(rng);
  Descriptor at65 = query;
  // 65 flips in bits 16..80, none in table 0's key, so both records are probed and only the bound
  // decides.
  for (int b = 16; b < 16 + 65; ++b) flip(at65, b);  // table 0's key (bits 0-15) kept
  Descriptor at66 = at65;
  // Bit 100 lies outside 16..80, so at66 is 66 bits away.
  flip(at66, 100);
  index.add(at65, 65);
  index.add(at66, 66);
  std::vector<LSHIndex::Match> found;
  index.query_within(query, 65, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].point_id, 65);
  EXPECT_EQ(found[0].distance, 65);
}

TEST(LSHIndexTest, PurgeEmptiesProbedBucketsAndRebuildDropsEverywhere) {
  std::mt19937 rng(12);
  LSHIndex index(16, 16, 1);
  const Descriptor a = random_descriptor(rng), b = random_descriptor(rng);
  index.add(a, 0);  // live
  // Records with the same descriptor share every bucket.
  index.add(a, 1);  // removed
  index.add(a, 5);  // beyond the bit set: removed
  index.add(b, 1);  // removed, but in buckets that a query with a never probes
  LSHIndex::RemovedPoints removed;
  // bit_count 3 covers ids 0..2, so id 5 counts as removed without any bit set.
  removed.reset(3);
  removed.set(1);

  // Only a's probed buckets are visited; records 1 and 2 (ids 1 and 5) leave them.
  index.purge_buckets(a, removed);
  std::vector<LSHIndex::Match> found;
  index.query_nearest(a, 10, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].point_id, 0);
  index.query_nearest(b, 10, found);
  ASSERT_EQ(found.size(), 1u);  // untouched by the purge
  EXPECT_EQ(index.size(), 4u);  // purged records stay until a rebuild

  const std::size_t before = index.memory_size();
  index.rebuild_without(removed);
  EXPECT_EQ(index.size(), 1u);
  index.query_nearest(b, 10, found);
  EXPECT_TRUE(found.empty());
  index.query_nearest(a, 10, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].point_id, 0);
  EXPECT_LT(index.memory_size(), before + 1);
}

TEST(LSHIndexTest, RefusesSettingsItCannotHold) {
  // Key bits 0 and 32, zero tables and a negative radius all fall outside the documented ranges.
  EXPECT_THROW(LSHIndex(16, 0, 1), std::invalid_argument);
  EXPECT_THROW(LSHIndex(16, 32, 1), std::invalid_argument);
  EXPECT_THROW(LSHIndex(0, 16, 1), std::invalid_argument);
  EXPECT_THROW(LSHIndex(16, 16, -1), std::invalid_argument);
  // 31 key bits is the widest allowed.
  LSHIndex widest(2, 31, 1);  // long keys look buckets up without occupancy bits
  std::mt19937 rng(1);
  const Descriptor d = random_descriptor(rng);
  widest.add(d, 3);
  std::vector<LSHIndex::Match> found;
  widest.query_nearest(d, 1, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].point_id, 3);
  EXPECT_TRUE(LSHIndex(16, 16, 1).memory_size() > 0);
  // The one stored record shares no probed key with a fresh random descriptor, so found must be
  // emptied.
  widest.query_within(random_descriptor(rng), 10, found);
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace slam
