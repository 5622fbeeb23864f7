/*
 * Checks the FAST-9 routines against references written straight from their definitions: a
 * pixel-by-pixel segment test, a bisection search for the score, a raster scan for detection and a
 * pairwise neighbour check for suppression. Hand-worked cases use 7x7 ring images. Seeded random
 * rings and textured or noise images cover the rest. Every vector or one-pass path must equal its
 * plain counterpart exactly. The structure-tensor tests compare the vector path with the plain one
 * and check ramps and stripes whose tensors can be worked out by hand.
 */
#include "sdk/vision/fast_corners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "sdk/vision/testing/cpu_paths.h"
#include "sdk/vision/testing/noise_texture.h"
#include "sdk/vision/testing/textured_image.h"

namespace vision {
namespace {

using SIFT::DetectedCorner;

// Ring positions in circle order, written out independently of the library's table.
const int kRingX[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
// Consecutive positions, including 15 back to 0, are 8-neighbours, so a run of consecutive indices
// is a contiguous arc of the circle.
const int kRingY[16] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};

// A 7x7 image has exactly one candidate centre, (3, 3).
struct RingImage {
  // Only the first 49 bytes are the 7x7 image with stride 7; the 31 zero bytes after them lie
  // outside the image rectangle.
  std::vector<unsigned char> pixels = std::vector<unsigned char>(7 * 7 + 31, 0);
  // Fills only the image pixels, then sets the centre; ring positions keep the background until
  // set_ring or set_arc changes them.
  RingImage(int centre, int background) {
    std::fill(pixels.begin(), pixels.begin() + 49, static_cast<unsigned char>(background));
    pixels[3 * 7 + 3] = static_cast<unsigned char>(centre);
  }
  void set_ring(int position, int value) {
    // Wraps any position into 0..15, so negative positions and arcs that run past 15 continue from
    // 0; for example 17 becomes 1 and -1 becomes 15.
    const int i = ((position % 16) + 16) % 16;
    // Ring offsets are relative to the centre (3, 3), so row 3 + y and column 3 + x always fall
    // inside the 7x7 image.
    pixels[std::size_t((3 + kRingY[i]) * 7 + 3 + kRingX[i])] = static_cast<unsigned char>(value);
  }
  // Writes in order, so a later arc overwrites positions an earlier one set.
  void set_arc(int start, int length, int value) {
    for (int k = 0; k < length; ++k) set_ring(start + k, value);
  }
  // Points at the centre pixel, which is what the library's segment test and score take, together
  // with offsets built for stride 7.
  const unsigned char* centre() const { return pixels.data() + 3 * 7 + 3; }
};

// Straight from the definition of the segment test, pixel by pixel.
bool naive_is_corner(const unsigned char* image, int stride, int x, int y, int t) {
  // p is the centre value; both bounds are clamped as the header states, and the comparisons are
  // strict, so a pixel exactly t away never counts.
  const int p = image[y * stride + x];
  for (int polarity = 0; polarity < 2; ++polarity) {
    for (int start = 0; start < 16; ++start) {
      bool all = true;
      // Stops at the first ring pixel that fails and tries the next start; all 16 starts with
      // wrap-around find any contiguous run of at least 9.
      for (int k = 0; k < 9 && all; ++k) {
        const int i = (start + k) % 16;
        const int v = image[(y + kRingY[i]) * stride + x + kRingX[i]];
        // When p + t exceeds 255 the bright bound is 255, which no byte exceeds, and when p - t is
        // below 0 the dark bound is 0, so that polarity can never hold.
        all = polarity == 0 ? v > std::min(p + t, 255) : v < std::max(p - t, 0);
      }
      if (all) return true;
    }
  }
  return false;
}

// The published bisection, as the reference for the score.
int bisection_score(const unsigned char* image, int stride, int x, int y, int threshold) {
  // bmin stays a threshold at which the pixel is a corner (or the starting threshold) and bmax one
  // at which it is not; if threshold itself fails, every midpoint fails too and bmin stays at
  // threshold.
  int bmin = threshold, bmax = 255;
  for (;;) {
    // Trace for a bright arc of 9 with margin 30 at threshold 10: b runs 132, 71, 40, 25, 32, 28,
    // 30, 29, leaving bmin 29 and bmax 30, so the score is 29.
    const int b = (bmin + bmax) / 2;
    if (naive_is_corner(image, stride, x, y, b))
      bmin = b;
    else
      bmax = b;
    // Stopping on equal bounds also ends threshold 255 at once, where bmin and bmax start equal.
    if (bmin == bmax - 1 || bmin == bmax) return bmin;
  }
}

// Raster order, the 3..width-4 and 3..height-4 ranges and score 0 are what the header promises for
// detect_fast_corners.
std::vector<DetectedCorner> naive_detect(const unsigned char* image, int width, int height,
                                         int stride, int t, int level) {
  std::vector<DetectedCorner> out;
  for (int y = 3; y <= height - 4; ++y)
    for (int x = 3; x <= width - 4; ++x)
      if (naive_is_corner(image, stride, x, y, t)) out.push_back({float(x), float(y), level, 0});
  return out;
}

void expect_same_corners(const std::vector<DetectedCorner>& a, const std::vector<DetectedCorner>& b,
                         const std::string& what) {
  // ASSERT stops at a size mismatch, so the loop never indexes past the shorter list; only the
  // first list's scores must be 0.
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].x, b[i].x) << what << " corner " << i;
    ASSERT_EQ(a[i].y, b[i].y) << what << " corner " << i;
    ASSERT_EQ(a[i].level, b[i].level) << what;
    ASSERT_EQ(a[i].score, 0.0f) << what;
  }
}

