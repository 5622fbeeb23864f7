// The buckets of one hash table of the descriptor index: 32-bit keys to short lists of record
// numbers, in one open-addressed array whose slots hold their first few records inline, so
// that looking a bucket up and reading a short list touch one cache line. Longer lists spill
// the rest into a vector of their own. Not thread-safe; its owner serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace slam {

class BucketTable {
 public:
  // Records kept in the slot itself.
  static constexpr int kInline = 3;

  struct Bucket {
    std::uint32_t key = 0;
    std::uint32_t size = 0;  // 0: the slot is free
    std::int32_t records[kInline] = {};
    std::uint32_t spill = 0;  // 1 + index into spills_ of the records past kInline; 0: none

    bool empty() const { return size == 0; }
  };

  // The bucket of the key, or null when there is none.
  const Bucket* find(std::uint32_t key) const;
  // Asks the cache for the key's home slot, so that a find or append soon after does not wait
  // for memory: callers with many keys to look up ask for them all first.
  void prefetch(std::uint32_t key) const {
    if (slots_.empty()) return;
    const char* slot = reinterpret_cast<const char*>(&slots_[home(key)]);
    __builtin_prefetch(slot);
    __builtin_prefetch(slot + sizeof(Bucket) - 1);  // a slot may straddle two cache lines
  }
  // Record i (0 <= i < size) of a bucket of this table.
  int record(const Bucket& bucket, std::uint32_t i) const {
    return i < kInline ? bucket.records[i] : spills_[bucket.spill - 1][i - kInline];
  }
  // Appends the record to the key's bucket, creating it; true when it was created.
  bool append(std::uint32_t key, int record);
  // Removes every record of the key's bucket for which dead(record) holds, each by moving the
  // last record into its place, and the bucket itself when it is left empty; true then.
  template <class Dead>
  bool remove_if(std::uint32_t key, Dead&& dead);
  void clear();

  std::size_t bucket_count() const { return count_; }
  // Bytes of the slot array and the spilled lists, by capacity; costs nothing to ask.
  std::size_t memory_size() const;

 private:
  std::size_t home(std::uint32_t key) const {
    // Fibonacci hashing: nearby keys (a probe flips one bit) land far apart.
    return static_cast<std::uint32_t>(key * 2654435769u) >> shift_;
  }
  std::size_t position(std::uint32_t key) const;  // the key's slot, or the free slot ending its run
  void grow();
  void erase_at(std::size_t i);
  void set_record(Bucket& bucket, std::uint32_t i, int value);

  std::vector<Bucket> slots_;  // a power of two in size, at most three quarters full
  int shift_ = 32;             // 32 - log2(slot count)
  std::size_t count_ = 0;
  std::vector<std::vector<int>> spills_;
  std::vector<std::uint32_t> free_spills_;  // 1 + index of spill lists no bucket uses
  std::size_t spill_bytes_ = 0;             // capacity of every spill list, kept up to date
};

template <class Dead>
bool BucketTable::remove_if(std::uint32_t key, Dead&& dead) {
  if (slots_.empty()) return false;
  const std::size_t i = position(key);
  Bucket& bucket = slots_[i];
  if (bucket.empty()) return false;
  for (std::uint32_t j = 0; j < bucket.size;) {
    if (dead(record(bucket, j))) {
      set_record(bucket, j, record(bucket, bucket.size - 1));
      --bucket.size;
      if (bucket.size >= kInline) spills_[bucket.spill - 1].pop_back();
    } else {
      ++j;
    }
  }
  if (bucket.size != 0) return false;
  erase_at(i);
  return true;
}

}  // namespace slam
