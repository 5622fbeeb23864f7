/*
 * Checks the descriptor against hand-worked patches and against properties of random ones: exactly
 * one bin per pixel, and bins that follow brightness order. Also covers the bit operations, the
 * common-bit count on every CPU path, both archive versions in both byte orders, and
 * compute_sift_descriptor's border refusals, its flat-ring fallback and its invariance to a
 * quarter turn.
 */
#include "sdk/vision/sift_descriptor.h"

#include <gtest/gtest.h>

#include <boost/serialization/vector.hpp>

#include <bitset>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "sdk/core/portable_binary_archive.h"
#include "sdk/vision/testing/cpu_paths.h"
#include "sdk/vision/testing/noise_texture.h"

namespace vision {
namespace {

using Bytes = std::vector<unsigned char>;

// The 64 pixels are taken row by row as an 8 x 8 slice.
SIFTDescriptor describe(const unsigned char (&pixels)[64], int& code) {
  SIFTDescriptor d;
  SIFTDescriptor::compute(d, ImageSlice<const unsigned char>(pixels, 8, 8), code);
  return d;
}

// The bin of patch pixel (column j, row r), read back from the bit layout.
int bin_of(const SIFTDescriptor& d, int j, int r) {
  // Rebuilds the column's 40-bit number from its five bytes, most significant first. The function
  // gives -1 when the row's field is not exactly one bit.
  std::uint64_t column = 0;
  for (int i = 0; i < 5; ++i) column = (column << 8) | d.bytes[j + 8 * i];
  const int field = static_cast<int>((column >> (5 * (7 - r))) & 31);
  for (int b = 0; b < 5; ++b)
    if (field == 1 << b) return b;
  return -1;
}

TEST(SIFTDescriptor, WorkedExamples) {
  struct Case {
    const char* what;
    int top, bottom;                // value of rows 0-3 and of rows 4-7
    unsigned char column_bytes[5];  // bytes j, j + 8, .., j + 32 of every column
    int code;
  };
  // Uniform 100: the thresholds are all 100, so every field is 10000, giving 0x84 0x21 0x08 0x42
  // 0x10. Black over white: the mean is 128 and the thresholds are 14, 90, 166, 242, so rows 0-3
  // are 00001 and rows 4-7 are 10000. The code is 8 + 16 + 32 = 56, from the code pixels in rows 4
  // and 6.
  const Case cases[] = {
      {"uniform 100", 100, 100, {0x84, 0x21, 0x08, 0x42, 0x10}, 0},
      {"black over white", 0, 255, {0x08, 0x42, 0x18, 0x42, 0x10}, 56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char pixels[64];
    for (int i = 0; i < 64; ++i) pixels[i] = static_cast<unsigned char>(i < 32 ? c.top : c.bottom);
    int code = -1;
    const SIFTDescriptor d = describe(pixels, code);
    EXPECT_EQ(code, c.code);
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 5; ++i) EXPECT_EQ(d.bytes[j + 8 * i], c.column_bytes[i]) << j << "," << i;
  }
}

TEST(SIFTDescriptor, RandomPatchesSetOneBinPerPixelInBrightnessOrder) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    unsigned char pixels[64];
    // Offsets from base / 2 over a random range, capped at 255, give patches from nearly flat to
    // full contrast.
    const int base = static_cast<int>(rng() % 256), spread = static_cast<int>(rng() % 256) + 1;
    for (unsigned char& p : pixels)
      p = static_cast<unsigned char>(std::min(255, base / 2 + static_cast<int>(rng() % spread)));
    int code;
    const SIFTDescriptor d = describe(pixels, code);
    // The self-count is the number of set bits, which must be one per pixel.
    ASSERT_EQ(d.count_common_bits(d), 64);
    // Only strictly darker pixels are compared, so a darker pixel must never sit in a higher bin
    // than a brighter one.
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b)
        if (pixels[a] < pixels[b]) {
          ASSERT_LE(bin_of(d, a % 8, a / 8), bin_of(d, b % 8, b / 8));
        }
    ASSERT_GE(code, 0);
    ASSERT_LT(code, 64);
  }
}

