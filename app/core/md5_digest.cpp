/*
 * Computes the MD5 digest of a whole string in one pass. The constructor loads the initial state
 * words, feeds every byte through update, and calls finish. update collects partial 64-byte blocks
 * in buffer_ and gives whole blocks to transform_block, which runs the four rounds and adds the
 * result into state_, while bit_count_ tracks the message length in bits. finish pads the message,
 * writes digest_ for hex to read, wipes the buffer and the count, and sets finalized_ so that any
 * later finish is a no-op.
 */
#include "app/core/md5_digest.h"

#include <cstring>

namespace {

// bits must be in 1..31, because a shift by 32 in the right-hand term is undefined. Every caller
// here passes a fixed amount between 4 and 23.
inline std::uint32_t rotate_left(std::uint32_t x, int bits) {
  return (x << bits) | (x >> (32 - bits));
}

// Auxiliary functions F, H and I; F in a form with one operation fewer than the
// textbook one but the same bits. G is written out in MD5_STEP_G.
inline std::uint32_t f(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return z ^ (x & (y ^ z));
}
inline std::uint32_t h(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return x ^ y ^ z;
}
inline std::uint32_t i(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return y ^ (x | ~z);
}

// Assembles the word byte by byte as little-endian, so the digest does not depend on the host's
// byte order.
inline std::uint32_t load_le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// Writes the inverse of load_le32: the low byte goes first.
inline void store_le32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

// One MD5 operation: add the round function, the message word and the constant into a, rotate,
// then add b. It expands to two unbraced statements, so it must only be used as a whole statement,
// as it is below.
#define MD5_STEP(fn, a, b, c, d, x, t, s) \
  a += fn(b, c, d) + (x) + (t);           \
  a = rotate_left(a, s) + b

// G split into two terms that have no bits in common, so the term that does not wait
// for b can be added while b is still being computed.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
  a += (x) + (t) + (c & ~d);            \
  a += (b & d);                         \
  a = rotate_left(a, s) + b

// The state starts from the MD5 initial words, while the buffer, count and digest begin zeroed
// through their member initialisers.
Md5Digest::Md5Digest(const std::string& text) {
  state_[0] = 0x67452301u;
  state_[1] = 0xefcdab89u;
  state_[2] = 0x98badcfeu;
  state_[3] = 0x10325476u;
  update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  finish();
}

void Md5Digest::update(const unsigned char* bytes, std::size_t count) {
  // Bytes already waiting in buffer_, taken from the count before this call adds to it. The low
  // word alone is enough because 512 divides 2^32.
  std::size_t used = (bit_count_[0] >> 3) & 63;

  // The count is in bits modulo 2^64, as RFC 1321 appends it.
  const std::uint64_t old_bits = (std::uint64_t(bit_count_[1]) << 32) | bit_count_[0];
  const std::uint64_t new_bits = old_bits + (std::uint64_t(count) << 3);
  bit_count_[0] = static_cast<std::uint32_t>(new_bits);
  bit_count_[1] = static_cast<std::uint32_t>(new_bits >> 32);

  // Worked example: with 6 bytes buffered and count 70, room is 58, so the block is filled and
  // compressed. That leaves 12 bytes, no whole block, and the 12 bytes are copied to the buffer's
  // start. With count below room, the bytes are only appended.
  if (used != 0) {
    const std::size_t room = 64 - used;
    if (count < room) {
      std::memcpy(buffer_ + used, bytes, count);
      return;
    }
    std::memcpy(buffer_ + used, bytes, room);
    transform_block(buffer_, 1);
    bytes += room;
    count -= room;
  }
  // Whole blocks straight from the input, without a copy through the buffer.
  const std::size_t blocks = count / 64;
  if (blocks != 0) transform_block(bytes, blocks);
  bytes += blocks * 64;
  count -= blocks * 64;
  // The tail, at most 63 bytes, waits at the start of buffer_ for the next update or for finish.
  if (count != 0) std::memcpy(buffer_, bytes, count);
}

void Md5Digest::finish() {
  // The digest is fixed once; re-padding would change state_ and break the digest already written.
  if (finalized_) return;
  // The length is captured before padding, because the update calls below add the padding bytes to
  // bit_count_.
  unsigned char length[8];
  store_le32(length, bit_count_[0]);
  store_le32(length + 4, bit_count_[1]);

  // A single 1 bit, then zeros up to 56 bytes modulo 64, then the 64-bit length.
  static const unsigned char padding[64] = {0x80};
  const std::size_t used = (bit_count_[0] >> 3) & 63;
  // used 55 gives 1 byte of padding plus 8 of length, which is exactly one block. used 56 gives
  // 64, so the total reaches 128. The pad length is always between 1 and 64, within padding's 64
  // bytes.
  const std::size_t pad_length = used < 56 ? 56 - used : 120 - used;
  update(padding, pad_length);
  update(length, 8);

  // The state words are written low byte first, giving the 16 digest bytes in MD5 order.
  for (int k = 0; k < 4; ++k) store_le32(digest_ + 4 * k, state_[k]);
  finalized_ = true;
  // After this the object keeps only digest_ and finalized_.
  std::memset(buffer_, 0, sizeof buffer_);
  bit_count_[0] = bit_count_[1] = 0;
}

std::string Md5Digest::hex() const {
  // An unfinished digest yields an empty string rather than a partial one. The constructor always
  // finishes, so in practice this does not occur.
  if (!finalized_) return std::string();
  static const char digits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int k = 0; k < 16; ++k) {
    // The high nibble is written first, so byte 0x0f becomes "0f".
    text[2 * k] = digits[digest_[k] >> 4];
    text[2 * k + 1] = digits[digest_[k] & 15];
  }
  return text;
}

