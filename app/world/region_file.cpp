/*
 * Reads a region file held wholly in memory and extracts chunks from it. Construction loads the
 * bytes and copies the location table once. read_chunk_data then checks one location word and the
 * record header against the file size before inflating with a size cap. load_chunk runs the NBT
 * reader over the inflated bytes and builds a Chunk from the Level compound.
 */
#include "app/world/region_file.h"

#include <zlib.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "app/world/chunk.h"
#include "app/world/nbt_reader.h"
#include "sdk/core/file_util.h"
#include "sdk/core/zlib_inflate.h"

namespace {

// Assembles four bytes in big-endian order.
std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// read_file's buffer is owned by the unique_ptr; a null result means the file could not be read.
std::vector<std::uint8_t> read_whole_file(const std::string& path) {
  int size = 0;
  const std::unique_ptr<char[]> bytes(util::read_file(path, size));
  if (!bytes) throw std::runtime_error("cannot read region file " + path);
  return std::vector<std::uint8_t>(bytes.get(), bytes.get() + size);
}

}  // namespace

RegionFile::RegionFile(const std::string& path) : data_(read_whole_file(path)) {
  read_tables();
}

RegionFile::RegionFile(std::vector<std::uint8_t> data) : data_(std::move(data)) {
  read_tables();
}

// Both tables must be present. Only whole 4096-byte sectors count, so a partial last sector is
// never addressable; for example, 3 sectors plus 4000 bytes gives 3. The count is clamped to
// INT32_MAX.
void RegionFile::read_tables() {
  if (data_.size() < kHeaderBytes) {
    throw std::runtime_error("region file of " + std::to_string(data_.size()) +
                             " bytes is shorter than its tables");
  }
  const std::size_t sectors = data_.size() / kSectorBytes;
  sector_count_ = static_cast<std::int32_t>(std::min<std::size_t>(sectors, INT32_MAX));
  // The 1024 location words fill the first sector; the timestamp table is not read.
  for (std::size_t i = 0; i < locations_.size(); ++i) locations_[i] = read_be32(&data_[4 * i]);
}

int RegionFile::read_chunk_data(int x, int z, std::vector<std::uint8_t>& out) const {
  out.clear();
  if (x < 0 || x > 31 || z < 0 || z > 31) return -1;
  // Row-major index: (7, 3) gives word 103.
  const std::uint32_t word = locations_[static_cast<std::size_t>(z * 32 + x)];
  if (word == 0) return -1;

  // High 24 bits give the first sector and low 8 bits the sector count; for example, (2 << 8) | 1
  // is sector 2, one sector long.
  const std::uint32_t offset = word >> 8;
  const std::uint32_t count = word & 0xFF;
  // A record inside the tables or of no sectors is as invalid as one past the end.
  if (offset < kHeaderBytes / kSectorBytes || count == 0 ||
      std::int64_t{offset} + count > sector_count_) {
    std::cout << "Invalid Secotor";
    return -1;
  }

  const std::size_t start = std::size_t{offset} * kSectorBytes;
  // Because offset + count is within sector_count_, the record's sector lies inside the file and
  // its 4-byte length can be read.
  const std::uint32_t length = read_be32(&data_[start]);
  // For example, 4097 in a one-sector record is refused.
  if (length > kSectorBytes * count) {
    std::cout << "READ [" << x << "," << z << "] invalid length: " << length << " > 4096 * "
              << count;
    return -1;
  }
  // The length counts the compression byte, so it is at least 1; a record that takes all of
  // its sectors reaches 4 bytes further and must still end inside the file.
  if (length == 0) {
    std::cout << "READ [" << x << "," << z << "] invalid length: 0";
    return -1;
  }
  // A length of 4096 in the file's last sector reaches 4 bytes past the end and is refused here.
  if (start + 4 + length > data_.size()) {
    std::cout << "READ [" << x << "," << z << "] invalid length: " << length
              << " past the end of the file";
    return -1;
  }

  // 1 is refused with a message; any value other than 2 is refused silently.
  const std::uint8_t compression = data_[start + 4];
  if (compression == 1) {
    std::cout << "Old version not supported";
    return -1;
  }
  if (compression != 2) return -1;

  // Inflates the length - 1 bytes after the compression byte, ignoring anything after the end of
  // the zlib stream and stopping at kMaxInflatedBytes.
  const util::InflateResult result = util::zlib_inflate(
      &data_[start + 5], length - 1, kMaxInflatedBytes, util::TrailingBytes::ignored, out);
  if (result.outcome == util::InflateOutcome::ok) return 0;
  if (result.outcome == util::InflateOutcome::cannot_start) return result.zlib_status;
  // Data zlib found bad in the same step that passed the cap counts as bad data.
  if (result.outcome == util::InflateOutcome::too_large &&
      (result.zlib_status == Z_OK || result.zlib_status == Z_STREAM_END)) {
    std::cout << "READ [" << x << "," << z << "] inflates past " << kMaxInflatedBytes << " bytes";
    return Z_MEM_ERROR;
  }
  // Memory and stream errors pass through. Truncated or corrupt data, including a cap hit in the
  // same step as a zlib error, becomes Z_DATA_ERROR (-3).
  if (result.zlib_status == Z_MEM_ERROR || result.zlib_status == Z_STREAM_ERROR)
    return result.zlib_status;
  return Z_DATA_ERROR;
}

std::shared_ptr<Chunk> RegionFile::load_chunk(int x, int z, int section_min,
                                              int section_max) const {
  std::vector<std::uint8_t> bytes;
  // Any nonzero status yields no chunk; read_chunk_data has already printed any message.
  if (read_chunk_data(x, z, bytes) != 0) return nullptr;
  try {
    nbt::ByteStream in(bytes.data(), bytes.size());
    std::unique_ptr<nbt::Tag> root = nbt::read_named_tag(in);
    // Checked before the cast below, which would otherwise be invalid.
    if (root->type != nbt::kCompound) throw nbt::FormatError("chunk root is not a compound");
    std::shared_ptr<nbt::CompoundTag> level =
        static_cast<const nbt::CompoundTag&>(*root).get_compound("Level");
    if (!level) throw nbt::FormatError("chunk has no Level compound");
    // Frees the rest of the tree early; level stays alive through its own shared pointer.
    root.reset();
    return std::make_shared<Chunk>(*level, section_min, section_max);
  } catch (const std::exception& e) {
    std::cout << "READ [" << x << "," << z << "] invalid chunk: " << e.what() << "\n";
    return nullptr;
  }
}