// The first operand is a copy, so the caller's descriptor is not changed.
SIFTDescriptor both_of(SIFTDescriptor a, const SIFTDescriptor& b) {
  a.intersect(b);
  return a;
}

TEST(SIFTDescriptor, BitOperations) {
  unsigned char pixels[64];
  // (i * 37) % 251 spreads the pixel values without any flat region.
  for (int i = 0; i < 64; ++i) pixels[i] = static_cast<unsigned char>((i * 37) % 251);
  int code;
  SIFTDescriptor d = describe(pixels, code);
  SIFTDescriptor inverse = d;
  inverse.invert();
  EXPECT_EQ(d.count_common_bits(d), 64);
  EXPECT_EQ(d.count_common_bits(inverse), 0);
  EXPECT_EQ(inverse.count_common_bits(inverse), 320 - 64);
  // Against d: itself gives 64, its inverse gives 0, and their intersection, which is empty, gives
  // 0.
  const SIFTDescriptor list[3] = {d, inverse, both_of(d, inverse)};
  int counts[3] = {-1, -1, -1};
  d.count_common_bits_many(list, 3, counts);
  EXPECT_EQ(std::vector<int>(counts, counts + 3), (std::vector<int>{64, 0, 0}));
  SIFTDescriptor both = d;
  both.intersect(inverse);
  for (unsigned char b : both.bytes) EXPECT_EQ(b, 0);
  d.clear();
  for (unsigned char b : d.bytes) EXPECT_EQ(b, 0);
}

TEST(SIFTDescriptor, CommonBitsAgreeWithABitByBitCountOnEveryPath) {
  // Random blocks, plus all ones and all zeros (a count of 320 must not lose its top bits).
  std::mt19937 rng(21);
  std::vector<SIFTDescriptor> list(64);
  for (SIFTDescriptor& d : list)
    for (unsigned char& b : d.bytes) b = static_cast<unsigned char>(rng());
  // Two all-ones blocks give 320, a count that needs nine bits, and the cleared block gives 0 with
  // everything.
  std::memset(list[0].bytes, 0xFF, 40);
  std::memset(list[1].bytes, 0xFF, 40);
  list[2].clear();
  const auto brute_force = [](const SIFTDescriptor& a, const SIFTDescriptor& b) {
    int n = 0;
    for (int i = 0; i < 40; ++i)
      n += static_cast<int>(std::bitset<8>(a.bytes[i] & b.bytes[i]).count());
    return n;
  };
  ASSERT_EQ(brute_force(list[0], list[1]), 320);
  // Each available path runs all three entry points, the batch call, the explicit-features call
  // and the member, against the bit-by-bit count.
  for (const testing::CpuPath& path : testing::available_cpu_paths()) {
    SCOPED_TRACE(path.name);
    for (const SIFTDescriptor& a : list) {
      std::vector<int> many(list.size(), -1);
      a.count_common_bits_many(list.data(), list.size(), many.data(), path.features);
      for (std::size_t i = 0; i < list.size(); ++i) {
        const int want = brute_force(a, list[i]);
        ASSERT_EQ(common_bits_40(a.bytes, list[i].bytes, path.features), want) << i;
        ASSERT_EQ(many[i], want) << i;
        ASSERT_EQ(a.count_common_bits(list[i]), want) << i;
      }
    }
  }
}

SIFTDescriptor sample_descriptor() {
  SIFTDescriptor d;
  // Forty distinct nonzero bytes, so a lost, moved or zeroed byte shows.
  for (int i = 0; i < SIFTDescriptor::kBytes; ++i)
    d.bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  return d;
}