TEST(FastCorners, SegmentTestAndScoreOnRingPatterns) {
  struct Case {
    const char* name;
    int centre, background, arc_start, arc_length, arc_value, threshold;
    bool corner;
    int score;  // worked out by hand: smallest margin on the best arc minus one
  };
  // Rows with no corner score the threshold itself. The wrapping arc covers positions 12..15 and
  // 0..4 with margin 40, so it scores 39. Threshold 0 with margin 1 gives 0, and 255 against 0
  // gives 254.
  const Case cases[] = {
      {"bright arc of 9", 100, 100, 0, 9, 130, 10, true, 29},
      {"bright arc of 8", 100, 100, 0, 8, 130, 10, false, 10},
      {"dark arc of 9", 100, 100, 4, 9, 60, 10, true, 39},
      {"dark arc of 8", 100, 100, 4, 8, 60, 10, false, 10},
      {"arc wrapping past position 0", 100, 100, 12, 9, 140, 10, true, 39},
      {"full ring bright", 100, 100, 0, 16, 111, 10, true, 10},
      {"margin equal to threshold is not brighter", 100, 100, 0, 16, 110, 10, false, 10},
      {"margin equal to threshold is not darker", 100, 100, 0, 16, 90, 10, false, 10},
      {"p + t above 255 cannot be bright", 250, 250, 0, 16, 255, 10, false, 10},
      {"p + t above 255 can be dark", 250, 250, 3, 10, 200, 10, true, 49},
      {"p - t below 0 cannot be dark", 5, 5, 0, 16, 0, 10, false, 10},
      {"threshold 0: any rise counts", 100, 100, 5, 9, 101, 0, true, 0},
      {"largest margin", 0, 0, 0, 9, 255, 10, true, 254},
  };
  for (const Case& c : cases) {
    RingImage image(c.centre, c.background);
    image.set_arc(c.arc_start, c.arc_length, c.arc_value);
    int offsets[16];
    // Stride 7 matches the RingImage rows, so the library's offsets land on the same pixels as
    // kRingX and kRingY.
    fast_circle_offsets(7, offsets);
    EXPECT_EQ(is_fast9_corner(image.centre(), offsets, c.threshold), c.corner) << c.name;
    EXPECT_EQ(naive_is_corner(image.pixels.data(), 7, 3, 3, c.threshold), c.corner) << c.name;
    EXPECT_EQ(fast9_corner_score(image.centre(), offsets, c.threshold), c.score) << c.name;
    EXPECT_EQ(fast9_corner_score_plain(image.centre(), offsets, c.threshold), c.score) << c.name;
    EXPECT_EQ(bisection_score(image.pixels.data(), 7, 3, 3, c.threshold), c.score) << c.name;

    std::vector<DetectedCorner> vector_path, plain_path;
    // With width and height 7 the only centre in 3..3 is (3, 3), so detection gives one corner or
    // none.
    detect_fast_corners(image.pixels.data(), 7, 7, 7, vector_path,
                        static_cast<unsigned char>(c.threshold), 2);
    detect_fast_corners_plain(image.pixels.data(), 7, 7, 7, plain_path,
                              static_cast<unsigned char>(c.threshold), 2);
    // ASSERT, so vector_path[0] below is read only when the one expected corner was found.
    ASSERT_EQ(vector_path.size(), c.corner ? 1u : 0u) << c.name;
    expect_same_corners(vector_path, plain_path, c.name);
    if (c.corner) {
      EXPECT_EQ(vector_path[0].x, 3.0f);
      EXPECT_EQ(vector_path[0].y, 3.0f);
      EXPECT_EQ(vector_path[0].level, 2);
    }
  }
}

