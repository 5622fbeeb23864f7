/*
 * Tests the Pyramid: level sizes and half-sampling, the frame entry points and their size checks,
 * per-level FAST thresholds, selection with and without the configurable filter, caching and reuse
 * of memory across frames, the best and grid-distributed corner queries, and the corner grid with
 * its segment walk. Helpers either render a seeded textured image or write the raw or selected
 * lists and the level ranges directly, so that later calls work on hand-placed corners. The
 * expected results come from independent code: the plain FAST detector, the FAST score, the
 * structure-tensor measures and a brute-force cell test. Tests that change global configuration
 * keys use a fixture that resets every key it set.
 */
#include "sdk/vision/pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "sdk/core/config_store.h"
#include "sdk/core/pixel_conversions.h"
#include "sdk/vision/fast_corners.h"
#include "sdk/vision/testing/textured_image.h"
#include "sdk/vision/two_view_geometry.h"

namespace SIFT {
namespace {

using vision::ImageSlice;

// Renders a seeded textured grey image and builds the pyramid from it with set_image, which also
// resizes the levels to width x height.
void load_textured(Pyramid& pyramid, int width, int height, std::uint32_t seed = 1) {
  const auto pixels = vision::testing::render_textured_image(width, height, seed);
  pyramid.set_image(ImageSlice<const unsigned char>(pixels.data(), width, height));
}

// Replaces the raw corners by hand-placed ones on one level, so that detection is skipped.
void inject_raw(Pyramid& pyramid, int level, const std::vector<DetectedCorner>& corners) {
  // Clearing first drops any earlier raw, selected and grid contents, so that only the injected
  // corners remain; by the header, selection then scores and suppresses them itself.
  pyramid.clear_corners();
  pyramid.raw = corners;
  for (Pyramid::Level& l : pyramid.levels)
    l.raw_begin = l.raw_end = l.number <= level ? 0 : int(corners.size());
  pyramid.levels[level].raw_end = int(corners.size());
}

// Sets the selection directly (cached for filter flag false).
void inject_selected(Pyramid& pyramid, std::vector<DetectedCorner> corners) {
  pyramid.clear_corners();
  // A single placeholder raw corner at (3, 3) on level 0 keeps the raw list non-empty while the
  // selection is written by hand.
  pyramid.raw.push_back({3, 3, 0, 0});
  // Orders by level, then by score with the highest first, which is the selected list's order in
  // the header; the sort is stable, so equal scores keep their input order.
  std::stable_sort(corners.begin(), corners.end(),
                   [](const DetectedCorner& a, const DetectedCorner& b) {
                     return a.level < b.level || (a.level == b.level && a.score > b.score);
                   });
  pyramid.selected = corners;
  int begin = 0;
  // Each level takes the run of corners with its number, starting where the previous level ended;
  // this works only because the list is sorted by level. With levels {0, 0, 2}: level 0 gets [0,
  // 2), level 1 gets [2, 2), level 2 gets [2, 3), and levels 3 and 4 get [3, 3).
  for (Pyramid::Level& level : pyramid.levels) {
    int end = begin;
    while (end < int(corners.size()) && corners[std::size_t(end)].level == level.number) ++end;
    level.selected_begin = begin;
    level.selected_end = end;
    begin = end;
  }
  pyramid.last_filter = false;
}

// Records every key it sets and sets each one back to an empty value list after the test, so that
// no later test sees the changed configuration.
class ConfigKeys : public ::testing::Test {
 protected:
  void set(const std::string& key, const std::string& value) {
    vision::global_config.set_string(key, value);
    keys_.push_back(key);
  }
  void TearDown() override {
    for (const std::string& key : keys_) vision::global_config.set_values(key, {});
  }

