/*
 * Tests read_png through its buffer and file wrappers on PNGs built by the fixtures' write_png.
 * Each test builds a PngPicture with picture(), encodes it, and decodes it with read_buffer, which
 * copies the result into a vector so it compares directly. The cases cover every colour type and
 * depth the reader expands, the signature check and its put-back, truncation, damaged chunks,
 * oversized header claims and files.
 */
#include "sdk/core/png_codec.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/core/testing/png_writer.h"

namespace vision {
namespace {

using fixtures::PngPicture;
using fixtures::write_png;
using Bytes = std::vector<unsigned char>;

// Fields start at -1, so an output that is never written shows up in the comparisons.
struct Read {
  int width = -1, height = -1, channels = -1;
  Bytes pixels;
};

Read read_buffer(const std::string& png) {
  Read r;
  auto pixels = read_png_buffer(png, r.width, r.height, r.channels);
  // The length comes from the returned sizes, so a wrong channel count changes the vector's length
  // and fails the comparison.
  r.pixels.assign(pixels.get(), pixels.get() + std::size_t(r.width) * r.height * r.channels);
  return r;
}

PngPicture picture(int w, int h, int depth, int type, Bytes rows) {
  PngPicture p;
  p.width = w;
  p.height = h;
  p.bit_depth = depth;
  p.colour_type = type;
  p.rows = std::move(rows);
  return p;
}

// A 9 x 7 RGB picture whose every sample differs from its neighbours.
Bytes rgb_rows(int w, int h) {
  Bytes rows;
  // Sample i is (i * 7 + 3) mod 256; e.g. the first three samples are 3, 10 and 17.
  for (int i = 0; i < w * h * 3; ++i) rows.push_back(static_cast<unsigned char>(i * 7 + 3));
  return rows;
}

TEST(ReadPng, ExpandsEveryLayoutToEightBitSamples) {
  PngPicture palette = picture(3, 1, 8, PNG_COLOR_TYPE_PALETTE, {2, 0, 1});
  palette.palette = {10, 11, 12, 20, 21, 22, 30, 31, 32};
  // Rows {2, 0, 1} map to entries 2, 0 and 1; entry 0 gets alpha 0 and entry 1 gets 128, so the
  // expected pixels are 30,31,32,255 then 10,11,12,0 then 20,21,22,128.
  PngPicture palette_alpha = palette;
  palette_alpha.transparency = {0, 128};  // entry 2 has none: opaque
  // Five 2-bit indices packed high bits first: 0b00011011 holds 0, 1, 2, 3 and 0b01 opens the
  // second byte, so the fifth pixel is entry 1, which is 4, 5, 6.
  PngPicture palette_2bit = picture(5, 1, 2, PNG_COLOR_TYPE_PALETTE, {0b00011011, 0b01000000});
  palette_2bit.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  PngPicture rgb_key = picture(2, 1, 8, PNG_COLOR_TYPE_RGB, {5, 6, 7, 5, 6, 8});
  // The colour key is 16 bits per channel, (5, 6, 7); only the first pixel matches and gets alpha
  // 0, while (5, 6, 8) gets 255.
  rgb_key.transparency = {0, 5, 0, 6, 0, 7};
  PngPicture interlaced = picture(9, 7, 8, PNG_COLOR_TYPE_RGB, rgb_rows(9, 7));
  interlaced.interlaced = true;

  // Each case gives the channels and samples expected after expansion; e.g. the 1-bit bytes
  // 0b10110000, 0b01000000 give 1,0,1,1,0,0,0,0 and then 0,1, and the 16-bit 0x1234 becomes 0x12.
  const struct {
    const char* name;
    PngPicture picture;
    int channels;
    Bytes pixels;
  } cases[] = {
      {"grey 8",
       picture(3, 2, 8, PNG_COLOR_TYPE_GRAY, {0, 100, 255, 1, 2, 3}),
       1,
       {0, 100, 255, 1, 2, 3}},
      {"grey 1 unscaled",
       picture(10, 1, 1, PNG_COLOR_TYPE_GRAY, {0b10110000, 0b01000000}),
       1,
       {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
      {"grey 16 high byte",
       picture(2, 1, 16, PNG_COLOR_TYPE_GRAY, {0x12, 0x34, 0xAB, 0xFF}),
       1,
       {0x12, 0xAB}},
      {"rgb 16 high bytes",
       picture(2, 1, 16, PNG_COLOR_TYPE_RGB, {1, 99, 2, 99, 3, 99, 250, 1, 251, 1, 252, 1}),
       3,
       {1, 2, 3, 250, 251, 252}},
      {"rgba 8",
       picture(1, 2, 8, PNG_COLOR_TYPE_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}),
       4,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"grey alpha 8",
       picture(2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {9, 200, 10, 0}),
       2,
       {9, 200, 10, 0}},
      {"palette to rgb", palette, 3, {30, 31, 32, 10, 11, 12, 20, 21, 22}},
      {"palette with transparency",
       palette_alpha,
       4,
       {30, 31, 32, 255, 10, 11, 12, 0, 20, 21, 22, 128}},
      {"palette of 2 bits", palette_2bit, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 4, 5, 6}},
      {"rgb with colour key", rgb_key, 4, {5, 6, 7, 0, 5, 6, 8, 255}},
      {"interlaced", interlaced, 3, rgb_rows(9, 7)},
  };
  // All cases run in one test; the name streamed into each expectation identifies the failing
  // case.
  for (const auto& c : cases) {
    const Read r = read_buffer(write_png(c.picture));
    EXPECT_EQ(r.width, c.picture.width) << c.name;
    EXPECT_EQ(r.height, c.picture.height) << c.name;
    EXPECT_EQ(r.channels, c.channels) << c.name;
    EXPECT_EQ(r.pixels, c.pixels) << c.name;
  }
}

// After the throw, the stream must yield its whole content again, including the eight bytes the
// reader consumed.
TEST(ReadPng, NonPngStartThrowsAndLeavesTheBytesInTheStream) {
  std::istringstream in("GIF89a, not a PNG at all");
  int w, h, c;
  try {
    read_png(in, w, h, c);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid png data");
  }
  const std::string rest{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(rest, "GIF89a, not a PNG at all");
}

// Lengths 0, 1 and 7 all end before a full signature, which is reported as Invalid png data rather
// than as a decoder message.
TEST(ReadPng, StreamsShorterThanTheSignatureAreInvalidPngData) {
  const std::string png = write_png(picture(1, 1, 8, PNG_COLOR_TYPE_GRAY, {7}));
  for (std::size_t n : {0, 1, 7}) {
    int w, h, c;
    try {
      read_png_buffer(png.substr(0, n), w, h, c);
      FAIL() << n;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid png data") << n;
    }
  }
}

// Cuts the file at every length from just after the signature up to the IEND chunk; each cut must
// throw because the short read becomes a libpng error.
TEST(ReadPng, EveryTruncationAfterTheSignatureIsAnError) {
  const std::string png = write_png(picture(9, 7, 8, PNG_COLOR_TYPE_RGB, rgb_rows(9, 7)));
  for (std::size_t n = 8; n < png.size(); ++n) {
    // The last 12 bytes are the IEND chunk, which the reader never needs.
    if (n >= png.size() - 12) break;
    int w, h, c;
    EXPECT_THROW(read_png_buffer(png.substr(0, n), w, h, c), std::runtime_error) << n;
  }
}

TEST(ReadPng, DamagedChunksAreErrors) {
  const std::string png = write_png(picture(9, 7, 8, PNG_COLOR_TYPE_RGB, rgb_rows(9, 7)));
  std::string bad_crc = png;
  // Bytes 0 to 7 are the signature, 8 to 15 the IHDR length and type, and 16 to 28 its 13 data
  // bytes, so the CRC spans 29 to 32.
  bad_crc[30] ^= 1;  // inside the IHDR's CRC
  std::string bad_data = png;
  bad_data[png.size() - 20] ^= 0x55;  // inside the compressed rows or their CRC
  for (const std::string& damaged : {bad_crc, bad_data}) {
    int w, h, c;
    EXPECT_THROW(read_png_buffer(damaged, w, h, c), std::runtime_error);
  }
}

// Against the reader's checks: 16384 x 16384 x 4 = 2^30 bytes exceeds kMaxImageBytes; 100000
// exceeds kMaxDimension; 4000 x 4000 x 4 = 64 million bytes is under the cap but far beyond what a
// few bytes can inflate to; a zero width is not a valid PNG header.
TEST(ReadPng, RefusesSizesTheDataCannotHoldBeforeAllocating) {
  const std::string small = write_png(picture(2, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA, Bytes(16, 9)));
  const struct {
    unsigned width, height;
  } claims[] = {{16384, 16384}, {100000, 1}, {4000, 4000}, {0, 2}};
  for (const auto& claim : claims) {
    int w, h, c;
    EXPECT_THROW(
        read_png_buffer(fixtures::with_header_size(small, claim.width, claim.height), w, h, c),
        std::runtime_error)
        << claim.width << "x" << claim.height;
  }
}

// The file is removed after the first read, so the second read must find it missing and throw.
TEST(ReadPng, ReadsFilesAndRefusesMissingOnes) {
  const std::string png = write_png(picture(3, 2, 8, PNG_COLOR_TYPE_GRAY, {0, 100, 255, 1, 2, 3}));
  const std::string path = ::testing::TempDir() + "png_codec_test.png";
  std::ofstream(path, std::ios::binary) << png;
  int w, h, c;
  auto pixels = read_png_file(path, w, h, c);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(pixels[2], 255);
  std::remove(path.c_str());
  EXPECT_THROW(read_png_file(path, w, h, c), std::runtime_error);
}

}  // namespace
}  // namespace vision