TEST(FastCorners, ScoreUsesTheBestArcAndClampsThreshold) {
  // Two bright arcs: margins 20 and 50; the second decides the score.
  RingImage image(100, 100);
  image.set_arc(0, 9, 120);
  // Writes positions 8..15 and wraps to 0, so 150 covers the contiguous run 8..15, 0 while 1..7
  // keep 120; that run stays bright for b < 50, giving 49, whereas the all-16 run only allows b <
  // 20.
  image.set_arc(8, 9, 150);  // overlaps position 8, which becomes 150
  int offsets[16];
  fast_circle_offsets(7, offsets);
  EXPECT_EQ(fast9_corner_score(image.centre(), offsets, 10), 49);
  EXPECT_EQ(bisection_score(image.pixels.data(), 7, 3, 3, 10), 49);
  // A threshold above the best margin is the score itself; out-of-range thresholds clamp.
  EXPECT_EQ(fast9_corner_score(image.centre(), offsets, 200), 200);
  // 400 is clamped to 255, where again no arc qualifies, so the result is 255.
  EXPECT_EQ(fast9_corner_score(image.centre(), offsets, 400), 255);
  // -7 is clamped to 0, and the search up from 0 still reaches 49.
  EXPECT_EQ(fast9_corner_score(image.centre(), offsets, -7), 49);
}

TEST(FastCorners, ScoreMatchesBisectionOnRandomNeighbourhoods) {
  // Fixed seed, so a failing trial number can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> grey(0, 255), threshold(0, 60), start(0, 15), len(7, 16);
  for (int trial = 0; trial < 3000; ++trial) {
    // Background 0 is overwritten on all 16 ring pixels below; it only fills pixels off the ring.
    RingImage image(grey(rng), 0);
    for (int i = 0; i < 16; ++i) image.set_ring(i, grey(rng));
    // Bias towards real corners: overwrite an arc with values far from the centre.
    const int c = image.centre()[0];
    const int s = start(rng), l = len(rng);
    // Moves arc values 5 to 90 levels from the centre, towards whichever side has more room,
    // clamped to 0..255; lengths 7 and 8 form a corner only if neighbouring random values extend
    // the run.
    for (int k = 0; k < l; ++k)
      image.set_ring(s + k, c < 128 ? std::min(255, c + 5 + grey(rng) / 3)
                                    : std::max(0, c - 5 - grey(rng) / 3));
    const int t = threshold(rng);
    int offsets[16];
    fast_circle_offsets(7, offsets);
    const int expected = bisection_score(image.pixels.data(), 7, 3, 3, t);
    ASSERT_EQ(fast9_corner_score(image.centre(), offsets, t), expected) << "trial " << trial;
    ASSERT_EQ(fast9_corner_score_plain(image.centre(), offsets, t), expected) << "trial " << trial;
  }
}

