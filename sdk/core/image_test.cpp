/*
 * Checks that Image owns packed, zero-filled buffers with 31 spare bytes for byte pixels, and that
 * empty sizes get no buffer. It also checks that bad sizes throw and that moves hand over the
 * pointer. ImageSlice views must share pixels and stride with their parent.
 */
#include "sdk/core/image.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace vision {
namespace {

TEST(Image, ByteImageOwnsThirtyOneSpareBytesBehindItsLastPixel) {
  Image<unsigned char> image(5, 3);
  EXPECT_EQ(image.stride, 5);
  // Under AddressSanitizer a buffer without the spare bytes fails here.
  for (int i = 0; i < 5 * 3 + 31; ++i) EXPECT_EQ(image.data[i], 0) << i;
  // Index 45 is the last spare byte behind a 5 x 3 image.
  image.data[5 * 3 + 30] = 7;
}

TEST(Image, EmptySizeHasNoBuffer) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{4, 0}, std::pair{0, 4}}) {
    Image<unsigned char> image(w, h);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_TRUE(image.empty());
  }
}

TEST(Image, RefusesNegativeAndOverflowingSizes) {
  EXPECT_THROW(Image<unsigned char>(-1, 4), std::invalid_argument);
  // 2^32 doubles exceed max_pixels, which is INT_MAX / 8, about 268 million.
  EXPECT_THROW(Image<double>(1 << 16, 1 << 16), std::length_error);
}

TEST(Image, ResizeKeepsTheBufferWhenThePixelCountIsUnchanged) {
  Image<unsigned char> image(4, 6);
  unsigned char* before = image.data;
  image.data[23] = 9;
  // 4 x 6 and 6 x 4 both hold 24 pixels, so the buffer and pixel 23 survive.
  image.resize(6, 4);
  EXPECT_EQ(image.data, before);
  EXPECT_EQ(image.width, 6);
  EXPECT_EQ(image.stride, 6);
  EXPECT_EQ(image.data[23], 9);
  image.resize(7, 4);
  // 7 x 4 is 28 pixels, so a fresh zeroed buffer replaces the old one.
  EXPECT_EQ(image(6, 3), 0);
}

TEST(Image, MoveHandsOverTheBuffer) {
  Image<unsigned int> a(3, 2);
  unsigned int* pixels = a.data;
  Image<unsigned int> b(std::move(a));
  EXPECT_EQ(b.data, pixels);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.width, 0);
  a = std::move(b);
  EXPECT_EQ(a.data, pixels);
  EXPECT_EQ(a.width, 3);
}

TEST(ImageSlice, SubSliceSharesPixelsAndStride) {
  Image<unsigned char> image(6, 5);
  ImageSlice<unsigned char> view = image.sub_slice(2, 1, 3, 4);
  EXPECT_EQ(view.stride, 6);
  EXPECT_FALSE(view.packed());
  view(2, 3) = 42;
  // The view starts at (2, 1), so view (2, 3) is image (4, 4).
  EXPECT_EQ(image(4, 4), 42);
  ImageSlice<const unsigned char> read_only = view;
  EXPECT_EQ(read_only(2, 3), 42);
}

TEST(ImageSlice, RejectsRectanglesOutsideTheImageAndStridesBelowTheWidth) {
  Image<unsigned char> image(6, 5);
  EXPECT_THROW(image.sub_slice(4, 0, 3, 1), std::out_of_range);
  EXPECT_THROW(image.sub_slice(0, 5, 1, 1), std::out_of_range);
  EXPECT_THROW(image.sub_slice(-1, 0, 1, 1), std::out_of_range);
  // An empty rectangle at the far corner passes, since 6 > 6 - 0 is false.
  EXPECT_NO_THROW(image.sub_slice(6, 5, 0, 0));
  // A stride of 5 is below the width of 6.
  EXPECT_THROW(ImageSlice<unsigned char>(image.data, 6, 5, 5), std::invalid_argument);
}

}  // namespace
}  // namespace vision
