/*
 * Exercises the patch code on synthetic images. It checks warp_patch's count of samples that lack
 * a right or lower neighbour, its truncation, and the equality of every available instruction-set
 * path with the checked path. It checks Patch8x8's score against sums taken pixel by pixel and
 * against the zero-mean SSD definition, and PatchAligner's convergence and NaN failures. Images
 * come from smooth_image or ramp_image and are warped into a Patch8x8 by warp_from, or written
 * directly and followed by update_sums; that patch then goes to set_template before align. Fixed
 * srand seeds keep the random images repeatable.
 */
#include "sdk/vision/patch_alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sdk/vision/testing/cpu_paths.h"

namespace vision {
namespace {

// With M the identity, each output pixel (i, j) samples p + (i, j) - c, so at an integer p the
// warp copies pixels unchanged.
const double kIdentity[4] = {1, 0, 0, 1};

// A smooth image whose bilinear samples follow the underlying function closely.
Image<unsigned char> smooth_image(int width, int height) {
  // Values stay within 128 ± 100, that is 28 to 228, so the cast never wraps.
  Image<unsigned char> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image(x, y) = static_cast<unsigned char>(128 + 60 * std::sin(x * 0.35) * std::cos(y * 0.27) +
                                               40 * std::sin((x + 2 * y) * 0.11));
  return image;
}

// Each pixel differs from its right neighbour by 7 and from its lower one by 13 (mod 256), so a
// copy taken one pixel off would not match; for example (20, 15) holds (140 + 195) % 256 = 79.
Image<unsigned char> ramp_image(int width, int height) {
  Image<unsigned char> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image(x, y) = static_cast<unsigned char>((x * 7 + y * 13) % 256);
  return image;
}

TEST(WarpPatch, IdentityCopiesTheBlockAroundTheIntegerPoint) {
  Image<unsigned char> image = ramp_image(40, 30);
  Patch8x8 patch;
  // An integer p gives zero fractional weights, so pixel (i, j) is exactly image(16 + i, 11 + j).
  ASSERT_TRUE(patch.warp_from(image, 20, 15, kIdentity));
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) ASSERT_EQ(patch.pixels(i, j), image(20 - 4 + i, 15 - 4 + j));
  EXPECT_EQ(patch.pixels(4, 4), image(20, 15));

  // The sums are rebuilt independently, and zero_mean_ssq uses the same integer division by 64
  // that the header states.
  int sum = 0, ssq = 0;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      sum += image(16 + i, 11 + j);
      ssq += image(16 + i, 11 + j) * image(16 + i, 11 + j);
    }
  EXPECT_EQ(patch.twice_sum, 2 * sum);
  EXPECT_EQ(patch.zero_mean_ssq, ssq - sum * sum / 64);
}