TEST(SIFTDescriptor, VersionOneIsFortyRawBytesAndRoundTrips) {
  const SIFTDescriptor d = sample_descriptor();
  std::ostringstream out;
  {
    portable_binary_oarchive oa(out, boost::archive::no_header);
    // save is called directly with version 1 on a header-less archive, so only the flags byte
    // precedes the payload.
    d.save(oa, 1);
  }
  const std::string raw = out.str().substr(1);  // after the flags byte
  // Exactly 40 bytes follow the flags byte, with no length prefix.
  ASSERT_EQ(raw.size(), 40u);
  EXPECT_EQ(std::memcmp(raw.data(), d.bytes, 40), 0);

  // Through the framing: preamble (untracked, version 1), then the bytes.
  std::stringstream framed;
  {
    // operator<< adds the class preamble, and operator>> reads it back to choose load's version.
    portable_binary_oarchive oa(framed);
    oa << d;
  }
  portable_binary_iarchive ia(framed);
  SIFTDescriptor back;
  ia >> back;
  EXPECT_EQ(std::memcmp(back.bytes, d.bytes, 40), 0);
}

TEST(SIFTDescriptor, CollectionsRoundTripInBothByteOrders) {
  std::vector<SIFTDescriptor> list(3);
  list[0] = sample_descriptor();
  // list[1] stays all zero, and list[2] differs from zero only in its last byte.
  list[2].bytes[39] = 0x5A;
  // Both directions use the same flags, once in the default byte order and once with the
  // big-endian flag.
  for (unsigned flags : {0u, portable_binary::kBigEndianFlag}) {
    SCOPED_TRACE(flags);
    std::stringstream framed;
    {
      portable_binary_oarchive oa(framed, flags);
      oa << list;
    }
    portable_binary_iarchive ia(framed, flags);
    std::vector<SIFTDescriptor> back;
    ia >> back;
    ASSERT_EQ(back.size(), 3u);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(std::memcmp(back[i].bytes, list[i].bytes, 40), 0) << i;
  }
}

// A version-0 record inside framing: preamble (untracked, version 0), count, bytes.
std::string version0_record(int count, int available) {
  std::string s(1, '\0');  // flags byte of a header-less archive
  s += std::string("\x00\x00", 2);
  s += static_cast<char>(0x01);
  s += static_cast<char>(count);
  // available may be smaller than count, which builds a record cut short.
  for (int i = 0; i < available; ++i) s += static_cast<char>(0xA0 + i);
  return s;
}

TEST(SIFTDescriptor, VersionZeroRecordsFillTheFirstBytesAndClearTheRest) {
  // A short record and a full one.
  for (int count : {3, 40}) {
    SCOPED_TRACE(count);
    std::istringstream in(version0_record(count, count));
    portable_binary_iarchive ia(in, boost::archive::no_header);
    // Nonzero bytes beforehand show whether load_version0 clears the bytes past count.
    SIFTDescriptor d = sample_descriptor();  // stale contents that must not survive
    ia >> d;
    for (int i = 0; i < 40; ++i) EXPECT_EQ(d.bytes[i], i < count ? 0xA0 + i : 0) << i;
  }
}

TEST(SIFTDescriptor, VersionZeroCountAbove40IsRefusedWhateverFollows) {
  // However many bytes follow, the count itself is what is refused.
  struct Case {
    std::string record;
    int code;
  };
  // Counts of 41 and 127 are refused as too large whether 41, 0 or 2 bytes follow, because the
  // count is judged before any byte is read. A count of 40 passes and then fails reading the
  // missing 40th byte.
  const Case cases[] = {
      {version0_record(41, 41), boost::archive::archive_exception::array_size_too_short},
      {version0_record(41, 0), boost::archive::archive_exception::array_size_too_short},
      {version0_record(127, 2), boost::archive::archive_exception::array_size_too_short},
      {version0_record(40, 39), boost::archive::archive_exception::input_stream_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.size());
    std::istringstream in(c.record);
    portable_binary_iarchive ia(in, boost::archive::no_header);
    SIFTDescriptor d;
    try {
      ia >> d;
      ADD_FAILURE() << "no exception";
    } catch (const boost::archive::archive_exception& e) {
      EXPECT_EQ(e.code, c.code);
    }
  }
}

// Returns a pyramid built from the image with set_image.
std::shared_ptr<SIFT::Pyramid> pyramid_of(const ImageSlice<unsigned char>& image) {
  auto p = std::make_shared<SIFT::Pyramid>();
  p->set_image(image);
  return p;
}