 private:
  std::vector<std::string> keys_;
};

// Before allocation each level has a zero-width view but already points back at its pyramid.
TEST(Pyramid, LevelsHalveStepByStep) {
  Pyramid pyramid;
  for (const Pyramid::Level& level : pyramid.levels) {
    EXPECT_EQ(level.view.width, 0);
    EXPECT_EQ(level.pyramid, &pyramid);
  }
  // Each size is the one above shifted right by one: 101 -> 50 -> 25 -> 12 -> 6 and 75 -> 37 -> 18
  // -> 9 -> 4, which equals 101 >> i and 75 >> i.
  const int sizes[][2] = {{101, 75}, {50, 37}, {25, 18}, {12, 9}, {6, 4}};
  pyramid.allocate_levels(101, 75);
  for (int i = 0; i < Pyramid::kLevelCount; ++i) {
    EXPECT_EQ(pyramid.levels[i].number, i);
    EXPECT_EQ(pyramid.levels[i].view.width, sizes[i][0]);
    EXPECT_EQ(pyramid.levels[i].view.height, sizes[i][1]);
    // A stride equal to the width and a view over the level's own image show that the levels are
    // packed and owned by the pyramid.
    EXPECT_EQ(pyramid.levels[i].view.stride, sizes[i][0]);
    EXPECT_EQ(pyramid.levels[i].view.data, pyramid.levels[i].image.data);
  }
}

// Allocating the same size keeps the corners, while a smaller size empties both lists, every range
// and every grid. A later query must then detect afresh on the new levels.
TEST(Pyramid, ResizingTheLevelsDropsTheCornersOfTheOldSize) {
  Pyramid pyramid;
  load_textured(pyramid, 160, 120);
  pyramid.build_corner_grids();
  pyramid.detect_corners(Pyramid::default_thresholds(), true);
  ASSERT_FALSE(pyramid.raw.empty());
  pyramid.allocate_levels(160, 120);
  EXPECT_FALSE(pyramid.raw.empty()) << "the same size keeps them";

  // The corners of the larger image would be scored outside the smaller levels.
  pyramid.allocate_levels(40, 30);
  EXPECT_TRUE(pyramid.raw.empty());
  EXPECT_TRUE(pyramid.selected.empty());
  for (const Pyramid::Level& level : pyramid.levels) {
    EXPECT_EQ(level.raw_end, 0);
    EXPECT_EQ(level.selected_end, 0);
    EXPECT_TRUE(level.cells.empty());
  }
  std::vector<DetectedCorner> best;
  pyramid.best_corners(best, 1000, Pyramid::default_thresholds(), true);
  // Every corner returned must lie inside its own level's bounds.
  for (const DetectedCorner& corner : best) {
    EXPECT_LT(corner.x, float(pyramid.levels[corner.level].view.width));
    EXPECT_LT(corner.y, float(pyramid.levels[corner.level].view.height));
  }
}

// The source rows are 45 bytes apart, but only 37 columns hold image data; the padding is 0xEE.
// Level 0 must equal the 37 x 21 image and nothing of the padding. Each lower pixel must be the
// truncated mean of the 2 x 2 block above it. For example, the 18-column level 1 uses columns 0 to
// 35 of level 0 and ignores column 36.
TEST(Pyramid, SetImageCopiesAPaddedViewAndHalfSamplesEachLevel) {
  const int w = 37, h = 21, stride = 45;
  std::vector<unsigned char> padded(std::size_t(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      padded[std::size_t(y * stride + x)] = static_cast<unsigned char>((x * 7 + y * 13) % 256);
  Pyramid pyramid;
  pyramid.set_image(ImageSlice<const unsigned char>(padded.data(), w, h, stride));
  ASSERT_EQ(pyramid.levels[0].view.width, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(pyramid.levels[0].view(x, y), padded[std::size_t(y * stride + x)]);
  for (int i = 1; i < Pyramid::kLevelCount; ++i) {
    const auto& up = pyramid.levels[i - 1].view;
    const auto& level = pyramid.levels[i].view;
    for (int y = 0; y < level.height; ++y)
      for (int x = 0; x < level.width; ++x) {
        const int sum = up(2 * x, 2 * y) + up(2 * x + 1, 2 * y) + up(2 * x, 2 * y + 1) +
                        up(2 * x + 1, 2 * y + 1);
        ASSERT_EQ(level(x, y), sum / 4) << "level " << i;
      }
  }
}

// The expected level 0 of each format comes from the matching conversion function, so the test
// checks that each entry point uses that conversion and not any particular formula.
TEST(Pyramid, FrameEntryPointsConvertEachVideoFormat) {
  const int w = 48, h = 32;
  const auto grey = vision::testing::render_textured_image(w, h, 9);
  std::vector<std::uint16_t> rgb565(std::size_t(w) * h);
  std::vector<unsigned char> bgra(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < rgb565.size(); ++i) {
    rgb565[i] = static_cast<std::uint16_t>(grey[i] * 257u);
    for (int c = 0; c < 4; ++c)
      bgra[i * 4 + std::size_t(c)] = static_cast<unsigned char>(grey[i] + c);
  }
  std::vector<unsigned char> expected(std::size_t(w) * h + 31);
  const ImageSlice<unsigned char> expected_view(expected.data(), w, h);

  Pyramid pyramid;
  pyramid.allocate_levels(w, h);
  auto check = [&](const char* what) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(pyramid.levels[0].view(x, y), expected_view(x, y)) << what;
    // A non-zero pixel on level 4 shows that the lower levels were rebuilt from the frame as well.
    EXPECT_GT(pyramid.levels[4].view(1, 1), 0) << what;
    // A new frame must empty the corners, even after grids built on the previous image had
    // detected them.
    EXPECT_TRUE(pyramid.raw.empty()) << what;
  };
  // Building grids before the first frame and again before the last one gives each frame corners
  // and grids to clear; the final check shows that the BGRA frame emptied level 0's grid.
  pyramid.build_corner_grids();
  vision::copy_gray(grey.data(), expected_view);
  pyramid.set_image_gray(grey.data(), w, h);
  check("grey");
  pyramid.set_image_data(grey.data(), w, h);
  check("grey view");
  vision::rgb565_to_gray(rgb565.data(), expected_view);
  pyramid.set_image_rgb565(rgb565.data(), w, h);
  check("rgb565");
  vision::bgra_to_gray(bgra.data(), expected_view);
  pyramid.build_corner_grids();
  pyramid.set_image_bgra(bgra.data(), w, h);
  check("bgra");
  EXPECT_TRUE(pyramid.levels[0].cells.empty());
}

// The pyramid has level 0 set to 32 x 24. Every size tried differs from it: larger, one column
// more, one row more, smaller, and zero. The buffers are big enough for the largest size, so only
// the size check can reject a frame.
TEST(Pyramid, FrameOfAnotherSizeIsRefused) {
  Pyramid pyramid;
  pyramid.allocate_levels(32, 24);
  const std::vector<unsigned char> frame(64 * 48 * 4, 200);
  const std::vector<std::uint16_t> frame565(64 * 48, 0xFFFF);
  const int sizes[][2] = {{64, 48}, {33, 24}, {32, 25}, {16, 12}, {0, 0}};
  for (const auto& size : sizes) {
    EXPECT_THROW(pyramid.set_image_bgra(frame.data(), size[0], size[1]), std::invalid_argument);
    EXPECT_THROW(pyramid.set_image_gray(frame.data(), size[0], size[1]), std::invalid_argument);
    EXPECT_THROW(pyramid.set_image_data(frame.data(), size[0], size[1]), std::invalid_argument);
    EXPECT_THROW(pyramid.set_image_rgb565(frame565.data(), size[0], size[1]),
                 std::invalid_argument);
  }
  // A null pixel pointer is refused even when its size matches.
  EXPECT_THROW(pyramid.set_image_gray(nullptr, 32, 24), std::invalid_argument);
  // After the refusals, level 0 still has its old size.
  EXPECT_EQ(pyramid.levels[0].view.width, 32);
  EXPECT_EQ(pyramid.levels[0].view(5, 5), 0);  // nothing was written
}

TEST(Pyramid, ThresholdsPerLevelAreFixedOncePerImage) {
  struct Case {
    std::vector<int> thresholds;
    int expected[5];
  };
  // Each case traces the rule: one value serves all five levels; {20, 12} repeats the last value;
  // an empty list gives 10; a sixth value is ignored; and 300 and -4 are clamped to 255 and 0,
  // with 0 repeated on the later levels.
  const Case cases[] = {
      {{20}, {20, 20, 20, 20, 20}},   {{20, 12}, {20, 12, 12, 12, 12}},
      {{}, {10, 10, 10, 10, 10}},     {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5}},
      {{300, -4}, {255, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Pyramid pyramid;
    load_textured(pyramid, 160, 120);
    pyramid.detect_raw_corners(c.thresholds);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pyramid.levels[i].fast_threshold, c.expected[i]);
  }
  Pyramid pyramid;
  load_textured(pyramid, 160, 120);
  // A second detection on the same image with another threshold must keep the first threshold and
  // the first corners.
  pyramid.detect_raw_corners({20});
  const auto first = pyramid.raw;
  pyramid.detect_raw_corners({5});
  EXPECT_EQ(pyramid.levels[0].fast_threshold, 20);
  EXPECT_EQ(pyramid.raw.size(), first.size());
}

TEST(Pyramid, RawCornersAreEachLevelsFastCornersInOrder) {
  Pyramid pyramid;
  load_textured(pyramid, 640, 480, 4);
  // For each level, the reference uses threshold 12 on level 0 and 8 on the others, which is {12,
  // 8} expanded as in the threshold test.
  pyramid.detect_raw_corners({12, 8});
  int begin = 0;
  for (const Pyramid::Level& level : pyramid.levels) {
    std::vector<DetectedCorner> expected;
    vision::detect_fast_corners_plain(
        level.view.data, level.view.width, level.view.height, level.view.stride, expected,
        static_cast<unsigned char>(level.number == 0 ? 12 : 8), level.number);
    // Each level's range must start where the previous one ended; the last check shows that
    // together the ranges cover the whole raw list.
    EXPECT_EQ(level.raw_begin, begin);
    ASSERT_EQ(level.raw_end - level.raw_begin, int(expected.size())) << "level " << level.number;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const DetectedCorner& got = pyramid.raw[std::size_t(level.raw_begin) + i];
      ASSERT_EQ(got.x, expected[i].x);
      ASSERT_EQ(got.y, expected[i].y);
      ASSERT_EQ(got.level, level.number);
    }
    begin = level.raw_end;
  }
  EXPECT_EQ(begin, int(pyramid.raw.size()));
}

TEST(Pyramid, UniformImageHasNoCorners) {
  // Every query on a uniform image must come back empty. `best` starts with three elements, so an
  // empty result shows that best_corners replaces its output rather than appending to it.
  std::vector<unsigned char> flat(160 * 120 + 31, 128);
  Pyramid pyramid;
  pyramid.set_image(ImageSlice<const unsigned char>(flat.data(), 160, 120));
  std::vector<DetectedCorner> best(3), work, spread;
  pyramid.best_corners(best, 100, Pyramid::default_thresholds(), true);
  EXPECT_TRUE(best.empty());
  pyramid.distributed_corners(work, spread, 5, 3, 10, 1, Pyramid::default_thresholds(), true);
  EXPECT_TRUE(spread.empty());
  pyramid.build_corner_grids();
  std::vector<int> along;
  pyramid.levels[0].corners_along_segment(0, 0, 159, 119, along);
  EXPECT_TRUE(along.empty());
}

TEST(Pyramid, SelectionWithoutFilterIsTheSuppressedFastCornersByScore) {
  Pyramid pyramid;
  load_textured(pyramid, 320, 240, 8);
  pyramid.detect_corners({10}, false);
  for (const Pyramid::Level& level : pyramid.levels) {
    int offsets[16];
    vision::fast_circle_offsets(level.view.stride, offsets);
    // The FAST score is recomputed at each corner with the same threshold, 10, on the level's own
    // view.
    auto score_at = [&](const DetectedCorner& c) {
      return vision::fast9_corner_score(&level.view(int(c.x), int(c.y)), offsets, 10);
    };
    std::map<std::pair<int, int>, int> raw_score;
    for (int i = level.raw_begin; i < level.raw_end; ++i) {
      const DetectedCorner& c = pyramid.raw[std::size_t(i)];
      raw_score[{int(c.x), int(c.y)}] = score_at(c);
    }
    std::set<std::pair<int, int>> kept;
    for (int i = level.selected_begin; i < level.selected_end; ++i) {
      const DetectedCorner& c = pyramid.selected[std::size_t(i)];
      ASSERT_EQ(c.level, level.number);
      // A selected corner must be a raw position, carry its recomputed score, and follow the
      // descending order within its level.
      ASSERT_EQ(raw_score.count({int(c.x), int(c.y)}), 1u);
      ASSERT_EQ(c.score, float(score_at(c)));
      if (i > level.selected_begin) {
        ASSERT_GE(pyramid.selected[std::size_t(i - 1)].score, c.score);
      }
      kept.insert({int(c.x), int(c.y)});
    }
    // A raw corner is kept exactly when no 8-neighbour corner matches or beats its score.
    for (const auto& [position, score] : raw_score) {
      bool beaten = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          auto it = raw_score.find({position.first + dx, position.second + dy});
          // With `>=`, a tie also counts as beaten, so two adjacent raw corners with equal scores
          // are both dropped.
          beaten = beaten || (it != raw_score.end() && it->second >= score);
        }
      ASSERT_EQ(kept.count(position) == 1, !beaten);
    }
  }
}

TEST_F(ConfigKeys, FilterDropsCornersTooNearTheBorder) {
  set("vision.fast.threshold_value", "-1e9");  // every measure passes: only borders count
  set("vision.fast.st_radius", "3");
  Pyramid pyramid;
  load_textured(pyramid, 100, 60);
  inject_raw(pyramid, 0,
             {{3, 30, 0, 0},
              {4, 20, 0, 0},
              {50, 3, 0, 0},
              {60, 4, 0, 0},
              {95, 40, 0, 0},
              {96, 50, 0, 0},
              {30, 55, 0, 0},
              {40, 56, 0, 0}});
  // With radius 3 on the 100 x 60 image, corners at x = 3 and y = 3 are dropped while 4 stays, and
  // corners at x = 96 and y = 56 are dropped while 95 and 55 stay.
  pyramid.detect_corners({10}, true);
  std::set<std::pair<float, float>> kept;
  for (const DetectedCorner& c : pyramid.selected) kept.insert({c.x, c.y});
  const std::set<std::pair<float, float>> expected = {{4, 20}, {60, 4}, {95, 40}, {30, 55}};
  EXPECT_EQ(kept, expected);
}

// Picks a raw corner away from the borders whose Shi-Tomasi measure is more than twice its Harris
// measure (radius 3, k = 0.04). It then sets the filter threshold between the two, so that the
// threshold measure alone decides whether the corner survives. The ranking measure decides which
// value becomes its score.
TEST_F(ConfigKeys, FilterMeasuresFollowTheConfiguration) {
  Pyramid pyramid;
  load_textured(pyramid, 200, 150, 12);
  pyramid.detect_raw_corners({10});
  // A raw corner with a clear gap between its two measures.
  const auto& view = pyramid.levels[0].view;
  DetectedCorner chosen;
  float shi = 0, harris = 0;
  for (int i = pyramid.levels[0].raw_begin; i < pyramid.levels[0].raw_end; ++i) {
    const DetectedCorner& c = pyramid.raw[std::size_t(i)];
    // The 10-pixel margin keeps the radius-3 tensor window and the filter's border check away from
    // the image edges.
    if (c.x < 10 || c.y < 10 || c.x > 190 || c.y > 140) continue;
    float tensor[3];
    vision::structure_tensor(tensor, view.data, view.stride, int(c.x), int(c.y), 3);
    const float s = vision::shi_tomasi_measure(tensor), h = vision::harris_measure(tensor, 0.04);
    if (s > 2 * h && s - h > 1e-4f && h > 0) {
      chosen = c, shi = s, harris = h;
      break;
    }
  }
  ASSERT_GT(shi, 0) << "no suitable corner in the scene";
  // The midpoint of the two measures, scaled by 65025; the corner passes only when its threshold
  // measure is the larger Shi-Tomasi one.
  const double between = (shi + harris) / 2 * 65025.0;

  struct Case {
    const char* threshold_measure;
    const char* ranking_measure;
    bool kept;
    float score;
  };
  // In these cases any name other than the exact "shi-tomasi" gives the Harris result:
  // "Shi-Tomasi" as the threshold measure drops the corner, and "shi_tomasi" as the ranking
  // measure scores it with Harris.
  const Case cases[] = {
      {"shi-tomasi", "harris", true, harris},     {"harris", "harris", false, 0},
      {"Shi-Tomasi", "harris", false, 0},         {"shi-tomasi", "shi-tomasi", true, shi},
      {"shi-tomasi", "shi_tomasi", true, harris},
  };
  for (const Case& c : cases) {
    set("vision.fast.threshold_value", std::to_string(between));
    set("vision.fast.threshold_measure", c.threshold_measure);
    set("vision.fast.ranking_measure", c.ranking_measure);
    // Re-injecting clears the previous selection, so each case selects again under its own
    // configuration.
    inject_raw(pyramid, 0, {chosen});
    pyramid.detect_corners({10}, true);
    ASSERT_EQ(pyramid.selected.size(), c.kept ? 1u : 0u) << c.threshold_measure;
    if (c.kept) {
      EXPECT_EQ(pyramid.selected[0].score, c.score) << c.ranking_measure;
    }
  }
}

TEST(Pyramid, SelectionIsCachedPerFilterFlag) {
  Pyramid pyramid;
  load_textured(pyramid, 160, 120);
  pyramid.detect_corners({10}, false);
  ASSERT_FALSE(pyramid.selected.empty());
  // The marker survives a second call with the same flag, which shows that the selection is not
  // rebuilt. Switching to true rebuilds it and records the flag, and switching back to false
  // rebuilds it again, so the marker is gone.
  pyramid.selected[0].score = -42;  // a marker a new selection would not reproduce
  pyramid.detect_corners({10}, false);
  EXPECT_EQ(pyramid.selected[0].score, -42);
  pyramid.detect_corners({10}, true);
  EXPECT_TRUE(pyramid.last_filter);
  pyramid.detect_corners({10}, false);
  EXPECT_NE(pyramid.selected[0].score, -42);
}

TEST(Pyramid, NextFramesReuseTheCornerListsAndGridMemory) {
  // One pyramid object takes frame after frame: the lists and grid blocks of the first frame
  // serve the next ones, and the results are those of a fresh pyramid.
  const std::vector<unsigned char> first = vision::testing::render_textured_image(160, 120, 1);
  const std::vector<unsigned char> second = vision::testing::render_textured_image(160, 120, 2);
  Pyramid reused;
  reused.allocate_levels(160, 120);
  reused.set_image_gray(first.data(), 160, 120);
  reused.detect_corners({10}, true);
  reused.build_corner_grids();
  const DetectedCorner* raw_memory = reused.raw.data();
  const DetectedCorner* selected_memory = reused.selected.data();
  const std::size_t raw_capacity = reused.raw.capacity();
  const int block_bytes = reused.block_bytes();
  ASSERT_GT(block_bytes, 0);
  // Setting the same frame again empties the lists but keeps their capacity, and block_bytes falls
  // to 0 because the blocks move to the spare list. Detecting again must then reuse the same list
  // memory and the same total of block bytes.
  reused.set_image_gray(first.data(), 160, 120);
  EXPECT_TRUE(reused.raw.empty());
  EXPECT_EQ(reused.block_bytes(), 0);
  EXPECT_EQ(reused.raw.capacity(), raw_capacity);
  reused.detect_corners({10}, true);
  reused.build_corner_grids();
  EXPECT_EQ(reused.raw.data(), raw_memory);
  EXPECT_EQ(reused.selected.data(), selected_memory);
  EXPECT_EQ(reused.block_bytes(), block_bytes);

  // A new frame on the reused pyramid must give exactly the corners and scores of a fresh pyramid,
  // so the reused memory carries no results from earlier frames.
  reused.set_image_gray(second.data(), 160, 120);
  reused.detect_corners({10}, true);
  Pyramid fresh;
  fresh.allocate_levels(160, 120);
  fresh.set_image_gray(second.data(), 160, 120);
  fresh.detect_corners({10}, true);
  ASSERT_EQ(reused.selected.size(), fresh.selected.size());
  for (std::size_t i = 0; i < fresh.selected.size(); ++i) {
    EXPECT_EQ(reused.selected[i].x, fresh.selected[i].x);
    EXPECT_EQ(reused.selected[i].y, fresh.selected[i].y);
    EXPECT_EQ(reused.selected[i].score, fresh.selected[i].score);
  }
}

TEST(Pyramid, BestCornersAreTheHighestScoresOverAllLevels) {
  Pyramid pyramid;
  load_textured(pyramid, 320, 240, 5);
  std::vector<DetectedCorner> all;
  // An n larger than the selection returns every selected corner, ordered by score over all levels
  // rather than level by level; the test also expects corners from more than two levels.
  pyramid.best_corners(all, 1000000, {10}, true);
  ASSERT_EQ(all.size(), pyramid.selected.size());
  std::vector<float> expected;
  for (const DetectedCorner& c : pyramid.selected) expected.push_back(c.score);
  std::sort(expected.rbegin(), expected.rend());
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].score, expected[i]);
  std::set<int> levels;
  for (const DetectedCorner& c : all) levels.insert(c.level);
  EXPECT_GT(levels.size(), 2u);
  std::vector<DetectedCorner> top;
  // A smaller n returns a prefix of that same order.
  pyramid.best_corners(top, 25, {10}, true);
  ASSERT_EQ(top.size(), 25u);
  for (std::size_t i = 0; i < top.size(); ++i) EXPECT_EQ(top[i].score, expected[i]);
}