TEST(FastCorners, VectorAndPlainDetectionEqualTheDefinitionOnTexturedImages) {
  struct Case {
    int width, height, stride, threshold;
  };
  // Widths around multiples of 16 exercise the scalar tail; a padded stride the row stepping.
  const Case cases[] = {{640, 480, 640, 10}, {103, 77, 103, 10}, {53, 40, 64, 5},  {22, 22, 22, 20},
                        {7, 9, 7, 10},       {160, 120, 200, 0}, {80, 60, 80, 255}};
  for (const Case& c : cases) {
    const std::vector<unsigned char> packed =
        testing::render_textured_image(c.width, c.height, std::uint32_t(c.width * 31 + c.height));
    // Bytes beyond each row's width hold 0xAB; naive_detect reads only inside the rectangle, so
    // the expected list never depends on them.
    std::vector<unsigned char> image(std::size_t(c.stride) * c.height, 0xAB);
    for (int y = 0; y < c.height; ++y)
      std::copy_n(packed.begin() + std::ptrdiff_t(y) * c.width, c.width,
                  image.begin() + std::ptrdiff_t(y) * c.stride);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " t=" + std::to_string(c.threshold);
    // Threshold 255 expects nothing: no byte exceeds the bright bound 255 and none lies below the
    // dark bound 0. The 7x9 case has a single column of candidates, x = 3.
    const auto expected = naive_detect(image.data(), c.width, c.height, c.stride, c.threshold, 1);
    std::vector<DetectedCorner> vector_path, plain_path;
    detect_fast_corners(image.data(), c.width, c.height, c.stride, vector_path,
                        static_cast<unsigned char>(c.threshold), 1);
    detect_fast_corners_plain(image.data(), c.width, c.height, c.stride, plain_path,
                              static_cast<unsigned char>(c.threshold), 1);
    expect_same_corners(vector_path, expected, what + " vector");
    expect_same_corners(plain_path, expected, what + " plain");
    // Guards against a rendered scene too flat for the comparison to mean anything.
    if (c.width == 640) {
      EXPECT_GT(expected.size(), 500u) << "scene too plain to test anything";
    }
  }
}

TEST(FastCorners, DetectionAppendsAndFindsNothingOnUniformOrTinyImages) {
  std::vector<unsigned char> uniform(64 * 48 + 31, 77);
  // Two records are already there; detection must append, so the size stays 2 when nothing is
  // found.
  std::vector<DetectedCorner> out(2);
  // Threshold 0 still finds nothing, because equal neighbours are neither strictly brighter nor
  // strictly darker.
  detect_fast_corners(uniform.data(), 64, 48, 64, out, 0, 0);
  EXPECT_EQ(out.size(), 2u);
  std::vector<unsigned char> tiny(6 * 6 + 31, 0);
  tiny[14] = 255;
  // At width and height 6 the range 3..2 is empty, so no centre is tested, whatever the bright
  // pixel at (2, 2).
  detect_fast_corners(tiny.data(), 6, 6, 6, out, 10, 0);
  EXPECT_EQ(out.size(), 2u);
}

TEST(FastCorners, ScoreCornersUsesEachRecordsPosition) {
  const int w = 40, h = 30;
  const auto image = testing::render_textured_image(w, h, 3);
  std::vector<DetectedCorner> corners;
  detect_fast_corners(image.data(), w, h, w, corners, 10, 0);
  ASSERT_FALSE(corners.empty());
  std::vector<int> scores;
  // render_textured_image gives packed rows, so the stride is w and each record's x and y locate
  // its centre.
  fast9_score_corners(image.data(), w, corners.data(), corners.data() + corners.size(), scores, 10);
  ASSERT_EQ(scores.size(), corners.size());
  for (std::size_t i = 0; i < corners.size(); ++i)
    EXPECT_EQ(scores[i],
              bisection_score(image.data(), w, int(corners[i].x), int(corners[i].y), 10));
}

// Pairwise reference: a corner falls to any other corner within one pixel in x and y whose score
// is greater or equal, so equal neighbours remove each other. Survivors keep input order and take
// their score.
std::vector<DetectedCorner> naive_nonmax(const std::vector<DetectedCorner>& corners,
                                         const std::vector<int>& scores) {
  std::vector<DetectedCorner> out;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    bool beaten = false;
    for (std::size_t j = 0; j < corners.size() && !beaten; ++j) {
      if (i == j) continue;
      beaten = std::abs(corners[i].x - corners[j].x) <= 1 &&
               std::abs(corners[i].y - corners[j].y) <= 1 && scores[j] >= scores[i];
    }
    if (!beaten) {
      DetectedCorner kept = corners[i];
      kept.score = float(scores[i]);
      out.push_back(kept);
    }
  }
  return out;
}

