/*
 * These tests check the kernel builder and the three smoothing routines against a plain-int
 * reference that rounds each product on its own and caps the sum at 255. They cover the kernel
 * taps for set sigmas, uniform images whose level drifts under that rounding, and kernels that
 * take white past 255. Random and near-white images run on every CPU path the machine offers. The
 * row-pass reference is built once per image and then feeds the column-pass and fused checks.
 */
#include "sdk/vision/byte_kernel_smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "sdk/vision/testing/cpu_paths.h"

namespace vision {
namespace {

// Per-product rounding, added in plain ints: the reference both passes must match.
int reference_sum(const unsigned char k[5], const int x[5]) {
  int s = 0;
  // Adding 128 before the shift rounds k x / 256 half up, e.g. 144 * 200 + 128 = 28928, shifted
  // gives 113. There is no cap here, so callers apply min(255) themselves.
  for (int i = 0; i < 5; ++i) s += (k[i] * x[i] + 128) >> 8;
  return s;
}

TEST(GaussianKernel5, MatchesTheWorkedExamples) {
  struct Case {
    float sigma;
    unsigned char k[5];
  };
  const Case cases[] = {
      {0.71f, {3, 53, 144, 53, 3}},
      {0.0f, {0, 0, 255, 0, 0}},
      {0.45f, {0, 19, 219, 19, 0}},
      {-0.71f, {3, 53, 144, 53, 3}},  // only sigma squared matters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sigma);
    unsigned char k[5];
    gaussian_kernel_5(k, c.sigma);
    EXPECT_EQ(std::vector<int>(k, k + 5), std::vector<int>(c.k, c.k + 5));
  }
  unsigned char k[5];
  gaussian_kernel_5(k, std::nanf(""));
  EXPECT_EQ(std::vector<int>(k, k + 5), (std::vector<int>{0, 0, 255, 0, 0}));
}

// For 200 with taps 3, 53, 144, 53, 3 the rounded products are 2, 41, 113, 41, 2, which sum to
// 199. A second pass over 199 gives 2, 41, 112, 41, 2, which sum to 198, so per-product rounding
// lets a flat level drift.
TEST(ByteKernelSmoothing, UniformLevelsFollowThePerProductRounding) {
  // Value, after the row pass, after both passes (kernel of sigma 0.71).
  const int cases[][3] = {
      {255, 255, 255}, {100, 100, 100}, {200, 199, 198}, {128, 130, 131}, {0, 0, 0}};
  unsigned char k[5];
  gaussian_kernel_5(k, 0.71f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    // The row pass drops four columns, so 40 input columns give 36. With nine rows, the column
    // pass rewrites only rows 2 to 6.
    Image<unsigned char> in(40, 9), out(36, 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 40; ++x) in(x, y) = static_cast<unsigned char>(c[0]);
    smooth_rows_5(in, out, k);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 36; ++x) ASSERT_EQ(out(x, y), c[1]) << x << "," << y;
    smooth_columns_5_in_place(out, k);
    for (int y = 2; y < 7; ++y)
      for (int x = 0; x < 36; ++x) ASSERT_EQ(out(x, y), c[2]) << x << "," << y;
    EXPECT_EQ(out(0, 0), c[1]);  // border rows keep the row-pass values
  }
}

// With sigma 0.45 the taps are 0, 19, 219, 19, 0. White gives 19 + 218 + 19 = 256, so an
// unsaturated 8-bit sum would wrap to 0.
TEST(ByteKernelSmoothing, KernelsSummingPast256SaturateInsteadOfWrapping) {
  // These kernels take white to 256, which an 8-bit sum would wrap to 0.
  for (float sigma : {0.45f, 0.59f, 0.29f}) {
    SCOPED_TRACE(sigma);
    unsigned char k[5];
    gaussian_kernel_5(k, sigma);
    const int white[5] = {255, 255, 255, 255, 255};
    const int grey[5] = {254, 254, 254, 254, 254};
    // This guards the premise that each chosen kernel really overflows on white or near-white
    // input.
    ASSERT_GT(std::max(reference_sum(k, white), reference_sum(k, grey)), 255);
    Image<unsigned char> in(37, 5), out(33, 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 37; ++x) in(x, y) = static_cast<unsigned char>(x < 20 ? 255 : 254);
    smooth_rows_5(in, out, k);
    smooth_columns_5_in_place(out, k);
    // With height 5, row 2 is the only row the column pass changes. A wrapped sum would land far
    // below 250.
    for (int x = 0; x < 33; ++x) EXPECT_GE(out(x, 2), 250) << x;
  }
}

TEST(ByteKernelSmoothing, RandomImagesMatchTheScalarReferenceOnEveryPath) {
  // Widths around the vector block sizes, so that whole blocks and tails are both checked.
  unsigned char k[5];
  gaussian_kernel_5(k, 1.3f);
  for (const testing::CpuPath& path : testing::available_cpu_paths()) {
    SCOPED_TRACE(path.name);
    // Reseeding for each path makes every path filter the same random images.
    std::srand(7);
    // Width 5 yields a single output column, and the other widths give whole vector blocks plus
    // tails of several lengths.
    for (int width : {5, 12, 13, 20, 21, 36, 37, 53}) {
      SCOPED_TRACE(width);
      const int height = 11;
      Image<unsigned char> in(width, height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) in(x, y) = static_cast<unsigned char>(std::rand() & 255);
      // A strided output view, as the descriptor's buffers have.
      Image<unsigned char> storage(width + 3, height);
      // The view spans width - 4 columns with a stride of width + 3, so any routine that assumed
      // rows packed at their width would read the wrong rows.
      const ImageSlice<unsigned char> out(storage.data, width - 4, height, width + 3);
      smooth_rows_5(in, out, k, path.features);
      std::vector<int> rows(static_cast<std::size_t>((width - 4) * height));
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width - 4; ++x) {
          const int v[5] = {in(x, y), in(x + 1, y), in(x + 2, y), in(x + 3, y), in(x + 4, y)};
          // These capped row-pass values are kept as ints and become the inputs of the column-pass
          // reference below.
          rows[y * (width - 4) + x] = std::min(255, reference_sum(k, v));
          ASSERT_EQ(out(x, y), rows[y * (width - 4) + x]) << x << "," << y;
        }
      smooth_columns_5_in_place(out, k, path.features);
      Image<unsigned char> fused(width - 4, height - 4);
      smooth_5x5(in, fused, k, path.features);
      for (int y = 2; y < height - 2; ++y)
        for (int x = 0; x < width - 4; ++x) {
          int v[5];
          for (int i = 0; i < 5; ++i) v[i] = rows[(y - 2 + i) * (width - 4) + x];
          ASSERT_EQ(out(x, y), std::min(255, reference_sum(k, v))) << x << "," << y;
          // The fused output starts at the column pass's row 2, so fused row y - 2 must equal out
          // row y.
          ASSERT_EQ(fused(x, y - 2), out(x, y)) << x << "," << y;
        }
    }
  }
}

// The portable path gives the expected bytes, and every available path must match them exactly.
TEST(ByteKernelSmoothing, SaturatingKernelsGiveTheSameBytesOnEveryPath) {
  // White and near-white inputs push the per-product sums past 255, where the vector packing
  // and the portable minimum must agree.
  unsigned char k[5];
  gaussian_kernel_5(k, 0.45f);
  Image<unsigned char> in(45, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 45; ++x) in(x, y) = static_cast<unsigned char>(255 - (x * y) % 3);
  // 45 x 9 input leaves (45 - 4) x (9 - 4) = 41 x 5 inner pixels.
  Image<unsigned char> want(41, 5);
  smooth_5x5(in, want, k, kPortableCode);
  for (const testing::CpuPath& path : testing::available_cpu_paths()) {
    SCOPED_TRACE(path.name);
    Image<unsigned char> got(41, 5);
    smooth_5x5(in, got, k, path.features);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 41; ++x) ASSERT_EQ(got(x, y), want(x, y)) << x << "," << y;
  }
}

}  // namespace
}  // namespace vision
