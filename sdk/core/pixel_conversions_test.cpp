/*
 * Checks the grey conversions, half-sampling and blur against hand-worked values and against the
 * one-pixel-at-a-time code in the plain namespace. Sources are ExactBuffers of exactly the bytes
 * needed, so a sanitizer can catch a read past the frame; destinations are PaddedViews whose
 * sentinel border reveals a write outside the view's rows. The blur is compared with
 * blur_reference, a direct two-dimensional sum, to within 1e-9.
 */
#include "sdk/core/pixel_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace vision {
namespace {

// A buffer of exactly the bytes asked for, so that AddressSanitizer flags any read or write
// past its end (std::vector may keep spare capacity).
template <class T>
struct ExactBuffer {
  // Each element is a seeded mt19937 draw cut down to T, so a given seed gives the same frame on
  // every run.
  explicit ExactBuffer(std::size_t n, std::uint32_t seed = 1) : data(new T[n]), size(n) {
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<T>(rng());
  }
  std::unique_ptr<T[]> data;
  std::size_t size;
};

// Filler for the bytes around a view; any other value there means a stray write.
constexpr unsigned char kSentinel = 0xA5;

// A w x h view placed at (1, 1) inside a sentinel-filled image with room on every side.
struct PaddedView {
  // outer is 19 bytes wider and 2 rows higher, with the view at (1, 1): one sentinel row above and
  // below, one column on the left and 18 on the right, so a 16-byte store starting at a row's last
  // pixel still lands on sentinels of that row.
  PaddedView(int w, int h) : outer(w + 19, h + 2) {
    for (std::size_t i = 0; i < outer.pixel_count(); ++i) outer.data[i] = kSentinel;
    view = outer.sub_slice(1, 1, w, h);
  }
  // Every byte outside the view still holds the sentinel.
  bool outside_untouched() const {
    for (int y = 0; y < outer.height; ++y) {
      for (int x = 0; x < outer.width; ++x) {
        // Inside means x in 1 to width and y in 1 to height, matching the (1, 1) placement.
        const bool inside = x >= 1 && x <= view.width && y >= 1 && y <= view.height;
        if (!inside && outer(x, y) != kSentinel) return false;
      }
    }
    return true;
  }
  Image<unsigned char> outer;
  ImageSlice<unsigned char> view;
};

TEST(HalfSample, AveragesEach2x2BlockWithTruncation) {
  // 5 x 5 gives 2 x 2; the last column and row are not used.
  const unsigned char pixels[25] = {1,  2,  10,  20,  99,  //
                                    2,  2,  30,  41,  99,  //
                                    0,  0,  255, 255, 99,  //
                                    3,  0,  255, 254, 99,  //
                                    99, 99, 99,  99,  99};
  ImageSlice<const unsigned char> src(pixels, 5, 5);
  Image<unsigned char> dst(2, 2);
  half_sample(src, dst);
  EXPECT_EQ(dst(0, 0), 1);    // (1 + 2 + 2 + 2) >> 2, not rounded up
  EXPECT_EQ(dst(1, 0), 25);   // 101 >> 2
  EXPECT_EQ(dst(0, 1), 0);    // 3 >> 2
  EXPECT_EQ(dst(1, 1), 254);  // 1019 >> 2
}

TEST(HalfSample, LeavesDestinationAloneForSourcesThinnerThanTwo) {
  const unsigned char pixels[6] = {9, 9, 9, 9, 9, 9};
  for (auto [w, h] : {std::pair{1, 6}, std::pair{6, 1}}) {
    Image<unsigned char> dst(3, 3);
    for (int i = 0; i < 9; ++i) dst.data[i] = 7;
    // A width or height of 1 makes half_sample_rows return 0 before the size check, so the larger
    // 3 x 3 destination neither throws nor changes.
    half_sample(ImageSlice<const unsigned char>(pixels, w, h), dst);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(dst.data[i], 7);
  }
}

TEST(HalfSample, RejectsDestinationLargerThanHalfTheSource) {
  Image<unsigned char> src(8, 8), dst(5, 4);
  // A width of 5 exceeds 8 / 2.
  EXPECT_THROW(half_sample(src, dst), std::invalid_argument);
}

// Sources of exactly width x height bytes (a caller's frame used in place) and padded
// destinations inside a larger image: the vector path matches the plain one, reads nothing
// past the frame and writes nothing outside the destination's rows.
TEST(HalfSample, StaysInsideRowsOfCallerViewsAndMatchesPlainCode) {
  // Widths from 2 to 100 give outputs from 1 to 50 wide, crossing the 16-output block size, exact
  // multiples of it and the overlapping last block; heights 3 and 7 leave an unused last row.
  for (int w = 2; w <= 100; ++w) {
    for (int h : {2, 3, 7}) {
      ExactBuffer<unsigned char> frame(static_cast<std::size_t>(w) * h, w * 7 + h);
      ImageSlice<const unsigned char> src(frame.data.get(), w, h);
      PaddedView fast(w / 2, h / 2), reference(w / 2, h / 2);
      half_sample(src, fast.view);
      plain::half_sample(src, reference.view);
      ASSERT_TRUE(fast.outside_untouched()) << w << "x" << h;
      for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
          ASSERT_EQ(fast.view(x, y), reference.view(x, y)) << w << "x" << h << " at " << x;
          const int sum = src(2 * x, 2 * y) + src(2 * x + 1, 2 * y) + src(2 * x, 2 * y + 1) +
                          src(2 * x + 1, 2 * y + 1);
          // For non-negative sums, dividing by 4 equals shifting right by 2.
          ASSERT_EQ(reference.view(x, y), sum / 4);
        }
      }
    }
  }
}