TEST(WarpPatch, SamplesNeedTheirRightAndLowerNeighbours) {
  const int width = 40, height = 30;
  Image<unsigned char> image = ramp_image(width, height);
  unsigned char storage[64];
  const ImageSlice<unsigned char> out(storage, 8, 8);
  struct Case {
    double x, y;
    int outside;
  };
  // One column or row outside gives 8. x = 3 puts column 0 at x = -1, and x = width - 4 = 36 puts
  // column 7 at 39, which lacks a right neighbour because samples must lie below width - 1. The
  // corner (3, 3) loses a column and a row that share one pixel, 8 + 8 - 1 = 15, and a NaN x
  // spoils all 64.
  const Case cases[] = {{4, 15, 0},          {3, 15, 8},
                        {width - 5, 15, 0},  {width - 4, 15, 8},
                        {20, 4, 0},          {20, 3, 8},
                        {20, height - 5, 0}, {20, height - 4, 8},
                        {3, 3, 15},          {std::nan(""), 15, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(warp_patch(image, c.x, c.y, out, 4, 4, kIdentity), c.outside);
  }
  Patch8x8 patch;
  EXPECT_TRUE(patch.warp_from(image, 4, 15, kIdentity));
  // Eight outside samples exceed warp_from's limit of 3, and column 0, the outside one, is filled
  // with 0.
  EXPECT_FALSE(patch.warp_from(image, 3, 15, kIdentity));
  for (int j = 0; j < 8; ++j) EXPECT_EQ(patch.pixels(0, j), 0);

  // NaN times 0 is NaN, so M01 spoils every sample position, including row j = 4 where it is
  // multiplied by zero.
  const double nan_matrix[4] = {1, std::nan(""), 0, 1};
  EXPECT_EQ(warp_patch(image, 20, 15, out, 4, 4, nan_matrix), 64);
}

TEST(WarpPatch, InterpolatedValuesAreTruncated) {
  // Columns below 10 hold 10 and the rest hold 11; a 1 x 1 output with centre (0, 0) samples
  // exactly at p.
  Image<unsigned char> image(20, 20);
  std::memset(image.data, 10, image.pixel_count());
  for (int y = 0; y < 20; ++y)
    for (int x = 10; x < 20; ++x) image(x, y) = 11;
  unsigned char value;
  const ImageSlice<unsigned char> one(&value, 1, 1);
  // At x = 9.5 the bilinear value is 10.5 and at 9.99 it is 10.99; both truncate to 10, so no
  // rounding is applied.
  EXPECT_EQ(warp_patch(image, 9.5, 10, one, 0, 0, kIdentity), 0);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(warp_patch(image, 9.99, 10, one, 0, 0, kIdentity), 0);
  EXPECT_EQ(value, 10);
}

TEST(WarpPatch, FastPathEqualsCheckedPathOnEveryInstructionSet) {
  Image<unsigned char> image = smooth_image(64, 64);
  // Rotations, shears and scales (the 320-bit descriptor's doubled, mirrored sampling among
  // them), and patch widths with and without a tail after whole vector blocks.
  const double matrices[][4] = {{0.9, -0.4, 0.35, 1.1},
                                {1, 0, 0, 1},
                                {2 * 0.6, 2 * 0.8, 2 * 0.8, -2 * 0.6},
                                {0.5, 0, 0, 0.5}};
  for (const testing::CpuPath& path : testing::available_cpu_paths()) {
    SCOPED_TRACE(path.name);
    for (const auto& m : matrices) {
      SCOPED_TRACE(::testing::Message() << m[0] << " " << m[1] << " " << m[2] << " " << m[3]);
      for (int size : {8, 7}) {
        SCOPED_TRACE(size);
        unsigned char small_storage[64], big_storage[140 * 140];
        const ImageSlice<unsigned char> small(small_storage, size, size),
            big(big_storage, 140, 140);
        // The 140 x 140 patch reaches outside the image, so it takes the checked path; its inner
        // block samples exactly the points of the small patch, which lies inside.
        ASSERT_EQ(warp_patch(image, 30.3, 31.7, small, 4, 4, m, path.features), 0);
        // Even with the identity, the big patch's first column samples x = 30.3 - 70, so outside
        // samples are certain. Big (66 + i, 66 + j) lies at offset (i - 4, j - 4) from the centre
        // 70, the same offset as small (i, j) from centre 4, for size 7 as well.
        ASSERT_GT(warp_patch(image, 30.3, 31.7, big, 70, 70, m, path.features), 0);
        for (int j = 0; j < size; ++j)
          for (int i = 0; i < size; ++i)
            ASSERT_EQ(small(i, j), big(66 + i, 66 + j)) << i << "," << j;
      }
    }
  }
}

// The score from sums taken one pixel at a time in doubles, with the one integer division of
// the definition truncating toward zero.
double brute_force_zmssd(const Patch8x8& patch, const ImageSlice<const unsigned char>& image, int x,
                         int y) {
  // Every sum stays below 64 x 255 x 255 = 4,161,600, so doubles hold them exactly and the only
  // rounding comes from the two truncations.
  double s_i = 0, s_ii = 0, s_it = 0, s_t = 0, s_tt = 0;
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      const double a = image(x - 4 + u, y - 4 + v), t = patch.pixels(u, v);
      s_i += a;
      s_ii += a * a;
      s_it += a * t;
      s_t += t;
      s_tt += t * t;
    }
  // std::trunc, not floor, matches integer division, because S_I (2 S_T - S_I) is negative
  // whenever S_I > 2 S_T.
  const double e_t = s_tt - std::trunc(s_t * s_t / 64);
  return s_ii - 2 * s_it + e_t + std::trunc(s_i * (2 * s_t - s_i) / 64);
}