TEST(Pyramid, DistributedCornersFillQuotasThenBestLeftovers) {
  Pyramid pyramid;
  pyramid.allocate_levels(640, 480);  // 5 x 3 cells of 128 x 160 on level 0
  // 40 corners: 20 in the top-left border cell (scores 100..81), 20 in the centre cell
  // (80..61). per_cell = 40 / 15 = 2, border quota 2, inner quota (40 - 24) / 3 = 5.
  std::vector<DetectedCorner> corners;
  for (int i = 0; i < 20; ++i) corners.push_back({float(10 + i), 10, 0, float(100 - i)});
  for (int i = 0; i < 20; ++i) corners.push_back({float(300 + i), 240, 0, float(80 - i)});
  inject_selected(pyramid, corners);
  std::vector<DetectedCorner> work, out;
  pyramid.distributed_corners(work, out, 5, 3, 10, 1, {10}, false);
  // The trace of the expected list: the border cell's quota of 2 gives 100 and 99, and the centre
  // cell's quota of 5 gives 80 to 76. The leftovers then follow, best first: 98 to 81 (18 corners)
  // and 75 to 61 (15). That makes 2 + 5 + 18 + 15 = 40, every corner, since the cap of 5 x 3 x 10
  // = 150 is not reached.
  std::vector<float> expected = {100, 99, 80, 79, 78, 77, 76};
  for (int s = 98; s >= 81; --s) expected.push_back(float(s));
  for (int s = 75; s >= 61; --s) expected.push_back(float(s));
  ASSERT_EQ(out.size(), 40u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].score, expected[i]) << i;
  EXPECT_EQ(work.size(), 40u);

  // 400 corners, at least 26 in every cell: 150 come back, the best 10 of each cell.
  corners.clear();
  // Corner i lies in cell i % 15, with a score of 1000 - i, so cell c holds the corners c + 15k.
  // The offset i / 15 is at most 26, so every corner stays inside its 128 x 160 cell. Cells 0 to 9
  // get 27 corners and cells 10 to 14 get 26.
  for (int i = 0; i < 400; ++i) {
    const int cell = i % 15;
    corners.push_back({float(128 * (cell % 5) + 5 + i / 15), float(160 * (cell / 5) + 7 + i / 15),
                       0, float(1000 - i)});
  }
  inject_selected(pyramid, corners);
  pyramid.distributed_corners(work, out, 5, 3, 10, 1, {10}, false);
  ASSERT_EQ(out.size(), 150u);
  std::map<int, std::vector<float>> per_cell;
  for (const DetectedCorner& c : out)
    per_cell[int(c.x) / 128 + 5 * (int(c.y) / 160)].push_back(c.score);
  ASSERT_EQ(per_cell.size(), 15u);
  for (const auto& [cell, scores] : per_cell) {
    ASSERT_EQ(scores.size(), 10u);
    // The k-th pick of cell c is corner c + 15k, so its score is 1000 - c - 15k.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(scores[std::size_t(k)], float(1000 - cell - 15 * k));
  }
}

