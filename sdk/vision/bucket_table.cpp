/*
 * Implements an open-addressed hash table from 32-bit keys to lists of ints, using linear probing
 * over a power-of-two slot array. append grows the array before inserting, finds the key's slot
 * with position, and writes the record inline or into a spill list. erase_at shifts later entries
 * of a run back so that position still reaches them. Spill lists are recycled through free_spills_
 * by their 1-based number, and spill_bytes_ follows their capacity for memory_size.
 */
#include "sdk/vision/bucket_table.h"

#include <utility>

namespace slam {

namespace {

constexpr std::size_t kFirstSlotCount = 16;

}  // namespace

// The loop ends because grow keeps at least a quarter of the slots free. The result is either the
// key's slot or the first free slot after its run, which is where append places a new key.
std::size_t BucketTable::position(std::uint32_t key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(key);
  while (!slots_[i].empty() && slots_[i].key != key) i = (i + 1) & mask;
  return i;
}

// An empty slot array has no valid mask, so this return also keeps position from probing it.
const BucketTable::Bucket* BucketTable::find(std::uint32_t key) const {
  if (slots_.empty()) return nullptr;
  const Bucket& bucket = slots_[position(key)];
  return bucket.empty() ? nullptr : &bucket;
}

void BucketTable::set_record(Bucket& bucket, std::uint32_t i, int value) {
  if (i < kInline) {
    bucket.records[i] = value;
  } else {
    // Records past the inline ones go to the spill list at i - kInline, so record 3 is spill
    // element 0.
    spills_[bucket.spill - 1][i - kInline] = value;
  }
}

bool BucketTable::append(std::uint32_t key, int record) {
  // Growth comes first so that the slot found below stays valid. With 16 slots, a 13th bucket
  // gives 52 > 48 and doubles the array to 32. The first append on an empty table grows it to 16.
  // The check counts a new bucket even when the key already exists.
  if (4 * (count_ + 1) > 3 * slots_.size()) grow();
  Bucket& bucket = slots_[position(key)];
  const bool created = bucket.empty();
  if (created) {
    bucket.key = key;
    ++count_;
  }
  if (bucket.size < kInline) {
    bucket.records[bucket.size] = record;
  } else {
    if (bucket.spill == 0) {
      if (free_spills_.empty()) {
        spills_.emplace_back();
        bucket.spill = static_cast<std::uint32_t>(spills_.size());
      } else {
        bucket.spill = free_spills_.back();
        free_spills_.pop_back();
      }
    }
    std::vector<int>& spill = spills_[bucket.spill - 1];
    // spill_bytes_ changes only when capacity does, so a cleared list reused from free_spills_
    // goes on counting the capacity it kept.
    const std::size_t before = spill.capacity();
    spill.push_back(record);
    spill_bytes_ += (spill.capacity() - before) * sizeof(int);
  }
  ++bucket.size;
  return created;
}

void BucketTable::grow() {
  std::vector<Bucket> old = std::move(slots_);
  const std::size_t size = old.empty() ? kFirstSlotCount : 2 * old.size();
  slots_.assign(size, Bucket());
  shift_ = 32;
  // shift_ becomes 32 - log2(size): 16 slots take four decrements, giving 28, so home keeps the
  // top four bits of the product.
  for (std::size_t s = size; s > 1; s >>= 1) --shift_;
  const std::size_t mask = size - 1;
  for (const Bucket& b : old) {
    if (b.empty()) continue;
    std::size_t i = home(b.key);
    while (!slots_[i].empty()) i = (i + 1) & mask;
    slots_[i] = b;
  }
}

// Backward-shift deletion keeps every key reachable from its home slot without tombstones.
void BucketTable::erase_at(std::size_t i) {
  if (slots_[i].spill != 0) {
    // Clearing keeps the list's capacity, so spill_bytes_ is left as it is, and the number is
    // handed to the next bucket that spills.
    spills_[slots_[i].spill - 1].clear();
    free_spills_.push_back(slots_[i].spill);
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = i;
  for (std::size_t j = (i + 1) & mask; !slots_[j].empty(); j = (j + 1) & mask) {
    const std::size_t h = home(slots_[j].key);
    // The entry at j may move into the hole when its home is not within (hole, j].
    const bool home_between = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (!home_between) {
      slots_[hole] = slots_[j];
      hole = j;
    }
  }
  slots_[hole] = Bucket();
  --count_;
}

void BucketTable::clear() {
  // With slots_ empty again, find returns null and the next append grows the array to 16 slots;
  // shift_ is reset to match.
  slots_.clear();
  shift_ = 32;
  count_ = 0;
  spills_.clear();
  free_spills_.clear();
  spill_bytes_ = 0;
}

std::size_t BucketTable::memory_size() const {
  // spills_ counts only its vector objects; spill_bytes_ adds the heap storage the lists hold.
  return slots_.capacity() * sizeof(Bucket) + spills_.capacity() * sizeof(spills_[0]) +
         free_spills_.capacity() * sizeof(std::uint32_t) + spill_bytes_;
}

}  // namespace slam