TEST(Patch8x8, ZmssdEqualsBruteForceSumsOnEveryInstructionSet) {
  // A 23-pixel-wide view inside a wider buffer: the window's edges meet the view's edges and
  // a vector path that read past a window row would change the result.
  Image<unsigned char> buffer(40, 30);
  std::srand(11);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) buffer(x, y) = static_cast<unsigned char>(std::rand() % 256);
  // The view covers buffer columns 5 to 27 and rows 3 to 23; the loops reach x = width - 4 = 19,
  // whose window spans columns 15 to 22, the view's last.
  const ImageSlice<const unsigned char> image = buffer.sub_slice(5, 3, 23, 21);
  // A checkerboard of 0 and 255 pushes every image product to an extreme, 0 or 65025.
  Image<unsigned char> saturated(23, 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 23; ++x) saturated(x, y) = (x + y) % 2 ? 255 : 0;

  struct Case {
    const char* name;
    int fill;  // -1 random, else every template pixel
  };
  // The zeros and full templates are flat, so their zero_mean_ssq is 0 and their twice_sum is 0 or
  // 32640.
  for (const Case& c : {Case{"random", -1}, Case{"zeros", 0}, Case{"full", 255}}) {
    SCOPED_TRACE(c.name);
    Patch8x8 patch;
    for (int i = 0; i < 64; ++i)
      patch.pixels.data[i] = static_cast<unsigned char>(c.fill < 0 ? std::rand() % 256 : c.fill);
    // The pixels were written directly, so the sums and the widened copy that zmssd_at multiplies
    // must be refreshed before scoring.
    patch.update_sums();
    for (const testing::CpuPath& path : testing::available_cpu_paths()) {
      SCOPED_TRACE(path.name);
      for (const ImageSlice<const unsigned char>& im :
           {image, ImageSlice<const unsigned char>(saturated)})
        for (int y = 4; y <= im.height - 4; ++y)
          for (int x = 4; x <= im.width - 4; ++x)
            ASSERT_EQ(patch.zmssd_at(im, x, y, path.features), brute_force_zmssd(patch, im, x, y))
                << x << "," << y;
    }
  }
}

TEST(Patch8x8, ZmssdMatchesTheZeroMeanDefinition) {
  Image<unsigned char> image = smooth_image(50, 50);
  // The noise keeps values at most 114 + 99 = 213, below 255.
  std::srand(3);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x)
      image(x, y) = static_cast<unsigned char>(image(x, y) / 2 + std::rand() % 100);
  Patch8x8 patch;
  ASSERT_TRUE(patch.warp_from(image, 20, 22, kIdentity));
  for (int x : {10, 20, 30})
    for (int y : {10, 22, 40}) {
      // This is the zero-mean SSD from its definition, ssd - (S_I - S_T)^2 / 64. Expanding it
      // gives the header's formula, whose two truncating divisions each lose less than 1, hence
      // the tolerance of 2.
      double si = 0, st = 0, ssd = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const int a = image(x - 4 + u, y - 4 + v), b = patch.pixels(u, v);
          si += a;
          st += b;
          ssd += double(a - b) * (a - b);
        }
      const double exact = ssd - (si - st) * (si - st) / 64;
      EXPECT_NEAR(patch.zmssd_at(image, x, y), exact, 2.0) << x << "," << y;
    }
  // The template's own window, brightened, scores (about) zero.
  Image<unsigned char> brighter(50, 50);
  // Values never exceed 222, so min never clamps and every pixel rises by exactly 9; the zero-mean
  // score removes such a constant offset.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x)
      brighter(x, y) = static_cast<unsigned char>(std::min(255, image(x, y) + 9));
  EXPECT_NEAR(patch.zmssd_at(brighter, 20, 22), 0, 2);
}