TEST(HalfSample, ReadsSourceRowsThroughTheirStride) {
  Image<unsigned char> big(40, 6);
  for (std::size_t i = 0; i < big.pixel_count(); ++i) big.data[i] = static_cast<unsigned char>(i);
  // The view is 34 wide but its rows are 40 bytes apart, so reading it as packed would give
  // different values; bytes wrap at 256 so neighbours stay distinct.
  ImageSlice<const unsigned char> src = big.sub_slice(3, 1, 34, 4);
  Image<unsigned char> dst(17, 2);
  half_sample(src, dst);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 17; ++x) {
      EXPECT_EQ(dst(x, y), (src(2 * x, 2 * y) + src(2 * x + 1, 2 * y) + src(2 * x, 2 * y + 1) +
                            src(2 * x + 1, 2 * y + 1)) >>
                               2);
    }
  }
}

TEST(Rgb565ToGray, WidensEachFieldByRepeatingItsHighBits) {
  const struct {
    std::uint16_t pixel;
    int grey;
  } cases[] = {{0xFFFF, 255},
               {0xF800, 85},
               {0x07E0, 85},
               {0x001F, 85},
               {0x0000, 0},
               // r 16 -> 132, g 32 -> 130, b 1 -> 8: 270 / 3
               {0x8401, 90}};
  for (const auto& c : cases) {
    std::uint16_t frame[1] = {c.pixel};
    Image<unsigned char> dst(1, 1);
    rgb565_to_gray(frame, dst);
    EXPECT_EQ(dst(0, 0), c.grey) << std::hex << c.pixel;
  }
}

TEST(Rgb565ToGray, VectorPathMatchesPlainCodeOnEveryValue) {
  std::vector<std::uint16_t> all(65536);
  for (int v = 0; v < 65536; ++v) all[v] = static_cast<std::uint16_t>(v);
  // All 65536 values in one packed 256 x 256 image form a single run, so the vector loop covers
  // every value and the tail is empty.
  Image<unsigned char> fast(256, 256), reference(256, 256);
  rgb565_to_gray(all.data(), fast);
  plain::rgb565_to_gray(all.data(), reference);
  for (int v = 0; v < 65536; ++v) ASSERT_EQ(fast.data[v], reference.data[v]) << v;
}

TEST(Rgb565ToGray, PaddedDestinationIsWrittenOnlyInsideItsRows) {
  // Widths below one vector block, exactly one, one plus a tail, and two blocks plus 8; a padded
  // view is converted one row at a time.
  for (int w : {1, 15, 16, 17, 40}) {
    ExactBuffer<std::uint16_t> frame(static_cast<std::size_t>(w) * 3, w);
    PaddedView fast(w, 3);
    Image<unsigned char> reference(w, 3);
    rgb565_to_gray(frame.data.get(), fast.view);
    plain::rgb565_to_gray(frame.data.get(), reference);
    EXPECT_TRUE(fast.outside_untouched()) << w;
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < w; ++x) ASSERT_EQ(fast.view(x, y), reference(x, y)) << w;
    }
  }
}

