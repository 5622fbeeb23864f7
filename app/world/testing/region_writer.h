// Test support: writes region files (location table, timestamps, zlib chunk records in
// 4096-byte sectors) with knobs that corrupt them: raw location words, a record length
// override, the compression byte, raw record payloads and truncation of the file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct RegionChunkOptions {
  std::uint8_t compression = 2;
  std::optional<std::uint32_t> length_override;  // written in place of the record length
  // Written after the compression byte in place of the zlib stream of the NBT bytes.
  std::optional<std::vector<std::uint8_t>> raw_payload;
  int zlib_level = 6;
};

class RegionWriter {
 public:
  // Places the chunk's record after the records added before it.
  void add_chunk(int x, int z, const std::vector<std::uint8_t>& nbt_bytes,
                 const RegionChunkOptions& options = {});
  // Replaces the location word of (x, z) as written, after the layout is made.
  void set_location_word(int x, int z, std::uint32_t word);
  // Cuts the finished file to this many bytes.
  void truncate_to(std::size_t size) { truncate_to_ = size; }

  std::vector<std::uint8_t> bytes() const;
  void write(const std::string& path) const;

 private:
  struct Record {
    int index;
    std::vector<std::uint8_t> record;  // length, compression byte, payload
  };
  std::vector<Record> records_;
  std::map<int, std::uint32_t> location_overrides_;
  std::optional<std::size_t> truncate_to_;
};

// The zlib stream of the bytes, at the given level.
std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& bytes, int level = 6);
