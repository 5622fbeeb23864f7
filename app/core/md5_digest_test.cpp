/*
 * Checks Md5Digest against known digests: the RFC 1321 suite, lengths on each side of the padding
 * and block boundaries, embedded zero and high bytes, and the no-op behaviour of a second finish.
 */
#include "app/core/md5_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeated(char c, std::size_t n) {
  return std::string(n, c);
}

// Expected values from the RFC 1321 appendix and from md5sum on the same bytes.
TEST(Md5DigestTest, MatchesReferenceDigests) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      // RFC 1321 test suite.
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths around the padding boundary: 55 fits the length in the same block,
      // 56 needs a second block, 64 is a whole block, 120 pads to 128.
      {repeated('a', 55), "ef1772b6dff9a122358552954ad0df65"},
      {repeated('a', 56), "3b0c8ac703f828b04c6c197006d17218"},
      {repeated('a', 63), "b06521f39153d618550606be297466d5"},
      {repeated('a', 64), "014842d480b571495a4a0363793f7367"},
      {repeated('a', 65), "c743a45e0d2e6a95cb859adae0248435"},
      {repeated('a', 119), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {repeated('a', 120), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {repeated('a', 128), "e510683b3f5ffe4093d021808bc6ff70"},
      {repeated('a', 1000000), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  // Each case builds a fresh digest; the constructor already finishes it, so hex is ready.
  for (const Case& c : cases) {
    EXPECT_EQ(Md5Digest(c.input).hex(), c.hex) << "length " << c.input.size();
  }
}

TEST(Md5DigestTest, DigestsEmbeddedZeroBytesAndHighBytes) {
  struct Case {
    std::string input;
    const char* hex;
  };
  // 4 × 256 = 1024 bytes, every byte value four times. That is 16 whole blocks, all compressed
  // straight from the input.
  std::string all_bytes;
  for (int r = 0; r < 4; ++r)
    for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  std::string pattern;
  // 100000 bytes, 1562 whole blocks plus a 32-byte tail, so the buffered path runs at the end.
  for (int k = 0; k < 100000; ++k) pattern.push_back(static_cast<char>((k * 7 + 3) & 255));

  const Case cases[] = {
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
      {std::string(1, '\0'), "93b885adfe0da089cdf634904fd59f71"},
      {std::string(4, '\0'), "f1d3ff8443297732862df21dc4e57262"},
      {all_bytes, "b2ea9f7fcea831a4a63b213f41a8855b"},
      {pattern, "59f08777fcd1aa2b8e0c8f892cfaae09"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Md5Digest(c.input).hex(), c.hex) << "length " << c.input.size();
  }
}

// The constructor has already finished, so this explicit finish must return early and leave the
// digest unchanged.
TEST(Md5DigestTest, FinishingAgainKeepsTheDigest) {
  Md5Digest digest("abc");
  digest.finish();
  EXPECT_EQ(digest.hex(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