TEST(Pyramid, DistributedCornersBinEachCornerByItsOwnLevel) {
  Pyramid pyramid;
  pyramid.allocate_levels(640, 480);  // level 2 is 160 x 120: cells of 32 x 40
  std::vector<DetectedCorner> corners;
  // Each level-2 corner sits at the centre of one 32 x 40 cell, with scores 50 down to 36. The 15
  // level-0 corners all lie in the top-left cell of the level-0 grid, with scores 100 down to 86.
  for (int cell = 0; cell < 15; ++cell)
    corners.push_back(
        {float(32 * (cell % 5) + 16), float(40 * (cell / 5) + 20), 2, float(50 - cell)});
  for (int i = 0; i < 15; ++i) corners.push_back({float(5 + i), 5, 0, float(100 - i)});
  inject_selected(pyramid, corners);
  std::vector<DetectedCorner> work, out;
  pyramid.distributed_corners(work, out, 5, 3, 1, 1, {10}, false);
  // The best level-0 corner takes the top-left cell; every other cell takes its level-2 corner.
  ASSERT_EQ(out.size(), 15u);
  // With one slot per cell and a cap of 15, the top-left cell's level-0 corner (100) displaces
  // that cell's level-2 corner (50), and there is no room for leftovers. Binning the level-2
  // corners by level-0 coordinates would put all of them into the top-left cell.
  EXPECT_EQ(out[0].score, 100);
  for (int k = 1; k < 15; ++k) {
    EXPECT_EQ(out[std::size_t(k)].level, 2);
    EXPECT_EQ(out[std::size_t(k)].score, float(50 - k));
  }
}

