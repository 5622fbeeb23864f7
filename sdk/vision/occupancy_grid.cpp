/*
 * Stores the grid's cells one bit each, cell (col, row) at bit row * cols + col, 32 cells per
 * word. Marking turns a position and reach into a truncated, clipped rectangle of cells and sets
 * them all; reading answers false outside the grid.
 */
#include "sdk/vision/occupancy_grid.h"

#include <algorithm>
#include <stdexcept>

namespace slam {

OccupancyGrid::OccupancyGrid(int cols_count, int rows_count) {
  if (cols_count < 0 || rows_count < 0) throw std::invalid_argument("OccupancyGrid: negative size");
  cols = cols_count;
  rows = rows_count;
  cells = cols * rows;
  // Rounds up: 66 cells take 3 words.
  bits.assign((static_cast<std::size_t>(cells) + 31) / 32, 0);
}

void OccupancyGrid::mark_cells_2px(int x, int y) {
  mark_around(x, y, 8, 2);
}

void OccupancyGrid::mark_cells_8px(int x, int y) {
  mark_around(x, y, 16, 8);
}

void OccupancyGrid::mark_around(int x, int y, int reach, int cell_size) {
  // Division truncates toward zero, so x = -9 with reach 8 gives (-17) / 2 = -8, clipped to 0, and
  // an end of (-1) / 2 = 0.
  const int col_begin = std::max((x - reach) / cell_size, 0);
  const int col_end = std::min((x + reach) / cell_size, cols - 1);
  const int row_begin = std::max((y - reach) / cell_size, 0);
  const int row_end = std::min((y + reach) / cell_size, rows - 1);
  // A position far past the grid leaves end below begin and marks nothing: x = 100 on 40 columns
  // gives begin 46, end 39.
  for (int row = row_begin; row <= row_end; ++row) {
    for (int col = col_begin; col <= col_end; ++col) {
      const int cell = row * cols + col;
      bits[cell / 32] |= 1u << (cell % 32);
    }
  }
}

bool OccupancyGrid::is_marked(int col, int row) const {
  if (col < 0 || row < 0 || col >= cols || row >= rows) return false;
  const int cell = row * cols + col;
  return (bits[cell / 32] >> (cell % 32)) & 1u;
}

}  // namespace slam
