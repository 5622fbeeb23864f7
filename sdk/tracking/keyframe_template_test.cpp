/*
 * Checks that a 3 x 3 view into a 5-wide image is copied without its stride padding, and that an
 * empty view gives an empty 0-width template.
 */
#include "sdk/tracking/keyframe_template.h"

#include <gtest/gtest.h>

namespace slam {
namespace {

TEST(KeyFrameTemplateTest, CopiesTheImageRowsOfAStridedView) {
  vision::Image<unsigned char> image(5, 3);
  for (int y = 0; y < 3; ++y) {
    // Each value 10 y + x encodes its position, so the copied bytes show which pixels were taken.
    for (int x = 0; x < 5; ++x) image.data[y * 5 + x] = static_cast<unsigned char>(10 * y + x);
  }
  // Starting one pixel in with stride 5, the rows begin at values 1, 11 and 21.
  const vision::ImageSlice<const unsigned char> inner(image.data + 1, 3, 3, 5);
  const KeyFrameTemplate t(inner, 2.8284);
  EXPECT_EQ(t.width(), 3);
  EXPECT_EQ(t.height(), 3);
  EXPECT_EQ(t.pixels(), (std::vector<unsigned char>{1, 2, 3, 11, 12, 13, 21, 22, 23}));
  EXPECT_EQ(t.memory_size(), 9u);

  const KeyFrameTemplate empty(vision::ImageSlice<const unsigned char>(), 1.0);
  EXPECT_EQ(empty.width(), 0);
  EXPECT_TRUE(empty.pixels().empty());
}

}  // namespace
}  // namespace slam