TEST(PatchAligner, FindsTheTemplateCentreFromAnIntegerStart) {
  // A template cut at the start itself is found there exactly, after one step; one cut at a
  // sub-pixel offset is found at that offset.
  struct Case {
    double template_x, template_y, tolerance;
  };
  // The sub-pixel cuts lie within 0.4 pixels of the start (30, 25) on each axis; the first case's
  // tolerance of 0 requires an exact result.
  const Case cases[] = {{30, 25, 0}, {30.3, 24.6, 0.1}, {29.8, 25.4, 0.1}};
  Image<unsigned char> image = smooth_image(60, 60);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.template_x << "," << c.template_y);
    Patch8x8 patch;
    ASSERT_TRUE(patch.warp_from(image, c.template_x, c.template_y, kIdentity));
    PatchAligner aligner;
    aligner.set_template(patch);
    const auto p = aligner.align(image, 30, 25);
    EXPECT_NEAR(p.first, c.template_x, c.tolerance);
    EXPECT_NEAR(p.second, c.template_y, c.tolerance);
  }
}

TEST(PatchAligner, FailsWithNaNNearBordersAndWithoutUsableTemplates) {
  const int width = 60, height = 50;
  Image<unsigned char> image = smooth_image(width, height);
  Patch8x8 patch;
  ASSERT_TRUE(patch.warp_from(image, 30, 25, kIdentity));
  PatchAligner aligner;
  // Before set_template there is no template, and align returns NaN.
  EXPECT_TRUE(std::isnan(aligner.align(image, 30, 25).first));  // no template yet
  aligner.set_template(patch);
  struct Case {
    int x, y;
    bool fails;
  };
  // Passing starts span [5, width - 7] by [5, height - 7]. x = 4 or y = 4 is within 5 of the left
  // or top border, and width - 6 or height - 6 is within 7 of the right or bottom one.
  const Case cases[] = {{30, 4, true},          {4, 25, true}, {width - 6, 25, true},
                        {30, height - 6, true}, {5, 5, false}, {width - 7, height - 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    // A start equal to the template converges at once, so only the border decides here.
    Image<unsigned char> copy = smooth_image(width, height);
    // Pasting the template around the start makes the first step already converged.
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u)
        if (c.x - 4 + u >= 0 && c.x - 4 + u < width && c.y - 4 + v >= 0 && c.y - 4 + v < height)
          copy(c.x - 4 + u, c.y - 4 + v) = patch.pixels(u, v);
    const auto p = aligner.align(copy, c.x, c.y);
    EXPECT_EQ(std::isnan(p.first), c.fails);
    EXPECT_EQ(std::isnan(p.second), c.fails);
  }

  // Flat and edge-only templates leave the normal matrix singular.
  Patch8x8 flat, edge;
  // A flat patch has zero gradients everywhere and a vertical edge has none in y, so the normal
  // matrix is singular either way and align returns NaN.
  std::memset(flat.pixels.data, 77, 64);
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) edge.pixels(u, v) = u < 4 ? 20 : 200;
  for (Patch8x8* t : {&flat, &edge}) {
    // update_sums is needed because the pixels were written directly.
    t->update_sums();
    aligner.set_template(*t);
    const auto p = aligner.align(image, 30, 25);
    EXPECT_TRUE(std::isnan(p.first));
    EXPECT_TRUE(std::isnan(p.second));
  }
}

}  // namespace
}  // namespace vision