TEST(Pyramid, DistributedCornersRefusesGridsWithoutInnerCells) {
  Pyramid pyramid;
  load_textured(pyramid, 64, 48);
  std::vector<DetectedCorner> work, out;
  // Each call breaks one rule: 2 columns, a border divisor of 0, or a per_cell of -1.
  EXPECT_THROW(pyramid.distributed_corners(work, out, 2, 3, 10, 1, {10}, false),
               std::invalid_argument);
  EXPECT_THROW(pyramid.distributed_corners(work, out, 5, 3, 10, 0, {10}, false),
               std::invalid_argument);
  EXPECT_THROW(pyramid.distributed_corners(work, out, 5, 3, -1, 1, {10}, false),
               std::invalid_argument);
}

TEST(Pyramid, GridCellsFollowTheLevelSize) {
  Pyramid pyramid;
  pyramid.allocate_levels(640, 480);
  pyramid.build_corner_grids();
  // 640 x 480 gives a 20 x 20 grid with cells of 32 x 24. On the 20 x 15 level 4 of a 320 x 240
  // pyramid, the grid has one cell per pixel.
  EXPECT_EQ(pyramid.levels[0].grid_cols, 20);
  EXPECT_EQ(pyramid.levels[0].grid_rows, 20);
  EXPECT_FLOAT_EQ(pyramid.levels[0].inv_cell_width, 1.0f / 32);
  Pyramid small;
  small.allocate_levels(320, 240);  // level 4 is 20 x 15: cells of 1 pixel
  small.build_corner_grids();
  EXPECT_EQ(small.levels[4].grid_cols, 20);
  EXPECT_EQ(small.levels[4].grid_rows, 15);
  EXPECT_FLOAT_EQ(small.levels[4].inv_cell_width, 1.0f);
}

