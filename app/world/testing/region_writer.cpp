/*
 * Builds region file bytes in memory: a two-sector header of location words and zeroed timestamps,
 * then each chunk record padded to whole 4096-byte sectors in the order chunks were added.
 * add_chunk only stores the finished record, and bytes() does the layout. bytes() then applies
 * location overrides and truncation, so overrides always replace the computed words.
 */
#include "app/world/testing/region_writer.h"

#include <stdexcept>

#include "sdk/core/file_util.h"
#include "sdk/core/testing/zlib_compress.h"

namespace {

constexpr std::size_t kSector = 4096;

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  // Big-endian: the most significant byte goes to out[at].
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& bytes, int level) {
  return util::testing::zlib_compress(bytes, level);
}

void RegionWriter::add_chunk(int x, int z, const std::vector<std::uint8_t>& nbt_bytes,
                             const RegionChunkOptions& options) {
  const std::vector<std::uint8_t> payload =
      options.raw_payload ? *options.raw_payload : zlib_compress(nbt_bytes, options.zlib_level);
  // Chunk (x, z) uses entry z * 32 + x of the location table, and the first 5 bytes of the record
  // are kept for its length and compression byte.
  Record r{z * 32 + x, std::vector<std::uint8_t>(5)};
  // The length counts the compression byte plus the payload; a 100-byte zlib stream gives length
  // 101 in a 105-byte record.
  put_u32(r.record, 0,
          options.length_override.value_or(static_cast<std::uint32_t>(payload.size() + 1)));
  r.record[4] = options.compression;
  r.record.insert(r.record.end(), payload.begin(), payload.end());
  records_.push_back(std::move(r));
}

void RegionWriter::set_location_word(int x, int z, std::uint32_t word) {
  location_overrides_[z * 32 + x] = word;
}

std::vector<std::uint8_t> RegionWriter::bytes() const {
  std::vector<std::uint8_t> out(2 * kSector, 0);
  for (const Record& r : records_) {
    // out is always a whole number of sectors here, so its size in sectors is the next free
    // sector, and the first record starts at sector 2.
    const std::size_t offset = out.size() / kSector;
    // Sectors are rounded up: a 105-byte record takes 1, a 5000-byte record 2.
    const std::size_t count = (r.record.size() + kSector - 1) / kSector;
    // The location word holds the sector offset in its upper 24 bits and the count in the low 8,
    // so offset 2 and count 1 give 0x00000201.
    put_u32(out, static_cast<std::size_t>(r.index) * 4,
            static_cast<std::uint32_t>((offset << 8) | (count & 0xFF)));
    out.insert(out.end(), r.record.begin(), r.record.end());
    out.resize((offset + count) * kSector, 0);
  }
  for (const auto& [index, word] : location_overrides_)
    put_u32(out, static_cast<std::size_t>(index) * 4, word);
  // Truncation applies only when it shortens the file.
  if (truncate_to_ && *truncate_to_ < out.size()) out.resize(*truncate_to_);
  return out;
}

void RegionWriter::write(const std::string& path) const {
  if (!util::write_bytes(path, bytes())) throw std::runtime_error("cannot write " + path);
}
