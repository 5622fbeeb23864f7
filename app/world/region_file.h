// One region file of a saved block world: up to 32 x 32 chunk columns, each a zlib-compressed
// NBT tree in 4096-byte sectors. The whole file is held in memory; chunks are inflated on
// request. Read-only after construction, so any thread may read chunks at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Chunk;

class RegionFile {
 public:
  static constexpr std::size_t kSectorBytes = 4096;
  // The location table and the timestamp table come before the first chunk sector.
  static constexpr std::size_t kHeaderBytes = 2 * kSectorBytes;
  // No sound chunk inflates to more; a larger one is refused rather than allocated.
  static constexpr std::size_t kMaxInflatedBytes = std::size_t{16} << 20;

  // Throws std::runtime_error when the file cannot be read or is shorter than its two tables.
  explicit RegionFile(const std::string& path);
  explicit RegionFile(std::vector<std::uint8_t> data);

  // Inflates chunk (x, z) into out. Returns 0 on success, -1 for an absent chunk or an invalid
  // record, otherwise the zlib status of the failure (-3 corrupt or truncated data, -4 a chunk
  // that inflates past kMaxInflatedBytes or exhausts memory). out is emptied first and stays empty
  // on failure.
  int read_chunk_data(int x, int z, std::vector<std::uint8_t>& out) const;

  // The chunk at (x, z) keeping sections section_min..section_max; empty when the chunk is
  // absent or unreadable (the reason is written to standard output).
  std::shared_ptr<Chunk> load_chunk(int x, int z, int section_min, int section_max) const;

  std::int32_t sector_count() const { return sector_count_; }

 private:
  void read_tables();

  std::vector<std::uint8_t> data_;
  std::int32_t sector_count_ = 0;
  std::array<std::uint32_t, 1024> locations_{};
};
