// Locality-sensitive hash index of 256-bit binary descriptors, each filed under the map point
// it describes: the k nearest records of a query and all records within a Hamming distance,
// found among the records that share a hashed key (or a key a few bits away) in any table.
// No lock of its own: the owner serialises every call. Record numbers are positions in the
// index and change only when it is rebuilt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sdk/vision/bucket_table.h"

namespace slam {

class LSHIndex {
 public:
  // 32 bytes; bit b is bit (b mod 8) of byte b / 8.
  using Descriptor = std::array<std::uint8_t, 32>;

  struct Match {
    int distance;  // differing bits, 0..256
    int point_id;
  };

  // One bit per point id, set when the map removed the point; ids at or beyond bit_count
  // count as removed too.
  struct RemovedPoints {
    std::vector<std::uint32_t> words;
    int bit_count = 0;

    void reset(int count);  // bit_count = count, no bit set
    void set(int point_id);
    bool contains(int point_id) const;
  };

  // The process's pseudo-random generator (std::rand) picks the bits of tables that the
  // descriptor's own bit runs cannot fill; tests pass their own.
  using RandomSource = std::function<unsigned()>;

  // tables in 1..256, key_bits in 1..31 (keys are 32-bit and every table keeps one
  // occupancy bit per key), probe_radius 0..3 key bits flipped (larger acts as 3):
  // std::invalid_argument otherwise, as the values come from downloadable settings.
  LSHIndex(int tables, int key_bits, int probe_radius, RandomSource random = {});

  // Appends the record and files it in one bucket of every table.
  void add(const Descriptor& descriptor, int point_id);

  // Replaces out with the k nearest distinct records of the probed buckets, nearest first
  // (ties: lower record number first).
  void query_nearest(const Descriptor& descriptor, int k, std::vector<Match>& out) const;
  // Replaces out with every distinct record of the probed buckets within max_distance
  // (inclusive), in the order found.
  void query_within(const Descriptor& descriptor, int max_distance, std::vector<Match>& out) const;

  // Drops every record of a removed point and refiles the rest in their old order.
  void rebuild_without(const RemovedPoints& removed);
  // Takes the records of removed points out of the buckets a query with this descriptor
  // probes; they stay everywhere else until a rebuild.
  void purge_buckets(const Descriptor& descriptor, const RemovedPoints& removed);

  // Estimated bytes held, by capacity. Kept up to date as records are filed, so that asking
  // costs nothing however many buckets there are.
  std::size_t memory_size() const;
  std::size_t size() const { return point_ids_.size(); }

  bool aligned() const { return aligned_; }
  std::uint32_t key(int table, const Descriptor& descriptor) const;
  const std::vector<std::uint32_t>& probe_masks() const { return probe_masks_; }

 private:
  using Words = std::array<std::uint32_t, 8>;

  struct AlignedHash {
    int word;
    std::uint32_t mask;
    int shift;
  };
  struct Table {
    std::vector<std::uint32_t> occupancy;  // one bit per key; empty for long keys
    BucketTable buckets;
  };

  static Words to_words(const Descriptor& descriptor);
  static int distance(const Words& a, const Words& b);
  std::uint32_t key_of(int table, const Words& words) const;
  bool occupied(const Table& table, std::uint32_t key) const;
  void set_occupied(Table& table, std::uint32_t key, bool on);
  void file(int record);
  void build_probe_masks();
  void build_hash_functions(const RandomSource& random);
  // The distinct records of the buckets a query with these words probes, in probing order.
  const std::vector<int>& collect(const Words& words) const;
  // Calls visit(table, key) for every probed key that has a bucket, in probing order.
  template <class Visit>
  void probe(const Words& words, Visit&& visit) const;

  std::vector<AlignedHash> aligned_hashes_;
  std::vector<Table> tables_;
  std::vector<Words> descriptors_;
  std::vector<int> point_ids_;
  std::vector<std::uint32_t> probe_masks_;
  std::vector<std::vector<std::pair<int, std::uint32_t>>> general_hashes_;
  // Scratch of the queries (the owner serialises every call): the distinct records of the
  // probed buckets in the order first met, and per record the stamp of the last query that
  // met it.
  mutable std::vector<int> candidates_;
  mutable std::vector<std::pair<int, std::uint32_t>> probed_;  // (table, key) with a bucket
  mutable std::vector<std::uint32_t> seen_stamps_;
  mutable std::uint32_t stamp_ = 0;
  int table_count_ = 0;
  int key_bits_ = 0;
  int probe_radius_ = 0;
  bool aligned_ = false;
};

}  // namespace slam