TEST(FastNonmaxSuppression, DropsCornersMatchedOrBeatenByANeighbour) {
  struct Case {
    const char* name;
    std::vector<DetectedCorner> corners;
    std::vector<int> scores;
    std::vector<int> kept;  // indices of survivors
  };
  // In the chain 1, 5, 4 the middle corner beats both ends, so only index 1 remains; in the
  // row-zero case (0, 0) loses to (1, 0) and (3, 9) has no neighbour.
  const Case cases[] = {
      {"equal neighbours in a row both go", {{5, 5, 0, 0}, {6, 5, 0, 0}}, {20, 20}, {}},
      {"equal diagonal neighbours both go", {{5, 5, 0, 0}, {6, 6, 0, 0}}, {20, 20}, {}},
      {"higher left neighbour wins", {{5, 5, 0, 0}, {6, 5, 0, 0}}, {30, 20}, {0}},
      {"higher neighbour below wins", {{5, 5, 0, 0}, {4, 6, 0, 0}}, {20, 21}, {1}},
      {"two apart are not neighbours",
       {{5, 5, 0, 0}, {7, 5, 0, 0}, {5, 7, 0, 0}},
       {9, 9, 9},
       {0, 1, 2}},
      {"row zero and far rows", {{0, 0, 0, 0}, {1, 0, 0, 0}, {3, 9, 0, 0}}, {1, 2, 3}, {1, 2}},
      {"chain keeps the local maximum", {{1, 1, 0, 0}, {2, 1, 0, 0}, {3, 1, 0, 0}}, {1, 5, 4}, {1}},
  };
  for (const Case& c : cases) {
    std::vector<DetectedCorner> out;
    fast_nonmax_suppression(c.corners.data(), c.corners.data() + c.corners.size(), c.scores, out);
    ASSERT_EQ(out.size(), c.kept.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].x, c.corners[std::size_t(c.kept[i])].x) << c.name;
      EXPECT_EQ(out[i].y, c.corners[std::size_t(c.kept[i])].y) << c.name;
      EXPECT_EQ(out[i].score, float(c.scores[std::size_t(c.kept[i])])) << c.name;
    }
  }
}

TEST(FastNonmaxSuppression, MatchesPairwiseReferenceOnDenseRandomCorners) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 100; ++trial) {
    // Dense sets make many ties and neighbours; sparse ones leave rows empty.
    const unsigned one_in = trial % 2 == 0 ? 3 : 25;
    std::vector<DetectedCorner> corners;
    std::vector<int> scores;
    // Corners are generated with y outer and x inner, the raster order fast_nonmax_suppression
    // requires.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x)
        if (rng() % one_in == 0) {
          corners.push_back({float(x), float(y), 0, 0});
          scores.push_back(int(rng() % 6));  // few values, so ties are common
        }
    // This record must stay first; survivors go after it, hence the offset of one below.
    std::vector<DetectedCorner> out = {{99, 99, 4, 1}};  // survivors are appended
    fast_nonmax_suppression(corners.data(), corners.data() + corners.size(), scores, out);
    const auto expected = naive_nonmax(corners, scores);
    ASSERT_EQ(out.size(), expected.size() + 1) << "trial " << trial;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(out[i + 1].x, expected[i].x);
      EXPECT_EQ(out[i + 1].y, expected[i].y);
      EXPECT_EQ(out[i + 1].score, expected[i].score);
    }
  }
}

