/*
 * Checks OccupancyGrid against hand-worked cell ranges. Each case marks one position on a fresh
 * grid and then compares every cell, so both missing and extra marks show up. A last test checks
 * word packing, reads outside the grid and the negative-size throw.
 */
#include "sdk/vision/occupancy_grid.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace slam {
namespace {

// Brute force over every cell: marked exactly when inside the truncated, clipped ranges.
void expect_marked_block(const OccupancyGrid& grid, int col_begin, int col_end, int row_begin,
                         int row_end) {
  for (int row = 0; row < grid.rows; ++row) {
    for (int col = 0; col < grid.cols; ++col) {
      // Bounds are inclusive, as in the marking loops.
      const bool inside = col >= col_begin && col <= col_end && row >= row_begin && row <= row_end;
      EXPECT_EQ(grid.is_marked(col, row), inside) << col << ", " << row;
    }
  }
}

TEST(OccupancyGridTest, MarksTheCellsWithinEightPixelsClippedToTheGrid) {
  struct Case {
    int x, y, col_begin, col_end, row_begin, row_end;
  } cases[] = {
      {20, 20, 6, 14, 6, 14},  // (20 - 8) / 2 = 6 to (20 + 8) / 2 = 14
      {21, 21, 6, 14, 6, 14},  // odd positions truncate: 13 / 2 = 6, 29 / 2 = 14
      {3, 0, 0, 5, 0, 4},      // -5 / 2 = -2 clipped to 0
      {-9, 0, 0, 0, 0, 4},     // (-9 + 8) / 2 truncates toward zero, to column 0
      {75, 45, 33, 39, 18, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    // 40 x 25 cells of 2 pixels: (75, 45) reaches column 83 / 2 = 41 and row 53 / 2 = 26, clipped
    // to 39 and 24.
    OccupancyGrid grid(40, 25);
    grid.mark_cells_2px(c.x, c.y);
    expect_marked_block(grid, c.col_begin, c.col_end, c.row_begin, c.row_end);
  }
}

TEST(OccupancyGridTest, MarksTheEightPixelCellsWithinSixteenPixels) {
  struct Case {
    int x, y, col_begin, col_end, row_begin, row_end;
  } cases[] = {
      {100, 60, 10, 14, 5, 9},  // (100 - 16) / 8 = 10 to 116 / 8 = 14
      {7, 3, 0, 2, 0, 2},       // -9 / 8 = -1 clipped to 0
      {639, 479, 77, 79, 57, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    // (639, 479) starts at column 623 / 8 = 77 and row 463 / 8 = 57; its ends clip to 79 and 59.
    OccupancyGrid grid(80, 60);
    grid.mark_cells_8px(c.x, c.y);
    expect_marked_block(grid, c.col_begin, c.col_end, c.row_begin, c.row_end);
  }
}

TEST(OccupancyGridTest, PacksOneBitPerCellAcrossWords) {
  OccupancyGrid grid(33, 2);
  EXPECT_EQ(grid.cells, 66);
  // 66 cells need ceil(66 / 32) = 3 words.
  EXPECT_EQ(grid.bits.size(), 3u);
  // Column 33 is past the last column, so false, even though bit 33 exists as cell (0, 1).
  EXPECT_FALSE(grid.is_marked(33, 0));
  EXPECT_FALSE(grid.is_marked(-1, 0));
  EXPECT_THROW(OccupancyGrid(-1, 2), std::invalid_argument);
}

}  // namespace
}  // namespace slam
