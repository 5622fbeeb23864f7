// One bit per cell of 2 x 2 (or 8 x 8) pixels over one pyramid level, marking where corners
// already have measurements so that new ones keep their distance. A plain value used on one thread;
// positions are pixels of the grid's level.
#pragma once

#include <cstdint>
#include <vector>

namespace slam {

struct OccupancyGrid {
  int cols = 0;
  int rows = 0;
  std::vector<std::uint32_t> bits;  // row order, 32 cells a word
  int cells = 0;

  OccupancyGrid() = default;
  // Throws std::invalid_argument for a negative size.
  OccupancyGrid(int cols, int rows);

  // Marks the cells from column (x - 8) / 2 to (x + 8) / 2 and row (y - 8) / 2 to (y + 8) / 2
  // (division truncating toward zero), clipped to the grid.
  void mark_cells_2px(int x, int y);
  // The same for cells of 8 pixels within 16: columns (x - 16) / 8 to (x + 16) / 8.
  void mark_cells_8px(int x, int y);
  // False outside the grid.
  bool is_marked(int col, int row) const;

 private:
  void mark_around(int x, int y, int reach, int cell_size);
};

}  // namespace slam