// The one-pass detection against the separate steps, on every path: scenes from sparse corners
// to fine noise where most pixels are corners and equal scores touch, widths around the block
// sizes, a padded stride, and the extreme thresholds.
TEST(FastCorners, OnePassDetectionEqualsDetectingScoringAndSuppressing) {
  struct Case {
    int width, height, stride, threshold, noise_cell;  // cell 0: the smooth textured scene
  };
  // The 6x30 case has no candidate column and the 80x60 case at threshold 255 has no corner, so
  // both check that empty results leave the leading records in place.
  const Case cases[] = {{640, 480, 640, 10, 0}, {640, 480, 640, 10, 1}, {161, 97, 161, 10, 2},
                        {53, 40, 64, 5, 1},     {38, 22, 40, 0, 1},     {22, 22, 22, 20, 0},
                        {7, 7, 7, 0, 1},        {6, 30, 6, 0, 1},       {80, 60, 80, 255, 1},
                        {47, 35, 47, 1, 3}};
  for (const Case& c : cases) {
    // Bytes outside the rectangle stay 0xAB, so padded strides such as 64 for width 53 leave
    // non-image bytes between rows.
    std::vector<unsigned char> image(std::size_t(c.stride) * c.height, 0xAB);
    const ImageSlice<unsigned char> view(image.data(), c.width, c.height, c.stride);
    if (c.noise_cell > 0) {
      testing::fill_noise_texture(view, c.noise_cell, std::uint32_t(c.width + c.height));
    } else {
      const auto packed = testing::render_textured_image(c.width, c.height, 7);
      for (int y = 0; y < c.height; ++y)
        std::copy_n(packed.begin() + std::ptrdiff_t(y) * c.width, c.width, view.row(y));
    }
    const unsigned char t = static_cast<unsigned char>(c.threshold);
    // expected_kept starts with the same record as kept below, so the whole-list comparison also
    // checks that the one pass appends after it.
    std::vector<DetectedCorner> expected_raw, expected_kept = {{1, 2, 3, 4}};
    detect_fast_corners_plain(image.data(), c.width, c.height, c.stride, expected_raw, t, 2);
    std::vector<int> scores(expected_raw.size());
    int offsets[16];
    // Offsets use the padded stride, because rows are stride bytes apart.
    fast_circle_offsets(c.stride, offsets);
    for (std::size_t i = 0; i < expected_raw.size(); ++i) {
      // Each score is taken at the corner's own centre, y * stride + x, at the detection
      // threshold.
      scores[i] = fast9_corner_score_plain(
          image.data() + int(expected_raw[i].y) * c.stride + int(expected_raw[i].x), offsets,
          c.threshold);
    }
    fast_nonmax_suppression(expected_raw.data(), expected_raw.data() + expected_raw.size(), scores,
                            expected_kept);
    // The cell-1 noise at 640x480 must give over 20000 raw corners, so that touching corners with
    // equal scores really occur.
    if (c.width == 640 && c.noise_cell == 1) {
      EXPECT_GT(expected_raw.size(), 20000u) << "noise too weak to test dense corners";
    }
    // Every path this machine can run is checked against the same expected lists.
    for (const testing::CpuPath& path : testing::available_cpu_paths()) {
      const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                               " t=" + std::to_string(c.threshold) + " " + path.name;
      // raw's first record is skipped in the comparison, while kept is compared whole, first
      // record included.
      std::vector<DetectedCorner> raw = {{5, 6, 7, 0}}, kept = {{1, 2, 3, 4}};
      detect_and_suppress_fast_corners(view, raw, kept, t, 2, path.features);
      ASSERT_EQ(raw.size(), expected_raw.size() + 1) << what;
      expect_same_corners(std::vector<DetectedCorner>(raw.begin() + 1, raw.end()), expected_raw,
                          what);
      ASSERT_EQ(kept.size(), expected_kept.size()) << what;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(kept[i].x, expected_kept[i].x) << what << " kept " << i;
        ASSERT_EQ(kept[i].y, expected_kept[i].y) << what << " kept " << i;
        ASSERT_EQ(kept[i].level, expected_kept[i].level) << what << " kept " << i;
        ASSERT_EQ(kept[i].score, expected_kept[i].score) << what << " kept " << i;
      }
    }
  }
}

