#include "sdk/tracking/patch_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace slam {
namespace {

// A smooth image, value f(x - sx, y - sy): shifted copies are exact to rounding.
vision::Image<unsigned char> smooth_image(int width, int height, double sx, double sy) {
  vision::Image<unsigned char> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = x - sx, v = y - sy;
      image(x, y) = static_cast<unsigned char>(128 + 50 * std::sin(u * 0.45) * std::cos(v * 0.38) +
                                               40 * std::sin((u + 2 * v) * 0.21) + 0.5);
    }
  return image;
}

TEST(PatchSearch, UniquenessRatiosAreTakenInFloatingPoint) {
  struct Case {
    int best, second;
    double threshold;
    bool unique;
  } cases[] = {
      {95, 100, 0.9, false},  // 95 / 100 in integers is 0 and would pass
      {95, 100, 0.96, true},
      {100, 100, 1.0, false},  // equal minima far apart are ambiguous even at 1.0
      {0, 0, 1.0, false},
      {10, INT_MAX, 0.9, true},  // no second candidate outside the neighbourhood
      {-3, 40, 0.9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.best << " / " << c.second << " at " << c.threshold);
    EXPECT_EQ(is_unique_match(c.best, c.second, c.threshold), c.unique);
  }
  EXPECT_NEAR(uniqueness_weight(95, 100), 0.05, 1e-12);
  EXPECT_NEAR(uniqueness_weight(10, INT_MAX), 1.0, 1e-8);
}

TEST(PatchSearch, ParabolaOffsetsStayWithinHalfAPixel) {
  struct Case {
    int left, centre, right;
    double offset;
  } cases[] = {
      {200, 100, 200, 0.0},
      {300, 100, 200, 1.0 / 6},               // (300 - 200) / (2 (300 - 200 + 200))
      {100, 100, 100, 0.0},                   // no curvature: the integer position
      {100, 100, 500, -0.5},                  // flat on one side: clamped
      {1000000000, 0, 2000000000, -1.0 / 6},  // integer sums would overflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.left << " " << c.centre << " " << c.right);
    EXPECT_NEAR(parabola_offset(c.left, c.centre, c.right), c.offset, 1e-12);
  }
}

TEST(PatchSearch, TextureOfTheTemplateDecidesWhetherItIsSearched) {
  // Three non-zero pixels a, b, c give E_T = a^2 + b^2 + c^2 - (a + b + c)^2 / 64 (integer
  // division): 999 for (20, 18, 18) and 1000 for (27, 13, 12).
  struct Case {
    int a, b, c, e_t;
  } cases[] = {{20, 18, 18, 999}, {27, 13, 12, 1000}};
  for (const Case& c : cases) {
    vision::Patch8x8 patch;
    std::fill(patch.pixels.data, patch.pixels.data + 64, 0);
    patch.pixels.data[10] = static_cast<unsigned char>(c.a);
    patch.pixels.data[30] = static_cast<unsigned char>(c.b);
    patch.pixels.data[50] = static_cast<unsigned char>(c.c);
    patch.update_sums();
    ASSERT_EQ(patch.zero_mean_ssq, c.e_t);
    EXPECT_EQ(has_search_texture(patch), c.e_t >= 1000);
  }
}

TEST(PatchSearch, ScanFindsTheBestTheSecondAndNeighboursAtTheWindowEdge) {
  const vision::Image<unsigned char> image = smooth_image(80, 60, 0, 0);
  vision::Patch8x8 patch;
  const double identity[4] = {1, 0, 0, 1};
  ASSERT_TRUE(patch.warp_from(image, 30, 25, identity));
  std::vector<int> scores;
  WindowScan scan;
  EXPECT_FALSE(scan_window(patch, image, 31, 30, 20, 30, scores, scan));
  // The true position is the window's left column: its left neighbours lie outside the
  // window and are scored directly.
  ASSERT_TRUE(scan_window(patch, image, 30, 40, 20, 30, scores, scan));
  EXPECT_EQ(scan.bx, 30);
  EXPECT_EQ(scan.by, 25);
  EXPECT_EQ(scan.best, patch.zmssd_at(image, 30, 25));
  EXPECT_EQ(scan.neighbours[3], patch.zmssd_at(image, 29, 25));
  EXPECT_EQ(scan.neighbours[0], patch.zmssd_at(image, 29, 24));
  int second = INT_MAX;
  for (int x = 30; x <= 40; ++x)
    for (int y = 20; y <= 30; ++y)
      if (std::abs(x - 30) > 1 || std::abs(y - 25) > 1)
        second = std::min(second, patch.zmssd_at(image, x, y));
  EXPECT_EQ(scan.second, second);
}

TEST(PatchSearch, SubPixelShiftIsRecoveredOnEveryLevel) {
  // Levels 0 and 1 keep the parabola's position, levels 2 to 4 hand it to the aligner.
  const vision::Image<unsigned char> reference = smooth_image(96, 96, 0, 0);
  vision::Patch8x8 patch;
  const double identity[4] = {1, 0, 0, 1};
  ASSERT_TRUE(patch.warp_from(reference, 48, 48, identity));
  vision::PatchAligner aligner;
  struct Shift {
    double x, y;
  } shifts[] = {{0.3, -0.2}, {-0.4, 0.1}, {0.0, 0.45}};
  for (int level = 0; level <= 4; ++level)
    for (const Shift& s : shifts) {
      SCOPED_TRACE(::testing::Message() << "level " << level << " shift " << s.x << "," << s.y);
      const vision::Image<unsigned char> image = smooth_image(96, 96, s.x, s.y);
      std::vector<int> scores;
      WindowScan scan;
      ASSERT_TRUE(scan_window(patch, image, 40, 56, 40, 56, scores, scan));
      double x, y;
      ASSERT_TRUE(refine_match(scan, level, true, patch, aligner, image, x, y));
      const double tolerance = level < 2 ? 0.2 : 0.15;
      EXPECT_NEAR(x, 48 + s.x, tolerance);
      EXPECT_NEAR(y, 48 + s.y, tolerance);
      // Without the parabola the lower levels keep the integer position.
      ASSERT_TRUE(refine_match(scan, level, false, patch, aligner, image, x, y));
      if (level < 2) {
        EXPECT_EQ(x, scan.bx);
        EXPECT_EQ(y, scan.by);
      }
    }
}

}  // namespace
}  // namespace slam
