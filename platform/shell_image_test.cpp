/*
 * Checks image loading and resizing. A fixture points the resources folder at a temporary
 * directory and writes PNGs into it. The loading tests decode each channel layout into
 * premultiplied RGBA, find a name without its extension, and prove that failed loads leave the
 * caller's outputs untouched. The resizing tests compare the resampler against references computed
 * directly, area averaging for shrinking and bilinear for growing, and allow one level of
 * difference. They also check that unusable sizes give null.
 */
#include "platform/shell_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/app_paths.h"
#include "sdk/core/file_util.h"
#include "sdk/core/png_writer.h"
#include "sdk/core/testing/temp_directory.h"

namespace platform {
namespace {

using util::testing::TempDirectory;

class ShellLoadImage : public testing::Test {
 protected:
  ShellLoadImage() {
    util::ensure_directory(folder_.file("resources"));
    set_resources_folder(folder_.file("resources"));
  }
  // Resetting the folder keeps later tests from reading a temporary directory that has already
  // been deleted.
  ~ShellLoadImage() override { set_resources_folder(""); }
  std::string resource(const std::string& name) const { return folder_.file("resources/" + name); }
  TempDirectory folder_;
};

// Worked value: grey 200 at alpha 128 gives (25600 + 127) / 255 = 100, and alpha 0 turns every
// colour into 0.
TEST_F(ShellLoadImage, DecodesEveryChannelLayoutToPremultipliedRgba) {
  struct Case {
    const char* file;
    int channels;
    std::vector<unsigned char> samples;  // 2 x 1 pixels
    std::vector<unsigned char> expected;
  };
  const Case cases[] = {
      {"grey.png", 1, {10, 200}, {10, 10, 10, 255, 200, 200, 200, 255}},
      {"grey_alpha.png", 2, {200, 128, 255, 0}, {100, 100, 100, 128, 0, 0, 0, 0}},
      {"rgb.png", 3, {1, 2, 3, 250, 251, 252}, {1, 2, 3, 255, 250, 251, 252, 255}},
      // 255 * 51 / 255 = 51, 100 * 51 / 255 = 20, 10 * 51 / 255 = 2 (rounded)
      {"rgba.png", 4, {255, 100, 10, 51, 9, 8, 7, 255}, {51, 20, 2, 51, 9, 8, 7, 255}},
  };
  for (const auto& c : cases) {
    // The row stride is 2 * channels bytes, because each image is two pixels wide.
    vision::write_png_file(resource(c.file), c.samples.data(), 2, 1, c.channels, 2 * c.channels);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(shell_load_image_rgba(c.file, pixels, width, height)) << c.file;
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    // Eight bytes are compared: two pixels of four samples each.
    EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + 8), c.expected) << c.file;
    std::free(pixels);
  }
}

TEST_F(ShellLoadImage, FindsANameWithoutItsExtension) {
  const unsigned char grey[] = {7};
  vision::write_png_file(resource("dot.png"), grey, 1, 1, 1, 1);
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // "dot" has no extension, so "dot.png" is found. Grey 7 at alpha 255 stays 7 when premultiplied.
  ASSERT_TRUE(shell_load_image_rgba("dot", pixels, width, height));
  EXPECT_EQ(pixels[0], 7);
  std::free(pixels);
}

// The broken file carries a PNG signature followed by junk, so it fails in decoding rather than in
// lookup. "escape.png" lies outside the resources folder, so the names that reach it through ".."
// or an absolute path must fail too.
TEST_F(ShellLoadImage, LeavesTheOutputsUntouchedWhenThereIsNoUsableImage) {
  util::testing::write_text_file(resource("broken.png"), "\x89PNG\r\n\x1a\nnot really");
  const unsigned char grey[] = {7};
  vision::write_png_file(folder_.file("escape.png"), grey, 1, 1, 1, 1);
  for (const char* name : {"missing.png", "missing", "broken.png", "", "../escape.png",
                           "/etc/passwd", "sub/../../escape.png"}) {
    // A sentinel pointer and negative sizes reveal any write the function makes on failure.
    unsigned char sentinel = 0;
    unsigned char* pixels = &sentinel;
    int width = -5;
    int height = -6;
    EXPECT_FALSE(shell_load_image_rgba(name, pixels, width, height)) << name;
    EXPECT_EQ(pixels, &sentinel);
    EXPECT_EQ(width, -5);
    EXPECT_EQ(height, -6);
  }
}

// References worked out independently of the resampler: the exact area average when shrinking
// and bilinear interpolation between pixel centres (edges clamped) when growing.
using Pixels = std::vector<unsigned char>;

// Clamping coordinates to the image reproduces the resampler's clamped edges.
double sample(const Pixels& image, int width, int height, int x, int y, int channel) {
  x = std::clamp(x, 0, width - 1);
  y = std::clamp(y, 0, height - 1);
  return image[(static_cast<size_t>(y) * width + x) * 4 + channel];
}