// Corner indices of the level in every cell whose closed square the segment touches.
std::multiset<int> brute_force_along(const Pyramid& pyramid, int level_number, double x0, double y0,
                                     double x1, double y1) {
  const Pyramid::Level& level = pyramid.levels[level_number];
  // Maps level-0 pixels to the level's pixels as (x - off) / s, with s = 2^level and off = (s - 1)
  // / 2, and then to grid units. On level 2: s = 4 and off = 1.5, so a level-0 x of 17.5 becomes
  // level x 4.
  const double s = double(1 << level_number), off = (s - 1) / 2;
  const TooN::Vector<2> a = TooN::makeVector((x0 - off) / s * level.inv_cell_width,
                                             (y0 - off) / s * level.inv_cell_height);
  const TooN::Vector<2> b = TooN::makeVector((x1 - off) / s * level.inv_cell_width,
                                             (y1 - off) / s * level.inv_cell_height);
  // A multiset, so that an index reported twice by the grid walk shows up as a mismatch.
  std::multiset<int> out;
  for (int i = level.raw_begin; i < level.raw_end; ++i) {
    const DetectedCorner& c = pyramid.raw[std::size_t(i)];
    // Each corner's cell comes from its own level coordinates. The segment is shifted so that this
    // cell becomes the unit square at the origin, and the corner counts when the clipped segment
    // is not empty.
    const int col = int(c.x * level.inv_cell_width), row = int(c.y * level.inv_cell_height);
    TooN::Vector<2> ca = a - TooN::makeVector(col, row), cb = b - TooN::makeVector(col, row);
    if (vision::clip_segment_to_rect(1, 1, ca, cb)) out.insert(i);
  }
  return out;
}