TEST(ComputeSiftDescriptor, PointsNearTheBorderAreRefusedWithOutputsUntouched) {
  Image<unsigned char> image(64, 48);
  testing::fill_noise_texture(image, 5, 9);
  auto pyramid = pyramid_of(image);
  struct Case {
    float x, y;
    bool accepted;
  };
  // Rounded positions 2 and width - 3 are refused at once; points a little further in still
  // lose too many of their patch samples.
  const Case cases[] = {{2.4f, 20, false},  {61.4f, 20, false}, {20, 2.4f, false},
                        {20, 45.4f, false}, {3, 20, false},     {std::nanf(""), 20, false},
                        {1e20f, 20, false}, {20, 20, true},     {32.7f, 24.2f, true}};
  // On the 64 x 48 image, 2.4 rounds to 2 and 61.4 to 61 (width - 3), and 45.4 rounds to 45
  // (height - 3). 3 passes both checks but loses too many samples, NaN fails every comparison, and
  // 1e20 fails x < width - 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    // Sentinel values in every output reveal any write on a refused point.
    SIFTDescriptor d = sample_descriptor();
    int code = -5;
    double orientation[2] = {7, 7};
    EXPECT_EQ(compute_sift_descriptor(*pyramid, c.x, c.y, 0, d, code, orientation), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(std::memcmp(d.bytes, sample_descriptor().bytes, 40), 0);
      EXPECT_EQ(code, -5);
      EXPECT_EQ(orientation[0], 7);
    } else {
      // An accepted point's orientation is a unit vector.
      EXPECT_NEAR(orientation[0] * orientation[0] + orientation[1] * orientation[1], 1, 1e-12);
    }
  }
  SIFTDescriptor d;
  int code;
  double orientation[2];
  EXPECT_FALSE(compute_sift_descriptor(*pyramid, 20, 20, 5, d, code, orientation));
}

TEST(ComputeSiftDescriptor, RingWithoutContrastTakesTheUprightPatch) {
  Image<unsigned char> image(40, 40);
  // With a flat image the ring offsets cancel (their x and y sums are 0), so sx = sy = 0 and the
  // patch is upright and flat: code 0 and bin 4 everywhere.
  std::memset(image.data, 90, image.pixel_count());
  auto pyramid = pyramid_of(image);
  SIFTDescriptor d;
  int code = -1;
  double orientation[2] = {0, 0};
  ASSERT_TRUE(compute_sift_descriptor(*pyramid, 20, 20, 0, d, code, orientation));
  EXPECT_EQ(orientation[0], 1);
  EXPECT_EQ(orientation[1], 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(d.bytes[0], 0x84);  // every pixel in the top bin
}

TEST(ComputeSiftDescriptor, QuarterTurnOfTheImageKeepsTheDescriptor) {
  const int n = 81;
  Image<unsigned char> image(n, n), turned(n, n);
  testing::fill_noise_texture(image, 4, 12);
  // Point (x, y) of the image becomes (n - 1 - y, x) of turned, which is why the second call uses
  // that position.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) turned(x, y) = image(y, n - 1 - x);  // (x, y) -> (n - 1 - y, x)
  auto a = pyramid_of(image), b = pyramid_of(turned);
  for (const auto& p : {std::pair<int, int>{30, 40}, {45, 33}, {52, 50}}) {
    SIFTDescriptor da, db;
    int ca, cb;
    double oa[2], ob[2];
    ASSERT_TRUE(compute_sift_descriptor(*a, p.first, p.second, 0, da, ca, oa));
    ASSERT_TRUE(compute_sift_descriptor(*b, n - 1 - p.second, p.first, 0, db, cb, ob));
    // The orientation turns with the image (cos, sin) -> (-sin, cos).
    EXPECT_NEAR(ob[0], -oa[1], 1e-12);
    EXPECT_NEAR(ob[1], oa[0], 1e-12);
    // Both descriptors have 64 bits set, so at least 60 common bits allows at most four pixels to
    // change bins.
    EXPECT_GE(da.count_common_bits(db), 60);
  }
}

}  // namespace
}  // namespace vision