Pixels bilinear_reference(const Pixels& image, int width, int height, int new_width,
                          int new_height) {
  Pixels out(static_cast<size_t>(new_width) * new_height * 4);
  for (int y = 0; y < new_height; ++y) {
    // The centre of the output pixel is mapped into source pixels. When growing 3 to 6, x = 0
    // gives 0.5 * 3 / 6 - 0.5 = -0.25, so x0 = -1 and fx = 0.75, and both taps clamp to pixel 0.
    const double sy = (y + 0.5) * height / new_height - 0.5;
    const int y0 = static_cast<int>(std::floor(sy));
    const double fy = sy - y0;
    for (int x = 0; x < new_width; ++x) {
      const double sx = (x + 0.5) * width / new_width - 0.5;
      const int x0 = static_cast<int>(std::floor(sx));
      const double fx = sx - x0;
      for (int c = 0; c < 4; ++c) {
        const double top = sample(image, width, height, x0, y0, c) * (1 - fx) +
                           sample(image, width, height, x0 + 1, y0, c) * fx;
        const double bottom = sample(image, width, height, x0, y0 + 1, c) * (1 - fx) +
                              sample(image, width, height, x0 + 1, y0 + 1, c) * fx;
        out[(static_cast<size_t>(y) * new_width + x) * 4 + c] =
            static_cast<unsigned char>(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  }
  return out;
}

// Overlap of source pixel i ([i, i + 1)) with output pixel o, in source units.
double overlap(int i, int o, double scale) {
  const double lo = std::max<double>(i, o * scale);
  const double hi = std::min<double>(i + 1, (o + 1) * scale);
  return std::max(0.0, hi - lo);
}

Pixels area_reference(const Pixels& image, int width, int height, int new_width, int new_height) {
  const double sx = static_cast<double>(width) / new_width;
  const double sy = static_cast<double>(height) / new_height;
  Pixels out(static_cast<size_t>(new_width) * new_height * 4);
  for (int y = 0; y < new_height; ++y) {
    const int y_first = static_cast<int>(std::floor(y * sy));
    // The range may reach one pixel past the footprint; overlap gives such a pixel weight 0. The
    // min keeps the last index inside the image.
    const int y_last = std::min(height - 1, static_cast<int>(std::ceil((y + 1) * sy)));
    for (int x = 0; x < new_width; ++x) {
      const int x_first = static_cast<int>(std::floor(x * sx));
      const int x_last = std::min(width - 1, static_cast<int>(std::ceil((x + 1) * sx)));
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (int j = y_first; j <= y_last; ++j) {
          for (int i = x_first; i <= x_last; ++i) {
            sum += sample(image, width, height, i, j, c) * overlap(i, x, sx) * overlap(j, y, sy);
          }
        }
        out[(static_cast<size_t>(y) * new_width + x) * 4 + c] =
            static_cast<unsigned char>(std::lround(sum / (sx * sy)));
      }
    }
  }
  return out;
}

int largest_difference(const unsigned char* actual, const Pixels& expected) {
  int largest = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // The bytes are promoted to int before subtracting, so std::abs sees a signed difference.
    largest = std::max(largest, std::abs(actual[i] - expected[i]));
  }
  return largest;
}

// Colours are capped at their alpha, keeping the premultiplied rule that shell_resize_rgba
// assumes.
Pixels pattern(int width, int height, const std::function<int(int, int, int)>& value) {
  Pixels image(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int alpha = value(x, y, 3);
      for (int c = 0; c < 3; ++c) {
        // Premultiplied: no colour above its alpha.
        image[(static_cast<size_t>(y) * width + x) * 4 + c] =
            static_cast<unsigned char>(std::min(value(x, y, c), alpha));
      }
      image[(static_cast<size_t>(y) * width + x) * 4 + 3] = static_cast<unsigned char>(alpha);
    }
  }
  return image;
}

TEST(ShellResizeRgba, MatchesTheReferenceWithinOneLevel) {
  struct Case {
    int width, height, new_width, new_height;
  };
  const Case cases[] = {
      {3, 2, 3, 2},           // unchanged
      {3, 2, 6, 4},           // grown
      {3, 2, 7, 5},           // grown by an uneven factor
      {3, 2, 1, 1},           // to one pixel: the mean
      {1280, 720, 960, 540},  // a screenshot to its longest side of 960
      {1280, 720, 640, 360},
  };
  for (const auto& c : cases) {
    const Pixels image = pattern(c.width, c.height, [](int x, int y, int channel) {
      // Alpha varies between 128 and 255 and the colours vary per channel, so errors in any
      // channel or weighting show.
      return channel == 3 ? 128 + (x * 37 + y * 11) % 128 : (x * 97 + y * 53 + channel * 71) % 256;
    });
    unsigned char* resized =
        shell_resize_rgba(image.data(), c.width, c.height, c.new_width, c.new_height);
    ASSERT_NE(resized, nullptr);
    // "Grows" needs both axes at least as large. The unchanged case therefore takes the bilinear
    // path, where fx and fy are 0 and the pixels are copied. The other listed cases shrink both
    // axes.
    const bool grows = c.new_width >= c.width && c.new_height >= c.height;
    const Pixels expected =
        grows ? bilinear_reference(image, c.width, c.height, c.new_width, c.new_height)
              : area_reference(image, c.width, c.height, c.new_width, c.new_height);
    // One level of difference allows for rounding in the resampler's own arithmetic.
    EXPECT_LE(largest_difference(resized, expected), 1)
        << c.width << "x" << c.height << " to " << c.new_width << "x" << c.new_height;
    std::free(resized);
  }
}

TEST(ShellResizeRgba, RefusesSizesItCannotServe) {
  const unsigned char pixel[4] = {1, 2, 3, 4};
  // The calls cover each refusal: no pixels, a zero side, a negative side, and a side one past
  // kMaxResizeSide.
  EXPECT_EQ(shell_resize_rgba(nullptr, 1, 1, 2, 2), nullptr);
  EXPECT_EQ(shell_resize_rgba(pixel, 0, 1, 2, 2), nullptr);
  EXPECT_EQ(shell_resize_rgba(pixel, 1, 1, -2, 2), nullptr);
  EXPECT_EQ(shell_resize_rgba(pixel, 1, 1, 2, kMaxResizeSide + 1), nullptr);
}

}  // namespace
}  // namespace platform