// One corner on every third pixel of every level, so that each cell holds many.
void inject_dense_corners(Pyramid& pyramid) {
  pyramid.clear_corners();
  for (Pyramid::Level& level : pyramid.levels) {
    // The ranges are contiguous in level order, and every score is 0; on the 640 x 480 level 0
    // this gives 214 x 160 corners.
    level.raw_begin = int(pyramid.raw.size());
    for (int y = 0; y < level.view.height; y += 3)
      for (int x = 0; x < level.view.width; x += 3)
        pyramid.raw.push_back({float(x), float(y), level.number, 0});
    level.raw_end = int(pyramid.raw.size());
  }
  for (Pyramid::Level& level : pyramid.levels) level.build_corner_grid();
}

TEST(Pyramid, CornersAlongSegmentMatchBruteForceCellWalk) {
  Pyramid pyramid;
  pyramid.allocate_levels(640, 480);
  inject_dense_corners(pyramid);
  std::mt19937 rng(3);
  // Ends reach up to 100 pixels outside the 640 x 480 image. Every third trial uses a length of
  // 900, so its segment can cross the whole image.
  std::uniform_real_distribution<double> x(-100, 740), y(-100, 580), len(0, 200);
  std::uniform_real_distribution<double> angle(0, 2 * M_PI);
  int non_empty = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const int level = trial % 5;
    const double x0 = x(rng), y0 = y(rng), r = trial % 3 == 0 ? 900 : len(rng), t = angle(rng);
    const double x1 = x0 + r * std::cos(t), y1 = y0 + r * std::sin(t);
    std::vector<int> got;
    pyramid.levels[level].corners_along_segment(x0, y0, x1, y1, got);
    const std::multiset<int> got_set(got.begin(), got.end());
    ASSERT_EQ(got_set, brute_force_along(pyramid, level, x0, y0, x1, y1))
        << "level " << level << " (" << x0 << ", " << y0 << ") - (" << x1 << ", " << y1 << ")";
    non_empty += !got.empty();
  }
  // At least 300 of the 600 trials must find corners, so the comparison is not mostly between
  // empty sets.
  EXPECT_GT(non_empty, 300);
}

