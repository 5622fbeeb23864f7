/*
 * Checks BucketTable against a std::map of vectors over random appends and removals. It compares
 * the returned flags, each key's records in order and the bucket count, then checks that a cleared
 * table can be used again.
 */
#include "sdk/vision/bucket_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace slam {
namespace {

// Reads the bucket's records in stored order, or none when the key has no bucket. Order matters
// because removal moves the last record into the gap.
std::vector<int> records_of(const BucketTable& table, std::uint32_t key) {
  std::vector<int> out;
  const BucketTable::Bucket* bucket = table.find(key);
  if (bucket == nullptr) return out;
  for (std::uint32_t i = 0; i < bucket->size; ++i) out.push_back(table.record(*bucket, i));
  return out;
}

// Random appends and removals over few and many keys (so that runs of slots collide, wrap
// and are shifted back on erasure), checked against a plain map with the same list rules.
TEST(BucketTableTest, BehavesLikeAMapOfListsThroughGrowthAndErasure) {
  // 8 keys give long lists that spill and empty often, 300 keys force several doublings, and 1 <<
  // 20 keys give mostly distinct keys. Each range seeds its own generator, so every run repeats
  // exactly.
  for (const std::uint32_t key_range : {8u, 300u, 1u << 20}) {
    SCOPED_TRACE(key_range);
    std::mt19937 rng(key_range);
    BucketTable table;
    std::map<std::uint32_t, std::vector<int>> reference;
    for (int step = 0; step < 4000; ++step) {
      const std::uint32_t key = rng() % key_range;
      // Two draws in three append; the third removes.
      if (rng() % 3 != 0) {
        const int record = static_cast<int>(rng() % 50);
        const bool created = reference.count(key) == 0;
        reference[key].push_back(record);
        EXPECT_EQ(table.append(key, record), created);
      } else {
        const int below = static_cast<int>(rng() % 50);
        const auto dead = [below](int r) { return r < below; };
        bool emptied = false;
        auto it = reference.find(key);
        if (it != reference.end()) {
          std::vector<int>& list = it->second;
          // Mirrors remove_if's move-last-into-the-gap step, so both lists match element by
          // element and not just as sets.
          for (std::size_t j = 0; j < list.size();) {
            if (dead(list[j])) {
              list[j] = list.back();
              list.pop_back();
            } else {
              ++j;
            }
          }
          if (list.empty()) {
            reference.erase(it);
            emptied = true;
          }
        }
        EXPECT_EQ(table.remove_if(key, dead), emptied);
      }
      if (step % 97 == 0) {
        // Also probes keys the reference lacks, up to 400 of them, each of which must find no
        // bucket.
        for (std::uint32_t k = 0; k < std::min(key_range, 400u); ++k) {
          const auto it = reference.find(k);
          ASSERT_EQ(records_of(table, k), it == reference.end() ? std::vector<int>() : it->second)
              << "key " << k << " at step " << step;
        }
        for (const auto& [k, list] : reference) ASSERT_EQ(records_of(table, k), list);
        ASSERT_EQ(table.bucket_count(), reference.size());
      }
    }
    EXPECT_GT(table.memory_size(), 0u);
    table.clear();
    EXPECT_EQ(table.bucket_count(), 0u);
    EXPECT_EQ(table.find(0), nullptr);
    // After clear, find and remove_if take the empty-array returns, and this append must rebuild
    // the slot array from nothing.
    EXPECT_FALSE(table.remove_if(0, [](int) { return true; }));
    EXPECT_TRUE(table.append(7, 1));
    EXPECT_EQ(records_of(table, 7), std::vector<int>{1});
  }
}

}  // namespace
}  // namespace slam
