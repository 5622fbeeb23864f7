/*
 * Tests the 32-byte oriented descriptor against its stated contract: the 21-pixel border rule on
 * truncated positions, all-zero bits on a uniform disc, lazy once-per-pyramid smoothing, the
 * two-pixel shift of smoothed levels, a reference built from the definition, agreement of every
 * instruction-set path with portable code, and tolerance to a quarter turn. Images come from the
 * noise-texture helper and are wrapped in pyramids by pyramid_of; corner() builds the detections
 * that compute() consumes.
 */
#include "sdk/vision/orb_descriptor.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <cstring>
#include <vector>

#include "sdk/vision/testing/cpu_paths.h"
#include "sdk/vision/testing/noise_texture.h"

namespace vision {
namespace {

using SURF::Computer;

// Each test's levels come from set_image on a fresh pyramid.
std::shared_ptr<SIFT::Pyramid> pyramid_of(const ImageSlice<unsigned char>& image) {
  auto p = std::make_shared<SIFT::Pyramid>();
  p->set_image(image);
  return p;
}

// Every pixel holds value, so every orientation disc on this image has zero moments.
std::shared_ptr<SIFT::Pyramid> uniform_pyramid(int width, int height, unsigned char value) {
  Image<unsigned char> image(width, height);
  std::memset(image.data, value, image.pixel_count());
  return pyramid_of(image);
}

SIFT::DetectedCorner corner(float x, float y, int level = 0) {
  SIFT::DetectedCorner c;
  c.x = x;
  c.y = y;
  c.level = level;
  return c;
}

// Differing bits between two descriptors, 0 to 256, counted byte by byte after XOR.
int hamming(const unsigned char* a, const unsigned char* b) {
  int d = 0;
  for (int i = 0; i < 32; ++i) d += static_cast<int>(std::bitset<8>(a[i] ^ b[i]).count());
  return d;
}

// Row v of the disc spans u = -w..w, with w the entry for |v|; e.g. row 15 covers only u = -3..3.
TEST(OrbDescriptor, DiscHalfWidthsAreTheSymmetricRadius15Disc) {
  const int expected[16] = {15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3};
  EXPECT_EQ(
      std::vector<int>(Computer<32>::disc_half_widths(), Computer<32>::disc_half_widths() + 16),
      std::vector<int>(expected, expected + 16));
}

TEST(OrbDescriptor, BorderRuleUsesTruncatedPositions) {
  Image<unsigned char> image(100, 100);
  testing::fill_noise_texture(image, 5, 1);
  Computer<32> orb(pyramid_of(image));
  struct Case {
    float x, y;
    bool accepted;
  };
  // On a 100-pixel side a corner passes when its truncated coordinate c satisfies 21 <= c <= 100 -
  // 22: 20.9 truncates to 20 and fails, 78.9 truncates to 78 and passes, and 79.0 fails. NaN and
  // ±1e30 must be rejected as well.
  const Case cases[] = {{20.9f, 50, false}, {21.0f, 50, true},          {78.9f, 50, true},
                        {79.0f, 50, false}, {50, 20.9f, false},         {50, 78.9f, true},
                        {50, 79.0f, false}, {std::nanf(""), 50, false}, {1e30f, 50, false},
                        {-1e30f, 50, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    unsigned char out[32];
    // Pre-filled so that a rejected call can be shown to leave every byte as it was.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(orb.compute(corner(c.x, c.y), out), c.accepted);
    if (!c.accepted) {
      for (unsigned char b : out) ASSERT_EQ(b, 0xAB);
    }
  }
  unsigned char out[32];
  // Level 5 of a 100 x 100 image is too small for the 21-pixel border; a default-constructed
  // Computer has no pyramid and rejects too.
  EXPECT_FALSE(orb.compute(corner(50, 50, 5), out));
  EXPECT_FALSE(Computer<32>().compute(corner(50, 50), out));
}

TEST(OrbDescriptor, UniformDiscHasAllBitsZero) {
  Computer<32> orb(uniform_pyramid(64, 64, 170));
  unsigned char out[32];
  // Starts at 0xFF, so the check proves that compute() cleared every bit.
  std::memset(out, 0xFF, sizeof out);
  ASSERT_TRUE(orb.compute(corner(32, 32), out));
  for (unsigned char b : out) EXPECT_EQ(b, 0);
}

TEST(OrbDescriptor, LevelsAreSmoothedOncePerPyramid) {
  Image<unsigned char> image(80, 80);
  testing::fill_noise_texture(image, 4, 2);
  auto pyramid = pyramid_of(image);
  Computer<32> orb(pyramid);
  // Nothing is smoothed at construction; the first compute() on level 0 smooths that level alone.
  EXPECT_FALSE(orb.is_smoothed(0));
  unsigned char first[32], second[32], third[32];
  ASSERT_TRUE(orb.compute(corner(40, 40), first));
  EXPECT_TRUE(orb.is_smoothed(0));
  EXPECT_FALSE(orb.is_smoothed(1));

  // A changed level is not seen until the pyramid is set again: the smoothing is kept.
  std::memset(pyramid->levels[0].view.data, 90, pyramid->levels[0].view.pixel_count());
  ASSERT_TRUE(orb.compute(corner(40, 40), second));
  // The descriptor still comes from the kept smoothing of the noise, not from the new all-90
  // pixels.
  EXPECT_EQ(std::memcmp(first, second, 32), 0);
  orb.set_pyramid(pyramid);
  EXPECT_FALSE(orb.is_smoothed(0));
  ASSERT_TRUE(orb.compute(corner(40, 40), third));
  // After set_pyramid the all-90 level is smoothed afresh; its disc is uniform, so every bit is 0.
  for (unsigned char b : third) EXPECT_EQ(b, 0);
}

TEST(OrbDescriptor, SmallLevelsSmoothToTheirInnerPixelsAndRejectEveryCorner) {
  Image<unsigned char> image(320, 320);
  testing::fill_noise_texture(image, 6, 3);
  Computer<32> orb(pyramid_of(image));
  const ImageSlice<unsigned char>& s = orb.smoothed_level(4);  // level 4 is 20 x 20
  // The two-pixel shift costs two pixels on each side: 20 - 4 = 16.
  EXPECT_EQ(s.width, 16);
  EXPECT_EQ(s.height, 16);
  unsigned char out[32];
  // A 20-pixel level has no c with 21 <= c <= 20 - 22, so every half-pixel position fails.
  for (float x = 0; x < 20; x += 0.5f)
    for (float y = 0; y < 20; y += 0.5f) ASSERT_FALSE(orb.compute(corner(x, y, 4), out));
}

// The descriptor written out from its definition, on the smoothed level.
void reference_descriptor(const ImageSlice<unsigned char>& s, float x, float y,
                          unsigned char out[32]) {
  const int umax[16] = {15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3};
  // Smoothed pixel (u, v) is level pixel (u + 2, v + 2), so the truncated corner sits at (int(x -
  // 2), int(y - 2)) there.
  const int cx = static_cast<int>(x - 2), cy = static_cast<int>(y - 2);
  // Intensity moments over the disc: m10 weighted by horizontal offset, m01 by vertical offset.
  long m10 = 0, m01 = 0;
  for (int v = -15; v <= 15; ++v)
    for (int u = -umax[std::abs(v)]; u <= umax[std::abs(v)]; ++u) {
      m10 += u * s(cx + u, cy + v);
      m01 += v * s(cx + u, cy + v);
    }
  const double norm = std::sqrt(double(m10 * m10 + m01 * m01));
  // Cosine and sine of the orientation angle, from the normalised moment vector.
  const float c = static_cast<float>(m10 / norm), sn = static_cast<float>(m01 / norm);
  const float px = x - 2, py = y - 2;
  std::memset(out, 0, 32);
  for (int n = 0; n < 256; ++n) {
    const signed char* t = Computer<32>::test_pattern()[n];
    // Each test point is rotated about the subpixel corner and rounded by adding 0.5 and
    // truncating.
    const int a = s(static_cast<int>(px + 0.5f + c * t[0] - sn * t[1]),
                    static_cast<int>(py + 0.5f + sn * t[0] + c * t[1]));
    const int b = s(static_cast<int>(px + 0.5f + c * t[2] - sn * t[3]),
                    static_cast<int>(py + 0.5f + sn * t[2] + c * t[3]));
    // Test n sets bit n % 8 of byte n / 8 when its first point is darker.
    if (a < b) out[n / 8] |= static_cast<unsigned char>(1 << (n % 8));
  }
}

TEST(OrbDescriptor, MatchesTheDefinitionOnTheSmoothedLevel) {
  Image<unsigned char> image(120, 90);
  testing::fill_noise_texture(image, 5, 8);
  Computer<32> orb(pyramid_of(image));
  // The first tests of the published pattern, in its published order.
  const signed char* first = Computer<32>::test_pattern()[0];
  EXPECT_EQ(std::vector<int>(first, first + 4), (std::vector<int>{8, -3, 9, 5}));
  const signed char* last = Computer<32>::test_pattern()[255];
  EXPECT_EQ(std::vector<int>(last, last + 4), (std::vector<int>{-1, -6, 0, -11}));
  // Positions stay in the accepted band, truncated x in 21..98 and y in 21..68, with non-integer
  // steps so that subpixel offsets vary.
  for (float x = 21; x < 99; x += 7.3f)
    for (float y = 21; y < 69; y += 6.1f) {
      unsigned char got[32], want[32];
      ASSERT_TRUE(orb.compute(corner(x, y), got));
      reference_descriptor(orb.smoothed_level(0), x, y, want);
      ASSERT_EQ(std::memcmp(got, want, 32), 0) << x << "," << y;
    }
}

TEST(OrbDescriptor, EveryInstructionSetPathGivesTheSameLevelsAndBytes) {
  // An odd width, so that the vector passes end in an overlapping block; a uniform patch, so
  // that one corner has no orientation.
  Image<unsigned char> image(203, 157);
  testing::fill_noise_texture(image, 5, 14);
  for (int y = 60; y < 110; ++y)
    for (int x = 120; x < 170; ++x) image(x, y) = 140;
  auto pyramid = pyramid_of(image);
  // The portable-only Computer is the reference that each available path is compared with.
  Computer<32> portable(pyramid);
  portable.set_cpu_features(kPortableCode);
  for (const testing::CpuPath& path : testing::available_cpu_paths()) {
    SCOPED_TRACE(path.name);
    Computer<32> orb;
    orb.set_cpu_features(path.features);
    orb.set_pyramid(pyramid);
    for (int level = 0; level < SIFT::Pyramid::kLevelCount; ++level) {
      const ImageSlice<unsigned char>& want = portable.smoothed_level(level);
      const ImageSlice<unsigned char>& got = orb.smoothed_level(level);
      ASSERT_EQ(got.width, want.width);
      ASSERT_EQ(got.height, want.height);
      // Only width bytes of each row are compared, not anything past them.
      for (int y = 0; y < want.height; ++y)
        ASSERT_EQ(std::memcmp(got.row(y), want.row(y), static_cast<std::size_t>(want.width)), 0)
            << level << "," << y;
    }
    int described = 0;
    for (int level = 0; level < 2; ++level)
      for (float y = 21; y < 135; y += 4.7f)
        for (float x = 21; x < 181; x += 5.3f) {
          unsigned char got[32], want[32];
          const bool ok = orb.compute(corner(x, y, level), got);
          // Acceptance must agree too, not just the bytes of accepted corners.
          ASSERT_EQ(ok, portable.compute(corner(x, y, level), want));
          if (!ok) continue;
          ++described;
          ASSERT_EQ(std::memcmp(got, want, 32), 0) << level << ":" << x << "," << y;
        }
    // Ensures that the grid compares many descriptors rather than being rejected almost
    // everywhere.
    EXPECT_GT(described, 500);
  }
  unsigned char flat[32];
  // (145, 85) is the centre of the flat patch at x 120..169, y 60..109, so its radius-15 disc is
  // uniform.
  ASSERT_TRUE(portable.compute(corner(145, 85), flat));
  for (unsigned char b : flat) EXPECT_EQ(b, 0);
}

TEST(OrbDescriptor, QuarterTurnOfTheImageChangesFewBits) {
  const int n = 161;
  Image<unsigned char> image(n, n), turned(n, n);
  testing::fill_noise_texture(image, 7, 4);
  // turned(x, y) = image(y, n - 1 - x): the point (x, y) moves to (n - 1 - y, x).
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) turned(x, y) = image(y, n - 1 - x);
  Computer<32> a(pyramid_of(image)), b(pyramid_of(turned));
  int total_same_point = 0, total_other_point = 0;
  const float points[][2] = {{60, 60}, {80, 95}, {100, 70}, {70, 110}};
  for (const auto& p : points) {
    unsigned char da[32], db[32], other[32];
    ASSERT_TRUE(a.compute(corner(p[0], p[1]), da));
    // The same image point in the turned image; e.g. (60, 60) becomes (100, 60).
    ASSERT_TRUE(b.compute(corner(n - 1 - p[1], p[0]), db));
    // An unrelated point of the turned image, as a baseline.
    ASSERT_TRUE(b.compute(corner(p[0], p[1]), other));
    total_same_point += hamming(da, db);
    total_other_point += hamming(da, other);
  }
  // Unrelated descriptors differ in about half of their bits.
  EXPECT_LT(total_same_point, 4 * 40);
  // The baseline must average above 80 differing bits per point, twice the 40 allowed for the
  // matched point.
  EXPECT_GT(total_other_point, 4 * 80);
}

}  // namespace
}  // namespace vision
