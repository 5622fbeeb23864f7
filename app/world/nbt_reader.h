// Reads a named binary tree (big-endian NBT) from bytes in memory into tag objects.
// Untrusted input: every length is bounded by the bytes that remain, nesting and the memory
// a read may take are capped, and any malformed tree throws nbt::FormatError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/world/nbt_tag.h"

namespace nbt {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Deepest nesting of lists and compounds a read accepts (the outermost compound is depth 1).
constexpr int kMaxNestingDepth = 512;
// Memory one read may allocate for tag objects and payloads.
constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;

// A bounded read cursor over bytes the caller keeps alive.
class ByteStream {
 public:
  ByteStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }

  std::uint8_t read_u8();
  std::uint16_t read_u16();
  std::uint32_t read_u32();
  std::uint64_t read_u64();
  void read_bytes(void* out, std::size_t n);

 private:
  void need(std::size_t n) const;

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Reads one named tag (type byte, name, payload). Type 0 gives an EndTag and reads no name.
std::unique_ptr<Tag> read_named_tag(ByteStream& in);

// Reads the payload of a tag of the given type and gives it the name (an EndTag keeps none).
std::unique_ptr<Tag> read_payload(std::uint8_t type, const std::string& name, ByteStream& in);

}  // namespace nbt