TEST(BgraToGray, WholeBlocksOfEightApproximateTheMeanAndTheRestIsExact) {
  // 3 x 3 white pixels, alpha varying: one block of 8, then one exact pixel.
  std::vector<unsigned char> frame(9 * 4, 255);
  for (int i = 0; i < 9; ++i) frame[4 * i + 3] = static_cast<unsigned char>(i * 31);
  for (bool vector_path : {true, false}) {
    Image<unsigned char> dst(3, 3);
    (vector_path ? bgra_to_gray : plain::bgra_to_gray)(frame.data(), dst);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dst.data[i], 254) << i;
    EXPECT_EQ(dst.data[8], 255);
  }
}

TEST(BgraToGray, VectorPathMatchesPlainCodeAndStaysWithinOneLevelOfTheMean) {
  // 640 x 480 is many vector blocks; 13 x 7 = 91 pixels is 5 vector blocks to 80, one plain block
  // of 8 to 88 and 3 exact; 16 x 1 is one vector block; 5 x 3 = 15 is all exact.
  for (auto [w, h] : {std::pair{640, 480}, std::pair{13, 7}, std::pair{16, 1}, std::pair{5, 3}}) {
    ExactBuffer<unsigned char> frame(static_cast<std::size_t>(w) * h * 4, w + h);
    Image<unsigned char> fast(w, h), reference(w, h);
    bgra_to_gray(frame.data.get(), fast);
    plain::bgra_to_gray(frame.data.get(), reference);
    for (std::size_t i = 0; i < fast.pixel_count(); ++i) {
      ASSERT_EQ(fast.data[i], reference.data[i]) << w << "x" << h << " at " << i;
      const unsigned char* p = frame.data.get() + 4 * i;
      const int mean = (p[0] + p[1] + p[2]) / 3;
      // (B + G + R) * 85 >> 8 never exceeds the exact mean and falls at most one level below it.
      ASSERT_LE(fast.data[i], mean);
      ASSERT_GE(fast.data[i], mean - 1);
    }
  }
}

TEST(BgraToGray, PaddedDestinationIsConvertedRowByRow) {
  const int w = 19, h = 4;
  ExactBuffer<unsigned char> frame(w * h * 4, 3);
  PaddedView fast(w, h), reference(w, h);
  bgra_to_gray(frame.data.get(), fast.view);
  plain::bgra_to_gray(frame.data.get(), reference.view);
  EXPECT_TRUE(fast.outside_untouched());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(fast.view(x, y), reference.view(x, y));
      // Pixels 16..18 of each row are the row's exact tail.
      const unsigned char* p = frame.data.get() + 4 * (y * w + x);
      if (x >= 16) {
        ASSERT_EQ(fast.view(x, y), (p[0] + p[1] + p[2]) / 3);
      }
    }
  }
}

TEST(CopyGray, CopiesPackedAndPaddedDestinations) {
  const int w = 7, h = 3;
  // A 7-wide padded view is copied row by row; the packed image takes the single-memcpy path.
  ExactBuffer<unsigned char> frame(w * h, 5);
  Image<unsigned char> packed(w, h);
  copy_gray(frame.data.get(), packed);
  PaddedView padded(w, h);
  copy_gray(frame.data.get(), padded.view);
  EXPECT_TRUE(padded.outside_untouched());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(packed(x, y), frame.data[y * w + x]);
      EXPECT_EQ(padded.view(x, y), frame.data[y * w + x]);
    }
  }
}

