/*
 * Tests util::zlib_inflate on round trips and on damaged streams. The round trips run at several
 * sizes into both buffer types, with a cap equal to the text size. The damaged-stream cases check
 * the outcome, the zlib status and that the output is emptied. For corrupt input they also check
 * that zlib gave a message. The compressed input comes from the test-only zlib_compress helper at
 * different levels.
 */
#include "sdk/core/zlib_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "sdk/core/testing/zlib_compress.h"

namespace {

using util::InflateOutcome;
using util::TrailingBytes;

util::InflateResult inflate_text(const std::string& compressed, std::size_t cap,
                                 TrailingBytes trailing, std::string& out) {
  return util::zlib_inflate(reinterpret_cast<const std::uint8_t*>(compressed.data()),
                            compressed.size(), cap, trailing, out);
}

// Text that compresses well but not trivially, so it spans many inflate steps.
std::string sample_text(std::size_t size) {
  std::string text;
  // Line numbers cycle through 0 to 976, so the text repeats but not byte for byte. resize cuts
  // the last line to give the exact size.
  for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i % 977) + "\n";
  text.resize(size);
  return text;
}

TEST(ZlibInflate, RoundTripsIntoStringAndVectorUpToTheCap) {
  // Size 0 covers an empty stream, and 300000 forces many output growths past the 4096-byte first
  // guess. The cap equals the size, so output of exactly the cap must be accepted.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{300000}}) {
    const std::string text = sample_text(size);
    // The "stale" string and {1, 2, 3} check that the output is replaced, not appended to.
    std::string out = "stale";
    const auto result =
        inflate_text(util::testing::zlib_compress(text, 9), size, TrailingBytes::rejected, out);
    EXPECT_EQ(result.outcome, InflateOutcome::ok) << size;
    EXPECT_EQ(out, text) << size;

    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const std::vector<std::uint8_t> compressed = util::testing::zlib_compress(bytes, 1);
    std::vector<std::uint8_t> out_bytes{1, 2, 3};
    EXPECT_EQ(util::zlib_inflate(compressed.data(), compressed.size(), size, TrailingBytes::ignored,
                                 out_bytes)
                  .outcome,
              InflateOutcome::ok)
        << size;
    EXPECT_EQ(out_bytes, bytes) << size;
  }
}

TEST(ZlibInflate, ClassifiesBadStreams) {
  const std::string text = sample_text(100000);
  const std::string good = util::testing::zlib_compress(text, 6);
  std::string flipped = good;
  // Three kinds of damage: a byte in the middle damages the deflate data, the last byte is part of
  // the Adler-32 trailer, and byte 1 holds the header's check bits.
  flipped[good.size() / 2] ^= 0x55;
  std::string bad_checksum = good;
  bad_checksum.back() ^= 1;
  const std::size_t roomy = std::size_t{1} << 20;  // lets damage show before any cap is hit
  std::string bad_header = good;
  bad_header[1] ^= 1;
  struct Case {
    const char* what;
    std::string input;
    std::size_t cap;
    TrailingBytes trailing;
    InflateOutcome outcome;
    std::optional<int> zlib_status;  // none: Z_OK or Z_STREAM_END, as zlib's steps fall
  };
  // Empty input and an input cut three bytes before its end both run out of bytes before the
  // stream ends, so they count as truncated. The trailing-byte cases use a cap of exactly the text
  // size.
  const Case cases[] = {
      {"one byte past the cap",
       good,
       text.size() - 1,
       TrailingBytes::ignored,
       InflateOutcome::too_large,
       {}},
      {"far past a small cap", good, 10, TrailingBytes::ignored, InflateOutcome::too_large, {}},
      {"empty input", "", 100, TrailingBytes::ignored, InflateOutcome::truncated, Z_BUF_ERROR},
      {"cut inside the data", good.substr(0, good.size() / 2), roomy, TrailingBytes::ignored,
       InflateOutcome::truncated, Z_BUF_ERROR},
      {"checksum cut off", good.substr(0, good.size() - 3), roomy, TrailingBytes::ignored,
       InflateOutcome::truncated, Z_BUF_ERROR},
      {"flipped data byte", flipped, roomy, TrailingBytes::ignored, InflateOutcome::corrupt,
       Z_DATA_ERROR},
      {"wrong checksum", bad_checksum, roomy, TrailingBytes::ignored, InflateOutcome::corrupt,
       Z_DATA_ERROR},
      {"bad header check", bad_header, roomy, TrailingBytes::ignored, InflateOutcome::corrupt,
       Z_DATA_ERROR},
      {"not zlib", std::string(64, 'x'), roomy, TrailingBytes::ignored, InflateOutcome::corrupt,
       Z_DATA_ERROR},
      {"bytes after the end, refused", good + "extra", text.size(), TrailingBytes::rejected,
       InflateOutcome::trailing_bytes, Z_STREAM_END},
      {"bytes after the end, ignored", good + "extra", text.size(), TrailingBytes::ignored,
       InflateOutcome::ok, Z_STREAM_END},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    const util::InflateResult result = inflate_text(c.input, c.cap, c.trailing, out);
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    if (c.zlib_status) {
      EXPECT_EQ(result.zlib_status, *c.zlib_status) << c.what;
    } else {
      // Where no status is listed, the last call either ended the stream or merely progressed.
      EXPECT_TRUE(result.zlib_status == Z_OK || result.zlib_status == Z_STREAM_END) << c.what;
    }
    if (c.outcome == InflateOutcome::ok) {
      EXPECT_EQ(out, text) << c.what;
    } else {
      // Every failure leaves out empty, replacing "stale".
      EXPECT_EQ(out, "") << c.what;
    }
    if (c.outcome == InflateOutcome::corrupt) {
      EXPECT_NE(result.zlib_message, "") << c.what;
    }
  }
}

}  // namespace
