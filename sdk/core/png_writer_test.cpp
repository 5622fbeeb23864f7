/*
 * Tests encode_png and write_png_file against read_png. Padded buffers of every channel count
 * round-trip at levels 0 and 9, each bad argument raises invalid_argument, and a path under a
 * missing directory raises runtime_error.
 */
#include "sdk/core/png_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/core/png_codec.h"
#include "sdk/core/testing/temp_directory.h"

namespace vision {
namespace {

// Pixels of a padded buffer: byte (x, c) of row y is distinct, the padding is 0xEE.
std::vector<unsigned char> padded_pixels(int width, int height, int channels, int stride) {
  // Each row ends with stride - width * channels bytes of 0xEE, which must never appear in the
  // decoded output.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    // E.g. row 1, byte 2 is 37 + 22 = 59.
    for (int i = 0; i < width * channels; ++i) pixels[y * stride + i] = (y * 37 + i * 11) & 0xFF;
  }
  return pixels;
}

TEST(PngWriter, RoundTripsEveryChannelCountThroughTheReaderAndSkipsRowPadding) {
  const int width = 7, height = 5;
  for (int channels = 1; channels <= 4; ++channels) {
    // Three bytes of padding per row.
    const int stride = width * channels + 3;
    const auto pixels = padded_pixels(width, height, channels, stride);
    for (int level : {0, 9}) {
      const std::string png = encode_png(pixels.data(), width, height, channels, stride, level);
      int w = 0, h = 0, c = 0;
      auto decoded = read_png_buffer(png, w, h, c);
      ASSERT_EQ(w, width);
      ASSERT_EQ(h, height);
      ASSERT_EQ(c, channels);
      for (int y = 0; y < height; ++y) {
        for (int i = 0; i < width * channels; ++i) {
          // Decoded rows are packed width * channels apart, while source rows are stride apart.
          ASSERT_EQ(decoded[y * width * channels + i], pixels[y * stride + i])
              << "channels " << channels << " row " << y << " byte " << i;
        }
      }
    }
  }
}

TEST(PngWriter, RefusesBadArguments) {
  const std::vector<unsigned char> pixels(64, 1);
  // Each case breaks exactly one rule; e.g. stride 11 is one short of 4 RGB pixels, and five
  // channels fails in colour_type_of before the other checks.
  struct Case {
    const char* what;
    const unsigned char* data;
    int width, height, channels, stride, level;
  } cases[] = {
      {"no pixels", nullptr, 2, 2, 1, 2, 6},  {"zero width", pixels.data(), 0, 2, 1, 2, 6},
      {"zero height", pixels.data(), 2, 0, 1, 2, 6},
      {"five channels", pixels.data(), 2, 2, 5, 10, 6},
      {"stride too short", pixels.data(), 4, 2, 3, 11, 6},
      {"level 10", pixels.data(), 2, 2, 1, 2, 10}, {"level -1", pixels.data(), 2, 2, 1, 2, -1},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(encode_png(c.data, c.width, c.height, c.channels, c.stride, c.level),
                 std::invalid_argument)
        << c.what;
  }
}

TEST(PngWriter, WritesTheFileAndReportsAnUnwritablePath) {
  util::testing::TempDirectory dir;
  // The stride equals the row length, so this buffer has no padding.
  const auto pixels = padded_pixels(3, 2, 1, 3);
  const std::string path = dir.file("grey.png");
  write_png_file(path, pixels.data(), 3, 2, 1, 3);
  int w = 0, h = 0, c = 0;
  auto decoded = read_png_file(path, w, h, c);
  EXPECT_EQ(w * h * c, 6);
  EXPECT_EQ(decoded[5], pixels[5]);
  // Nothing created a directory named missing inside dir, so the write must fail.
  EXPECT_THROW(write_png_file(dir.path() + "/missing/grey.png", pixels.data(), 3, 2, 1, 3),
               std::runtime_error);
}

}  // namespace
}  // namespace vision
