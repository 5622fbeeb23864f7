#include "sdk/vision/simple_corner_tracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "sdk/vision/testing/noise_texture.h"

namespace slam {
namespace {

constexpr int kWidth = 160, kHeight = 120;

std::vector<unsigned char> noise_image(std::uint32_t seed) {
  std::vector<unsigned char> pixels(kWidth * kHeight);
  vision::testing::fill_noise_texture(
      vision::ImageSlice<unsigned char>(pixels.data(), kWidth, kHeight), 3, seed);
  return pixels;
}

// pixels moved by (dx, dy); uncovered pixels from another texture.
std::vector<unsigned char> shifted(const std::vector<unsigned char>& image, int dx, int dy) {
  std::vector<unsigned char> out = noise_image(99);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int sx = x - dx, sy = y - dy;
      if (sx >= 0 && sy >= 0 && sx < kWidth && sy < kHeight)
        out[y * kWidth + x] = image[sy * kWidth + sx];
    }
  return out;
}

std::shared_ptr<SIFT::Pyramid> pyramid_of(const std::vector<unsigned char>& pixels) {
  auto p = std::make_shared<SIFT::Pyramid>();
  p->set_image(vision::ImageSlice<const unsigned char>(pixels.data(), kWidth, kHeight));
  return p;
}

SIFT::DetectedCorner corner_at(float x, float y, int level = 0) {
  SIFT::DetectedCorner c;
  c.x = x;
  c.y = y;
  c.level = level;
  return c;
}

TEST(SimpleCornerTracker, FollowsAThreePixelShiftExactlyAndDropsAnEightPixelOne) {
  const auto reference = noise_image(5);
  struct Case {
    int dx, dy;
    bool kept;
  } cases[] = {{3, -2, true}, {-7, 7, true}, {8, 0, false}, {0, -8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy);
    SimpleCornerTracker tracker;
    tracker.reset(pyramid_of(reference));
    ASSERT_TRUE(tracker.add_corner(corner_at(80.4f, 60.7f)));
    tracker.track(*pyramid_of(shifted(reference, c.dx, c.dy)));
    ASSERT_EQ(tracker.tracks().size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_FLOAT_EQ(tracker.tracks()[0].current.x, 80.4f + c.dx);
      EXPECT_FLOAT_EQ(tracker.tracks()[0].current.y, 60.7f + c.dy);
      EXPECT_FLOAT_EQ(tracker.tracks()[0].reference.x, 80.4f);
    }
  }
}

TEST(SimpleCornerTracker, ReferenceSurvivesTheFramePyramidBeingRefilled) {
  // The caller may refill one pyramid object every frame: the backward check must still
  // compare with the image the corners came from, exactly as with a new pyramid per frame.
  const auto reference = noise_image(5);
  const std::vector<std::vector<unsigned char>> frames = {
      shifted(reference, 4, 3), noise_image(6), shifted(reference, -5, 2), noise_image(12)};
  auto refilled = pyramid_of(reference);
  SimpleCornerTracker reused, separate;
  reused.reset(refilled);
  separate.reset(pyramid_of(reference));
  for (int y = 20; y <= 100; y += 16)
    for (int x = 20; x <= 140; x += 16) {
      ASSERT_TRUE(reused.add_corner(corner_at(float(x), float(y))));
      ASSERT_TRUE(separate.add_corner(corner_at(float(x), float(y))));
    }
  for (const auto& f : frames) {
    refilled->set_image(vision::ImageSlice<const unsigned char>(f.data(), kWidth, kHeight));
    reused.track(*refilled);
    separate.track(*pyramid_of(f));
    ASSERT_EQ(reused.tracks().size(), separate.tracks().size());
    for (std::size_t i = 0; i < reused.tracks().size(); ++i) {
      EXPECT_EQ(reused.tracks()[i].current.x, separate.tracks()[i].current.x);
      EXPECT_EQ(reused.tracks()[i].current.y, separate.tracks()[i].current.y);
    }
  }
  // The unrelated frames dropped what they did not show.
  EXPECT_LT(reused.tracks().size(), 48u);
}

TEST(SimpleCornerTracker, PeriodicReferenceFailsTheBackwardCheck) {
  // A checkerboard reference: the frame holds one copy of its block, so the forward match is
  // unique, but searched back the block fits every second position and the first one wins.
  std::vector<unsigned char> reference(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) reference[y * kWidth + x] = (x + y) % 2 ? 200 : 40;
  std::vector<unsigned char> frame = noise_image(7);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      frame[(56 + 2 + y) * kWidth + 76 + 3 + x] = reference[(56 + y) * kWidth + 76 + x];
  SimpleCornerTracker tracker;
  tracker.reset(pyramid_of(reference));
  ASSERT_TRUE(tracker.add_corner(corner_at(80, 60)));
  tracker.track(*pyramid_of(frame));
  EXPECT_TRUE(tracker.tracks().empty());
}

TEST(SimpleCornerTracker, BorderCornersAreRefusedOrDroppedWithoutReadingOutside) {
  const auto reference = noise_image(5);
  SimpleCornerTracker tracker;
  EXPECT_FALSE(tracker.add_corner(corner_at(50, 50)));  // no reference yet
  tracker.reset(pyramid_of(reference));
  for (const SIFT::DetectedCorner& c :
       {corner_at(2, 50), corner_at(50, 3.9f), corner_at(kWidth - 3, 50),
        corner_at(50, kHeight - 1), corner_at(-1, -1), corner_at(30, 20, 4)})
    EXPECT_FALSE(tracker.add_corner(c)) << c.x << "," << c.y << " level " << c.level;
  EXPECT_TRUE(tracker.add_corner(corner_at(4, 4)));
  EXPECT_TRUE(tracker.add_corner(corner_at(kWidth - 4, kHeight - 4)));
  // Moving off the image: no valid window is left near the corner, so it is dropped.
  tracker.track(*pyramid_of(shifted(reference, 6, 6)));
  for (const auto& t : tracker.tracks()) EXPECT_NE(t.reference.x, kWidth - 4);
}

TEST(SimpleCornerTracker, SeedsSpreadCornersAwayFromMapPoints) {
  const auto image = noise_image(8);
  auto pyramid = pyramid_of(image);
  SimpleCornerTracker tracker;
  const std::vector<std::pair<double, double>> occupied = {{80, 60}};
  tracker.seed(pyramid, occupied, 20, 1500);
  ASSERT_GT(tracker.tracks().size(), 5u);
  ASSERT_LE(tracker.tracks().size(), 20u);
  std::vector<std::pair<int, int>> placed;
  for (const auto& t : tracker.tracks()) {
    const double s = std::ldexp(1.0, t.reference.level);
    const int x = int(t.reference.x * s + (s - 1) / 2), y = int(t.reference.y * s + (s - 1) / 2);
    // Outside the 8-pixel cells within 16 pixels of the map point: cells 8..12 x 5..9.
    EXPECT_FALSE(x / 8 >= 8 && x / 8 <= 12 && y / 8 >= 5 && y / 8 <= 9) << x << "," << y;
    for (const auto& p : placed)
      EXPECT_TRUE(std::abs(p.first - x) > 7 || std::abs(p.second - y) > 7) << x << "," << y;
    placed.push_back({x, y});
  }
  // The same frame again: every corner stays where it was.
  tracker.track(*pyramid);
  EXPECT_EQ(tracker.tracks().size(), placed.size());
}

}  // namespace
}  // namespace slam