TEST(StructureTensor, VectorPathMatchesPlainAtEveryRadius) {
  const int w = 60, h = 50;
  // Exactly the image's bytes, so that a read past its last pixel is caught.
  const auto rendered = testing::render_textured_image(w, h, 21);
  const std::vector<unsigned char> image(rendered.begin(), rendered.begin() + w * h);
  for (int radius = 0; radius <= 5; ++radius) {
    // x and y stay within radius + 1 .. size - radius - 2, so the window plus the one pixel its
    // central differences need lies inside the image; rows step by 3 to keep the run short.
    for (int y = radius + 1; y < h - radius - 1; y += 3) {
      for (int x = radius + 1; x < w - radius - 1; ++x) {
        float fast[3], plain[3];
        structure_tensor(fast, image.data(), w, x, y, radius);
        structure_tensor_plain(plain, image.data(), w, x, y, radius);
        // Exact float equality, as the header requires of the vector path.
        for (int k = 0; k < 3; ++k) ASSERT_EQ(fast[k], plain[k]) << x << "," << y << " r" << radius;
      }
    }
  }
}

TEST(StructureTensor, RampsGiveHandComputedTensorsAndMeasures) {
  // I(u, v) = 2u + 3v: every central difference is gx = 4, gy = 6, so the window sums divided
  // by the window area are 16, 24, 36, over 130050.
  const int w = 20, h = 20;
  std::vector<unsigned char> image(w * h + 31);
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u)
      image[std::size_t(v * w + u)] = static_cast<unsigned char>(2 * u + 3 * v);
  for (int radius : {1, 3}) {
    float tensor[3];
    // At (10, 10) the window plus one pixel spans 6..14 for radius 3, inside the 20x20 image.
    structure_tensor(tensor, image.data(), w, 10, 10, radius);
    EXPECT_FLOAT_EQ(tensor[0], float(16.0 / 130050));
    EXPECT_FLOAT_EQ(tensor[1], float(24.0 / 130050));
    EXPECT_FLOAT_EQ(tensor[2], float(36.0 / 130050));
    // Rank one: the smaller eigenvalue is 0 and Harris is -k (a + c)^2.
    EXPECT_NEAR(shi_tomasi_measure(tensor), 0.0f, 1e-10);  // float rounding of ~4e-4
    // Trace a + c = (16 + 36) / 130050 and determinant 16*36 - 24^2 = 0.
    EXPECT_NEAR(harris_measure(tensor, 0.04), -0.04 * std::pow(52.0 / 130050, 2), 1e-14);
  }
  // Wide windows (the radius comes from the configuration) hold sums far past 2^31. On
  // I(u, v) = P(u + v), with P repeating 0, 0, 255, 255, every central difference is +-255 and
  // gx = gy, so each sum is the window area times 65025 and the tensor is 0.5 everywhere.
  for (int radius : {3, 200}) {
    // side = 2r + 3 makes the window plus one pixel fill the image exactly, centred at (r + 1, r +
    // 1); radius 200 gives 401^2 window pixels and sums near 1.05e10.
    const int side = 2 * radius + 3;
    std::vector<unsigned char> stripes(std::size_t(side) * side + 31);
    for (int v = 0; v < side; ++v)
      for (int u = 0; u < side; ++u) stripes[std::size_t(v * side + u)] = (u + v) % 4 < 2 ? 0 : 255;
    float tensor[3];
    structure_tensor(tensor, stripes.data(), side, radius + 1, radius + 1, radius);
    EXPECT_FLOAT_EQ(tensor[0], 0.5f) << "radius " << radius;
    EXPECT_FLOAT_EQ(tensor[1], 0.5f) << "radius " << radius;
    EXPECT_FLOAT_EQ(tensor[2], 0.5f) << "radius " << radius;
  }
  // A diagonal tensor's smaller eigenvalue is its smaller entry.
  const float diagonal[3] = {0.5f, 0.0f, 0.25f};
  // Eigenvalues 0.5 and 0.25; Harris is the determinant 0.125 minus k times the squared trace
  // 0.75^2 = 0.5625.
  EXPECT_FLOAT_EQ(shi_tomasi_measure(diagonal), 0.25f);
  EXPECT_FLOAT_EQ(harris_measure(diagonal, 0.04), float(0.125 - 0.04 * 0.5625));
}

}  // namespace
}  // namespace vision