TEST(Pyramid, CornersAlongSegmentEdgeCases) {
  Pyramid pyramid;
  pyramid.allocate_levels(640, 480);  // level 0: cells of 32 x 24, 20 x 20
  inject_dense_corners(pyramid);
  const Pyramid::Level& level = pyramid.levels[0];
  auto cells_of = [&](const std::vector<int>& indices) {
    std::set<std::pair<int, int>> cells;
    for (int i : indices) {
      const DetectedCorner& c = pyramid.raw[std::size_t(i)];
      cells.insert({int(c.x) / 32, int(c.y) / 24});
    }
    return cells;
  };
  struct Case {
    const char* name;
    double x0, y0, x1, y1;
    std::set<std::pair<int, int>> cells;
  };
  const Case cases[] = {
      {"inside the last column", 630, 10, 630, 60, {{19, 0}, {19, 1}, {19, 2}}},
      {"inside the last row", 10, 470, 40, 470, {{0, 19}, {1, 19}}},
      {"inside one cell", 40, 30, 50, 40, {{1, 1}}},
      {"wholly outside", -50, -50, -10, 400, {}},
      {"beyond the right edge", 700, 10, 700, 300, {}},
      {"zero length", 100, 100, 100, 100, {}},
      {"not a number", std::nan(""), 100, 300, 100, {}},
      {"infinite end", 100, 100, HUGE_VAL, 100, {}},
      {"along a cell boundary", 40, 48, 70, 48, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
      {"through a cell corner", 60, 44, 68, 52, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
      {"long shallow diagonal", 0.5, 1, 639.5, 40, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    level.corners_along_segment(c.x0, c.y0, c.x1, c.y1, got);
    if (std::string(c.name) == "long shallow diagonal") {
      // Every one of the 20 columns, rows 0 and 1 only: a coarse fixed step skips cells.
      std::set<int> cols;
      for (const auto& cell : cells_of(got)) {
        cols.insert(cell.first);
        EXPECT_LE(cell.second, 1);
      }
      EXPECT_EQ(cols.size(), 20u);
      continue;
    }
    EXPECT_EQ(cells_of(got), c.cells) << c.name;
    // Besides the set of cells, no corner index may be reported twice.
    EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), got.size()) << c.name;
  }
}

TEST(Pyramid, CornersAlongSegmentSurvivesEndsNearTheLargestDouble) {
  // Cells of one pixel: the ends' grid coordinates are the pixel coordinates, and the
  // difference of the two ends overflows to infinity inside the clipping.
  Pyramid pyramid;
  // This makes the test's 20 x 15 level 0 the same size as the earlier 20 x 15 level, which had
  // one-pixel cells; the assertion below confirms the cell width.
  pyramid.allocate_levels(20, 15);
  inject_dense_corners(pyramid);
  const Pyramid::Level& level = pyramid.levels[0];
  ASSERT_EQ(level.inv_cell_width, 1.0f);
  const double big = std::numeric_limits<double>::max();
  const double ends[][4] = {{-big, 7.5, big, 7.5}, {3.5, -big, 3.5, big}, {-big, -big, big, big}};
  for (const auto& e : ends) {
    std::vector<int> got;
    level.corners_along_segment(e[0], e[1], e[2], e[3], got);
    // The walk may return any cells here; it must only keep every index within this level's raw
    // range.
    for (int i : got) {
      ASSERT_GE(i, level.raw_begin);
      ASSERT_LT(i, level.raw_end);
    }
  }
}

TEST(Pyramid, GridHoldsEveryCornerOnceAcrossManyBlocks) {
  // 30 000 corners in 400 cells need hundreds of chunks and many blocks.
  Pyramid pyramid;
  pyramid.allocate_levels(640, 480);
  std::vector<DetectedCorner> corners;
  // Corners every 5 pixels in x and every 2 in y give 128 x 240 = 30720 corners, about 77 in each
  // of the 400 cells, so each cell needs a list of several chunks.
  for (int y = 0; y < 480; y += 2)
    for (int x = 0; x < 640; x += 5) corners.push_back({float(x), float(y), 0, 0});
  inject_raw(pyramid, 0, corners);
  pyramid.levels[0].build_corner_grid();
  std::vector<int> seen(corners.size(), 0);
  for (const Pyramid::GridCell& cell : pyramid.levels[0].cells) {
    // In the head chunk only the slots from free_count to 31 are filled; every later chunk is full
    // from slot 0.
    int slot = cell.free_count;
    for (const Pyramid::GridChunk* chunk = cell.chunk; chunk; chunk = chunk->next, slot = 0)
      for (int k = slot; k < 32; ++k) ++seen[std::size_t(chunk->index[k])];
  }
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << i;
  // Building again does nothing; a new image empties the grid.
  pyramid.levels[0].build_corner_grid();
  std::vector<int> along;
  // The segment along y = 0 only touches row 0 of cells, which covers y from 0 to 23.
  pyramid.levels[0].corners_along_segment(0, 0, 639, 0, along);
  EXPECT_EQ(along.size(), 128u * 12);  // row 0 of cells holds 12 rows of 128 corners
  // clear_corners must leave the grid cells empty.
  pyramid.clear_corners();
  EXPECT_TRUE(pyramid.levels[0].cells.empty());
}

}  // namespace
}  // namespace SIFT