void Md5Digest::transform_block(const unsigned char* blocks, std::size_t block_count) {
  // The state lives in locals across all blocks and is written back once at the end.
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (; block_count != 0; --block_count, blocks += 64) {
    std::uint32_t x[16];
    for (int k = 0; k < 16; ++k) x[k] = load_le32(blocks + 4 * k);
    // The block's input state is kept for the feed-forward addition after the 64 operations.
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    MD5_STEP(f, a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5_STEP(f, d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5_STEP(f, c, d, a, b, x[2], 0x242070dbu, 17);
    MD5_STEP(f, b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5_STEP(f, a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5_STEP(f, d, a, b, c, x[5], 0x4787c62au, 12);
    MD5_STEP(f, c, d, a, b, x[6], 0xa8304613u, 17);
    MD5_STEP(f, b, c, d, a, x[7], 0xfd469501u, 22);
    MD5_STEP(f, a, b, c, d, x[8], 0x698098d8u, 7);
    MD5_STEP(f, d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5_STEP(f, c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5_STEP(f, b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5_STEP(f, a, b, c, d, x[12], 0x6b901122u, 7);
    MD5_STEP(f, d, a, b, c, x[13], 0xfd987193u, 12);
    MD5_STEP(f, c, d, a, b, x[14], 0xa679438eu, 17);
    MD5_STEP(f, b, c, d, a, x[15], 0x49b40821u, 22);

    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340u, 9);
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105du, 5);
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9);
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14edu, 20);
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20);

    MD5_STEP(h, a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5_STEP(h, d, a, b, c, x[8], 0x8771f681u, 11);
    MD5_STEP(h, c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5_STEP(h, b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5_STEP(h, a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5_STEP(h, d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5_STEP(h, c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5_STEP(h, b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5_STEP(h, a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5_STEP(h, d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5_STEP(h, c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5_STEP(h, b, c, d, a, x[6], 0x04881d05u, 23);
    MD5_STEP(h, a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5_STEP(h, d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5_STEP(h, c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5_STEP(h, b, c, d, a, x[2], 0xc4ac5665u, 23);

    MD5_STEP(i, a, b, c, d, x[0], 0xf4292244u, 6);
    MD5_STEP(i, d, a, b, c, x[7], 0x432aff97u, 10);
    MD5_STEP(i, c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5_STEP(i, b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5_STEP(i, a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5_STEP(i, d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5_STEP(i, c, d, a, b, x[10], 0xffeff47du, 15);
    MD5_STEP(i, b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5_STEP(i, a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5_STEP(i, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5_STEP(i, c, d, a, b, x[6], 0xa3014314u, 15);
    MD5_STEP(i, b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5_STEP(i, a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5_STEP(i, d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5_STEP(i, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5_STEP(i, b, c, d, a, x[9], 0xeb86d391u, 21);

    // Adding the saved input state makes each block's output depend on its input state as well as
    // its words.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state_[0] = a;
  state_[1] = b;
  state_[2] = c;
  state_[3] = d;
}

#undef MD5_STEP
#undef MD5_STEP_G
