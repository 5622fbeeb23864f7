/*
 * A locality-sensitive hash index over 256-bit binary descriptors with Hamming distance. Each
 * table keys a descriptor by key_bits of its bits: consecutive bit blocks while they fit, random
 * bits after that. Queries probe the exact key and every key within probe_radius flipped bits,
 * merge the records found across tables without duplicates, and rank them by full Hamming
 * distance. Records are numbered in insertion order and mapped to caller point ids. Removal goes
 * through a RemovedPoints bitset, either by a full rebuild or by purging the buckets of one
 * descriptor. collect refills member scratch buffers even from const queries, so the returned list
 * is overwritten by the next query.
 */
#include "sdk/vision/lsh_index.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include "sdk/vision/sift_descriptor.h"

namespace slam {

namespace {

constexpr int kDescriptorBits = 256;
constexpr int kMaxTables = 256;
constexpr int kMaxKeyBits = 31;
constexpr int kMaxProbeRadius = 3;
// Tables with longer keys look buckets up directly: a bit per key would take 2^K / 8 bytes.
constexpr int kMaxOccupancyKeyBits = 20;

}  // namespace

void LSHIndex::RemovedPoints::reset(int count) {
  // A negative count gives an empty set, and every id is then reported as removed.
  bit_count = std::max(count, 0);
  words.assign((static_cast<std::size_t>(bit_count) + 31) / 32, 0u);
}

void LSHIndex::RemovedPoints::set(int point_id) {
  if (point_id < 0 || point_id >= bit_count) return;
  words[point_id / 32] |= 1u << (point_id % 32);
}

bool LSHIndex::RemovedPoints::contains(int point_id) const {
  // Ids outside the range given to reset count as removed, so rebuild_without also drops them.
  if (point_id < 0 || point_id >= bit_count) return true;
  return (words[point_id / 32] >> (point_id % 32)) & 1u;
}

LSHIndex::LSHIndex(int tables, int key_bits, int probe_radius, RandomSource random) {
  if (tables < 1 || tables > kMaxTables) {
    throw std::invalid_argument("LSHIndex: number of tables " + std::to_string(tables) +
                                " outside 1.." + std::to_string(kMaxTables));
  }
  if (key_bits < 1 || key_bits > kMaxKeyBits) {
    throw std::invalid_argument("LSHIndex: key bits " + std::to_string(key_bits) + " outside 1.." +
                                std::to_string(kMaxKeyBits));
  }
  if (probe_radius < 0) {
    throw std::invalid_argument("LSHIndex: negative probe radius " + std::to_string(probe_radius));
  }
  table_count_ = tables;
  key_bits_ = key_bits;
  // Probe radii above 3 are silently reduced to 3, since build_probe_masks only enumerates up to
  // three flipped bits.
  probe_radius_ = std::min(probe_radius, kMaxProbeRadius);
  // Only used during construction, to pick random bit positions for tables that no longer fit in
  // consecutive blocks.
  if (!random) random = [] { return static_cast<unsigned>(std::rand()); };
  tables_.resize(tables);
  // With K = 20 the bitmap per table is 32768 words (128 KiB); above 20 bits, occupancy stays
  // empty and lookups go to the buckets.
  if (key_bits_ <= kMaxOccupancyKeyBits) {
    for (Table& t : tables_) t.occupancy.assign(((std::size_t{1} << key_bits_) + 31) / 32, 0u);
  }
  build_probe_masks();
  build_hash_functions(random);
}

void LSHIndex::build_probe_masks() {
  const int k = key_bits_;
  // Mask 0, the exact key, always comes first. With K = 16 and radius 2 there are 1 + 16 + 120 =
  // 137 masks.
  probe_masks_.assign(1, 0u);
  if (probe_radius_ >= 1) {
    for (int i = 0; i < k; ++i) probe_masks_.push_back(1u << i);
  }
  if (probe_radius_ >= 2) {
    for (int i = 0; i < k; ++i) {
      for (int j = i + 1; j < k; ++j) probe_masks_.push_back((1u << i) | (1u << j));
    }
  }
  if (probe_radius_ >= 3) {
    for (int i = 0; i < k; ++i) {
      for (int j = i + 1; j < k; ++j) {
        for (int l = j + 1; l < k; ++l) probe_masks_.push_back((1u << i) | (1u << j) | (1u << l));
      }
    }
  }
}

void LSHIndex::build_hash_functions(const RandomSource& random) {
  const int k = key_bits_;
  // The fast path needs every table inside the 256 bits and K dividing 32, so that no key
  // straddles a word. For example, K = 16 puts two tables in each word.
  aligned_ = table_count_ * k <= kDescriptorBits && 32 % k == 0;
  if (aligned_) {
    const int per_word = 32 / k;
    const std::uint32_t mask = (1u << k) - 1;
    for (int i = 0; i < table_count_; ++i) {
      // With K = 16, table 3 reads word 1 with shift 16, which is descriptor bits 48 to 63.
      aligned_hashes_.push_back({i / per_word, mask, (i % per_word) * k});
    }
    return;
  }
  // Sorted positions grouped by word, each word's bits OR-ed into its mask.
  const auto make_hash = [](std::vector<int> positions) {
    std::sort(positions.begin(), positions.end());
    std::vector<std::pair<int, std::uint32_t>> hash;
    for (int p : positions) {
      if (hash.empty() || hash.back().first != p / 32) hash.emplace_back(p / 32, 0u);
      hash.back().second |= 1u << (p % 32);
    }
    return hash;
  };
  std::vector<int> permutation(kDescriptorBits);
  std::iota(permutation.begin(), permutation.end(), 0);
  for (int i = 0; i < table_count_; ++i) {
    std::vector<int> positions;
    // Tables that fit take the consecutive block i * K to (i + 1) * K - 1. Later tables use a
    // partial Fisher-Yates shuffle, whose permutation carries over from one table to the next.
    if ((i + 1) * k <= kDescriptorBits) {
      for (int b = i * k; b < (i + 1) * k; ++b) positions.push_back(b);
    } else {
      for (int d = 0; d < k; ++d) {
        std::swap(permutation[d], permutation[d + random() % (kDescriptorBits - d)]);
      }
      positions.assign(permutation.begin(), permutation.begin() + k);
    }
    general_hashes_.push_back(make_hash(positions));
  }
}

LSHIndex::Words LSHIndex::to_words(const Descriptor& descriptor) {
  Words words;
  for (int w = 0; w < 8; ++w) {
    // Byte 4w is the low byte of word w, so descriptor bit p is bit p % 32 of word p / 32, which
    // is how hash positions address it.
    words[w] = static_cast<std::uint32_t>(descriptor[4 * w]) |
               static_cast<std::uint32_t>(descriptor[4 * w + 1]) << 8 |
               static_cast<std::uint32_t>(descriptor[4 * w + 2]) << 16 |
               static_cast<std::uint32_t>(descriptor[4 * w + 3]) << 24;
  }
  return words;
}

namespace {

template <int (*Popcount)(std::uint64_t)>
int hamming_with(const std::uint32_t* a, const std::uint32_t* b) {
  int d = 0;
  for (int w = 0; w < 8; w += 2) {
    // Pairs of 32-bit words are packed into 64 bits, so a distance costs four popcounts.
    d += Popcount((static_cast<std::uint64_t>(a[w] ^ b[w]) << 32) | (a[w + 1] ^ b[w + 1]));
  }
  return d;
}

}  // namespace

int LSHIndex::distance(const Words& a, const Words& b) {
#if defined(__x86_64__)
  // The hardware popcount is used only when the runtime check reports it; otherwise the portable
  // one gives the same count.
  if (vision::detail::popcount_instruction_available) {
    return hamming_with<vision::detail::popcount64_instruction>(a.data(), b.data());
  }
#endif
  return hamming_with<vision::detail::popcount64_portable>(a.data(), b.data());
}

std::uint32_t LSHIndex::key_of(int table, const Words& words) const {
  if (aligned_) {
    const AlignedHash& h = aligned_hashes_[table];
    return (words[h.word] >> h.shift) & h.mask;
  }
  std::uint32_t key = 0;
  int j = 0;
  // Key bit j is the j-th selected position in ascending order, because positions were sorted and
  // each mask is walked from its lowest set bit.
  for (const auto& [word, mask] : general_hashes_[table]) {
    for (std::uint32_t bits = mask; bits != 0; bits &= bits - 1) {
      const int bit = __builtin_ctz(bits);
      key |= ((words[word] >> bit) & 1u) << j++;
    }
  }
  return key;
}

std::uint32_t LSHIndex::key(int table, const Descriptor& descriptor) const {
  return key_of(table, to_words(descriptor));
}

bool LSHIndex::occupied(const Table& table, std::uint32_t key) const {
  // Without a bitmap, a bucket counts as occupied when the bucket table finds an entry for the
  // key.
  if (table.occupancy.empty()) return table.buckets.find(key) != nullptr;
  return (table.occupancy[key / 32] >> (key % 32)) & 1u;
}

void LSHIndex::set_occupied(Table& table, std::uint32_t key, bool on) {
  if (table.occupancy.empty()) return;
  if (on) {
    table.occupancy[key / 32] |= 1u << (key % 32);
  } else {
    table.occupancy[key / 32] &= ~(1u << (key % 32));
  }
}

template <class Visit>
void LSHIndex::probe(const Words& words, Visit&& visit) const {
  for (int t = 0; t < table_count_; ++t) {
    const std::uint32_t key = key_of(t, words);
    const std::vector<std::uint32_t>& occupancy = tables_[t].occupancy;
    if (occupancy.empty()) {
      // The same masks are applied to every table, so a query touches at most tables times masks
      // buckets.
      for (std::uint32_t mask : probe_masks_) {
        if (tables_[t].buckets.find(key ^ mask) != nullptr) visit(t, key ^ mask);
      }
      continue;
    }
    for (std::uint32_t mask : probe_masks_) {
      const std::uint32_t probed = key ^ mask;
      if ((occupancy[probed / 32] >> (probed % 32)) & 1u) visit(t, probed);
    }
  }
}

void LSHIndex::file(int record) {
  // Every table's slot is asked for before the first is written, so that the tables' cache
  // misses overlap instead of following one another.
  std::array<std::uint32_t, kMaxTables> keys;
  // keys has kMaxTables slots, which is enough because the constructor refuses more tables than
  // that.
  for (int t = 0; t < table_count_; ++t) {
    keys[t] = key_of(t, descriptors_[record]);
    tables_[t].buckets.prefetch(keys[t]);
  }
  for (int t = 0; t < table_count_; ++t) {
    set_occupied(tables_[t], keys[t], true);
    tables_[t].buckets.append(keys[t], record);
  }
}

void LSHIndex::add(const Descriptor& descriptor, int point_id) {
  descriptors_.push_back(to_words(descriptor));
  point_ids_.push_back(point_id);
  file(static_cast<int>(point_ids_.size()) - 1);
}

const std::vector<int>& LSHIndex::collect(const Words& words) const {
  candidates_.clear();
  // New records get stamp 0, which never equals the current stamp after the increment below.
  seen_stamps_.resize(point_ids_.size(), 0);
  // When the counter wraps to 0, the old stamps could collide with new ones, so all are cleared
  // and counting restarts at 1.
  if (++stamp_ == 0) {
    std::fill(seen_stamps_.begin(), seen_stamps_.end(), 0u);
    stamp_ = 1;
  }
  // The buckets lie all over the tables: every probed bucket's slot is asked for before the
  // first is read, so that their cache misses overlap.
  probed_.clear();
  probe(words, [&](int t, std::uint32_t key) {
    tables_[t].buckets.prefetch(key);
    probed_.emplace_back(t, key);
  });
  for (const auto& [t, key] : probed_) {
    const BucketTable& buckets = tables_[t].buckets;
    const BucketTable::Bucket* bucket = buckets.find(key);
    if (bucket == nullptr) continue;
    for (std::uint32_t i = 0; i < bucket->size; ++i) {
      const int record = buckets.record(*bucket, i);
      // A record found in several tables or probed buckets is listed only once per query.
      if (seen_stamps_[record] == stamp_) continue;
      seen_stamps_[record] = stamp_;
      // Likewise the descriptors: all asked for before any distance is taken.
      __builtin_prefetch(&descriptors_[record]);
      candidates_.push_back(record);
    }
  }
  return candidates_;
}

void LSHIndex::query_nearest(const Descriptor& descriptor, int k, std::vector<Match>& out) const {
  out.clear();
  if (k <= 0) return;
  const Words words = to_words(descriptor);
  // A max-heap of (distance, record): the worst candidate on top.
  std::vector<std::pair<int, int>> heap;
  heap.reserve(k);
  for (int record : collect(words)) {
    // Pairs compare by distance and then by record, so among equal distances the earlier-added
    // record wins.
    const std::pair<int, int> candidate(distance(words, descriptors_[record]), record);
    if (static_cast<int>(heap.size()) < k) {
      heap.push_back(candidate);
      std::push_heap(heap.begin(), heap.end());
    } else if (candidate < heap.front()) {
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = candidate;
      std::push_heap(heap.begin(), heap.end());
    }
  }
  // The heap holds the k best at most; sorting gives ascending distance. Fewer than k come back
  // when fewer candidates were found.
  std::sort(heap.begin(), heap.end());
  for (const auto& [d, record] : heap) out.push_back({d, point_ids_[record]});
}

void LSHIndex::query_within(const Descriptor& descriptor, int max_distance,
                            std::vector<Match>& out) const {
  out.clear();
  const Words words = to_words(descriptor);
  for (int record : collect(words)) {
    const int d = distance(words, descriptors_[record]);
    // The results follow candidate order, not distance order, and include only records that share
    // a probed bucket with the query.
    if (d <= max_distance) out.push_back({d, point_ids_[record]});
  }
}

void LSHIndex::rebuild_without(const RemovedPoints& removed) {
  for (Table& t : tables_) {
    std::fill(t.occupancy.begin(), t.occupancy.end(), 0u);
    t.buckets.clear();
  }
  std::vector<Words> old_descriptors;
  std::vector<int> old_ids;
  // Surviving records are renumbered densely from 0 in their old order and refiled into cleared
  // tables.
  old_descriptors.swap(descriptors_);
  old_ids.swap(point_ids_);
  for (std::size_t r = 0; r < old_ids.size(); ++r) {
    if (removed.contains(old_ids[r])) continue;
    descriptors_.push_back(old_descriptors[r]);
    point_ids_.push_back(old_ids[r]);
    file(static_cast<int>(point_ids_.size()) - 1);
  }
}

// Only the buckets this descriptor's probes reach are cleaned. descriptors_ and point_ids_ keep
// the removed records until rebuild_without runs.
void LSHIndex::purge_buckets(const Descriptor& descriptor, const RemovedPoints& removed) {
  const Words words = to_words(descriptor);
  const auto dead = [&](int record) { return removed.contains(point_ids_[record]); };
  for (int t = 0; t < table_count_; ++t) {
    Table& table = tables_[t];
    const std::uint32_t key = key_of(t, words);
    for (std::uint32_t mask : probe_masks_) {
      const std::uint32_t probed = key ^ mask;
      if (!occupied(table, probed)) continue;
      // The occupancy bit is cleared only when remove_if returns true, so the bitmap and the
      // buckets' own lookups stay in agreement.
      if (table.buckets.remove_if(probed, dead)) set_occupied(table, probed, false);
    }
  }
}

std::size_t LSHIndex::memory_size() const {
  // Vector capacities are counted, not sizes, while the occupancy bitmaps, which are never grown,
  // are counted by size.
  std::size_t bytes =
      descriptors_.capacity() * sizeof(Words) + point_ids_.capacity() * sizeof(int) +
      probe_masks_.capacity() * sizeof(std::uint32_t) +
      general_hashes_.capacity() * sizeof(general_hashes_[0]) + tables_.capacity() * sizeof(Table);
  for (const auto& hash : general_hashes_) bytes += hash.capacity() * sizeof(hash[0]);
  for (const Table& t : tables_) {
    bytes += t.occupancy.size() * sizeof(std::uint32_t) + t.buckets.memory_size();
  }
  return bytes;
}

}  // namespace slam
