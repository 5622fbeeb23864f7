// MD5 message digest (RFC 1321) of a byte string, given as 32 lower-case hex digits.
// Names cached image-target descriptors and signs service requests; not for security.
// A value type with no shared state: any thread may use its own instances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Md5Digest {
 public:
  // Digests every byte of text, embedded zero bytes included, and finishes.
  explicit Md5Digest(const std::string& text);

  // Pads, appends the bit length and fixes the digest. A second call changes nothing.
  void finish();

  // The 16 digest bytes in order as lower-case hex; empty until finished.
  std::string hex() const;

 private:
  void update(const unsigned char* bytes, std::size_t count);
  // Compresses `block_count` consecutive 64-byte blocks into the state.
  void transform_block(const unsigned char* blocks, std::size_t block_count);

  bool finalized_ = false;
  unsigned char buffer_[64] = {};
  std::uint32_t bit_count_[2] = {0, 0};  // low word first
  std::uint32_t state_[4];
  unsigned char digest_[16] = {};
};