// Straight 2-D sum over the mirrored neighbourhood, with its own kernel.
std::vector<double> blur_reference(const ImageSlice<const unsigned char>& src, double sigma) {
  // Taps are worked out in int the same way, 2 ceil(2 sigma) + 1 clamped to an odd value below
  // width and height; the kernel is left unnormalised and the sum is divided by total squared at
  // the end.
  int n = 2 * static_cast<int>(std::ceil(2 * sigma)) + 1;
  if (n >= src.width) n = (src.width - 1) | 1;
  if (n >= src.height) n = (src.height - 1) | 1;
  const int h = n / 2;
  std::vector<double> k(n);
  double total = 0;
  for (int i = 0; i < n; ++i) total += k[i] = std::exp(-(i - h) * (i - h) / (2 * sigma * sigma));
  // Mirrors about the edge pixel: j = -1 reads 1 and j = size reads size - 2.
  auto m = [](int j, int size) { return j < 0 ? -j : j >= size ? 2 * size - 2 - j : j; };
  std::vector<double> out(src.pixel_count());
  for (int y = 0; y < src.height; ++y) {
    for (int x = 0; x < src.width; ++x) {
      double s = 0;
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
          // A direct sum of n * n weighted pixels, independent of the separable row-then-column
          // order.
          s += k[i] * k[j] * src(m(x + i - h, src.width), m(y + j - h, src.height));
        }
      }
      out[y * src.width + x] = s / (total * total);
    }
  }
  return out;
}

TEST(GaussianBlur, MatchesTwoDimensionalSumWithMirroredBorders) {
  const struct {
    int w, h;
    double sigma;
  } cases[] = {{12, 9, 1.0}, {4, 9, 2.0}, {9, 4, 2.0}, {5, 5, 0.5}, {1, 6, 1.5}, {3, 1, 0.7}};
  for (const auto& c : cases) {
    ExactBuffer<unsigned char> pixels(static_cast<std::size_t>(c.w) * c.h, c.w * c.h);
    ImageSlice<const unsigned char> src(pixels.data.get(), c.w, c.h);
    std::vector<double> out(src.pixel_count());
    gaussian_blur(src, out.data(), c.sigma);
    const std::vector<double> expected = blur_reference(src, c.sigma);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_NEAR(out[i], expected[i], 1e-9) << c.w << "x" << c.h << " at " << i;
    }
  }
}

TEST(GaussianBlur, KernelLengthFollowsSigmaAndShrinksToTheImage) {
  const struct {
    int w;
    double sigma;
    int taps;
  } cases[] = {{21, 0.5, 3}, {21, 1.0, 5}, {21, 1.01, 7}, {4, 2.0, 3}, {6, 5.0, 5}};
  for (const auto& c : cases) {
    // One bright pixel in the middle row: the blurred row is non-zero over the kernel's span.
    Image<unsigned char> src(c.w, 21);
    src(c.w / 2, 10) = 255;
    std::vector<double> out(src.pixel_count());
    gaussian_blur(src, out.data(), c.sigma);
    int span = 0;
    for (int x = 0; x < c.w; ++x) span += out[10 * c.w + x] > 0;
    EXPECT_EQ(span, c.taps) << c.w << " " << c.sigma;
  }
}

TEST(GaussianBlur, ConstantImageStaysConstantToTheBorders) {
  Image<unsigned char> src(17, 11);
  for (std::size_t i = 0; i < src.pixel_count(); ++i) src.data[i] = 200;
  std::vector<double> out(src.pixel_count());
  gaussian_blur(src, out.data(), 2.5);
  // A normalised kernel with mirrored borders keeps a constant image constant, edges included.
  for (double v : out) ASSERT_NEAR(v, 200.0, 1e-9);
}

TEST(GaussianBlur, ReadsSourceRowsThroughTheirStride) {
  Image<unsigned char> big(30, 12);
  for (std::size_t i = 0; i < big.pixel_count(); ++i)
    big.data[i] = static_cast<unsigned char>(i * 37);
  ImageSlice<const unsigned char> view = big.sub_slice(4, 2, 11, 8);
  Image<unsigned char> packed(11, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 11; ++x) packed(x, y) = view(x, y);
  }
  std::vector<double> from_view(88), from_packed(88);
  gaussian_blur(view, from_view.data(), 1.2);
  gaussian_blur(packed, from_packed.data(), 1.2);
  // The same arithmetic in the same order on the same values, so the two results must match
  // exactly, not just within a tolerance.
  EXPECT_EQ(from_view, from_packed);
}

TEST(GaussianBlur, RejectsSigmaThatIsNotPositiveAndFinite) {
  Image<unsigned char> src(4, 4);
  double out[16];
  // 0 and -1 fail sigma > 0, NaN fails that comparison too, and HUGE_VAL is infinite.
  for (double sigma : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    EXPECT_THROW(gaussian_blur(src, out, sigma), std::invalid_argument) << sigma;
  }
}

}  // namespace
}  // namespace vision
