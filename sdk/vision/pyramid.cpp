/*
 * Builds a pyramid of kLevelCount gray images, each half the size of the one above, from frames in
 * several pixel formats, and finds FAST corners on each level. Raw corners of all levels share one
 * vector, each level keeping its index range. Selection appends a sorted run per level to another
 * shared vector, which best_corners merges and distributed_corners spreads over a grid. For
 * segment queries, each level files raw corner indices into grid cells whose chunk lists live in
 * blocks reused between frames. Setting an image resets all corners, so detection and grids follow
 * it.
 */
#include "sdk/vision/pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "sdk/core/config_store.h"
#include "sdk/core/pixel_conversions.h"
#include "sdk/vision/fast_corners.h"
#include "sdk/vision/two_view_geometry.h"

namespace SIFT {
namespace {

// Chunks start at the first properly aligned offset behind a block's link word, and as many
// whole chunks as fit follow: the count comes from the real chunk size, never a fixed 31.
constexpr std::size_t kChunkOffset = (sizeof(unsigned char*) + alignof(Pyramid::GridChunk) - 1) /
                                     alignof(Pyramid::GridChunk) * alignof(Pyramid::GridChunk);
static_assert(kChunkOffset + sizeof(Pyramid::GridChunk) <= 4096, "a block holds a chunk");

// Picks a level's FAST threshold: an empty list gives 10 on every level, and levels past the list
// reuse its last entry, so {20, 15} gives 20 on level 0 and 15 on levels 1 and up; -5 becomes 0
// and 300 becomes 255.
int level_threshold(const std::vector<int>& thresholds, int level) {
  if (thresholds.empty()) return 10;
  const int value =
      level < int(thresholds.size()) ? thresholds[std::size_t(level)] : thresholds.back();
  // Detection takes the threshold as a byte and the score's bisection never ends above 255.
  return std::clamp(value, 0, 255);
}

bool higher_score(const DetectedCorner& a, const DetectedCorner& b) {
  return a.score > b.score;
}

}  // namespace

Pyramid::Pyramid() {
  for (int i = 0; i < kLevelCount; ++i) {
    levels[i].number = i;
    levels[i].pyramid = this;
  }
}

Pyramid::~Pyramid() {
  release_blocks();
}

// An empty list, so build_corner_grids detects with threshold 10 on every level; the
// function-local static keeps the returned reference valid for the whole run.
const std::vector<int>& Pyramid::default_thresholds() {
  static const std::vector<int> thresholds;
  return thresholds;
}

// Each level halves the previous size with truncation, e.g. 641x481, then 320x240, then 160x120;
// only negative sizes throw.
void Pyramid::allocate_levels(int width, int height) {
  if (width < 0 || height < 0) throw std::invalid_argument("Pyramid: negative image size");
  // Corners of an image of another size would be scored and filed at positions outside the
  // new levels.
  if (width != levels[0].view.width || height != levels[0].view.height) clear_corners();
  for (int i = 0; i < kLevelCount; ++i) {
    Level& level = levels[i];
    level.image.resize(width, height);
    level.view = level.image;
    level.number = i;
    level.pyramid = this;
    width /= 2;
    height /= 2;
  }
}

// Runs top down, because level i is made from level i - 1, which must already hold the new image.
void Pyramid::half_sample_levels() {
  for (int i = 1; i < kLevelCount; ++i) vision::half_sample(levels[i - 1].view, levels[i].view);
}

// Reallocates only when the size changes; unlike the set_image_* calls, this entry adopts a frame
// of any size.
void Pyramid::set_image(const vision::ImageSlice<const unsigned char>& image) {
  if (image.width != levels[0].view.width || image.height != levels[0].view.height)
    allocate_levels(image.width, image.height);
  reset_corners();
  const vision::ImageSlice<unsigned char>& dst = levels[0].view;
  if (image.packed()) {
    // memmove: the view may be level 0 itself.
    if (image.pixel_count() > 0) std::memmove(dst.data, image.data, image.pixel_count());
  } else {
    for (int y = 0; y < image.height; ++y)
      std::memmove(dst.row(y), image.row(y), std::size_t(image.width));
  }
  half_sample_levels();
}

// The set_image_* calls never reallocate, so a frame must match the current level-0 size; null
// pixels pass only for a frame with no pixels.
void Pyramid::check_frame_size(const void* pixels, int width, int height) const {
  if (width != levels[0].view.width || height != levels[0].view.height) {
    throw std::invalid_argument("Pyramid: frame of " + std::to_string(width) + "x" +
                                std::to_string(height) + " does not match the pyramid's " +
                                std::to_string(levels[0].view.width) + "x" +
                                std::to_string(levels[0].view.height));
  }
  if (pixels == nullptr && width > 0 && height > 0)
    throw std::invalid_argument("Pyramid: frame without pixels");
}

void Pyramid::set_image_data(const unsigned char* pixels, int width, int height) {
  check_frame_size(pixels, width, height);
  set_image(vision::ImageSlice<const unsigned char>(pixels, width, height));
}

void Pyramid::set_image_rgb565(const std::uint16_t* pixels, int width, int height) {
  check_frame_size(pixels, width, height);
  vision::rgb565_to_gray(pixels, levels[0].view);
  half_sample_levels();
  reset_corners();
}

void Pyramid::set_image_gray(const unsigned char* pixels, int width, int height) {
  check_frame_size(pixels, width, height);
  vision::copy_gray(pixels, levels[0].view);
  half_sample_levels();
  reset_corners();
}

void Pyramid::set_image_bgra(const unsigned char* pixels, int width, int height) {
  check_frame_size(pixels, width, height);
  vision::bgra_to_gray(pixels, levels[0].view);
  half_sample_levels();
  reset_corners();
}

// Drops corners and gives their memory back: the swaps with empty vectors release capacity and
// every block is deleted. Used when the image size changes; reset_corners is the per-frame
// variant.
void Pyramid::clear_corners() {
  std::vector<DetectedCorner>().swap(raw);
  std::vector<DetectedCorner>().swap(selected);
  std::vector<int>().swap(scores_);
  std::vector<DetectedCorner>().swap(suppressed_);
  suppressed_ready_ = false;
  for (Level& level : levels) {
    level.raw_begin = level.raw_end = level.selected_begin = level.selected_end = 0;
    std::vector<GridCell>().swap(level.cells);
  }
  release_blocks();
}

// Per-frame reset: vectors keep their capacity and blocks move to the spare list for the next
// frame's grids.
void Pyramid::reset_corners() {
  raw.clear();
  selected.clear();
  suppressed_.clear();
  suppressed_ready_ = false;
  for (Level& level : levels) {
    level.raw_begin = level.raw_end = level.selected_begin = level.selected_end = 0;
    level.cells.clear();
  }
  recycle_blocks();
}

// The first bytes of each block hold the link to the next block, copied with memcpy; every block
// in use moves onto the spare list, leaving block_list_ null so the next new_chunk takes a block.
void Pyramid::recycle_blocks() {
  while (block_list_ != nullptr) {
    unsigned char* previous;
    std::memcpy(&previous, block_list_, sizeof previous);
    std::memcpy(block_list_, &spare_blocks_, sizeof spare_blocks_);
    spare_blocks_ = block_list_;
    block_list_ = previous;
  }
  block_cursor_ = nullptr;
  block_bytes_ = 0;
}

void Pyramid::release_blocks() {
  recycle_blocks();
  while (spare_blocks_ != nullptr) {
    unsigned char* next;
    std::memcpy(&next, spare_blocks_, sizeof next);
    delete[] spare_blocks_;
    spare_blocks_ = next;
  }
}

// Places one chunk at the cursor, first taking a block when there is none or the current one has
// no room left; spare blocks are reused before new ones are allocated. A failed allocation is
// reported on stderr and returns null, and build_corner_grid then skips that corner.
Pyramid::GridChunk* Pyramid::new_chunk() {
  if (block_list_ == nullptr || block_cursor_ + sizeof(GridChunk) > block_list_ + kBlockBytes) {
    unsigned char* block = spare_blocks_;
    if (block != nullptr)
      std::memcpy(&spare_blocks_, block, sizeof spare_blocks_);
    else
      block = new (std::nothrow) unsigned char[kBlockBytes];
    if (block == nullptr) {
      std::fputs("Failed to allocate memory.\n", stderr);
      return nullptr;
    }
    std::memcpy(block, &block_list_, sizeof block_list_);
    block_list_ = block;
    block_cursor_ = block + kChunkOffset;
    block_bytes_ += int(kBlockBytes);
  }
  GridChunk* chunk = new (block_cursor_) GridChunk;
  block_cursor_ += sizeof(GridChunk);
  return chunk;
}

// Detects once per frame: while raw holds corners, later calls return and their thresholds are
// ignored. A frame where no corner is found runs detection again on each call.
void Pyramid::detect_raw_corners(const std::vector<int>& thresholds) {
  if (!raw.empty()) return;
  for (Level& level : levels) {
    level.fast_threshold = level_threshold(thresholds, level.number);
    level.raw_begin = int(raw.size());
    const vision::ImageSlice<unsigned char>& view = level.view;
    // Reserves about one corner per hundred pixels of this level on top of those already held.
    raw.reserve(raw.size() + view.pixel_count() / 100);
    // The detector also fills suppressed_, whose per-level ranges are kept so selection can copy
    // them instead of scoring again.
    suppressed_begin_[level.number] = int(suppressed_.size());
    vision::detect_and_suppress_fast_corners(view, raw, suppressed_,
                                             static_cast<unsigned char>(level.fast_threshold),
                                             level.number, vision::cpu_features());
    level.raw_end = int(raw.size());
    suppressed_end_[level.number] = int(suppressed_.size());
  }
  suppressed_ready_ = true;
}

// Selection is cached: it is rebuilt only when nothing was selected or the filter flag differs
// from the last call's.
void Pyramid::detect_corners(const std::vector<int>& thresholds, bool filter) {
  detect_raw_corners(thresholds);
  if (!selected.empty() && last_filter == filter) return;
  last_filter = filter;
  selected.clear();
  for (Level& level : levels) level.select_corners(filter);
}

// Appends this level's corners to the shared selected vector, so levels must run in order; the
// range it records is [selected_begin, selected_end).
void Pyramid::Level::select_corners(bool filter) {
  std::vector<DetectedCorner>& selected = pyramid->selected;
  selected_begin = int(selected.size());
  if (pyramid->suppressed_ready_) {
    const std::vector<DetectedCorner>& suppressed = pyramid->suppressed_;
    selected.insert(selected.end(), suppressed.begin() + pyramid->suppressed_begin_[number],
                    suppressed.begin() + pyramid->suppressed_end_[number]);
  } else {
    const DetectedCorner* begin = pyramid->raw.data() + raw_begin;
    const DetectedCorner* end = pyramid->raw.data() + raw_end;
    std::vector<int>& scores = pyramid->scores_;
    vision::fast9_score_corners(view, begin, end, scores, fast_threshold);
    vision::fast_nonmax_suppression(begin, end, scores, selected);
  }

  // Filtering rescores with the structure tensor: the configured threshold is divided by 65025,
  // which is 255 squared, corners whose threshold measure is not above it are dropped, and
  // survivors carry the configured ranking measure as their score.
  if (filter) {
    vision::ConfigStore& config = vision::global_config;
    const int radius = std::clamp(config.get_int("vision.fast.st_radius", 3), 0, 255);
    const float threshold =
        float(config.get_double("vision.fast.threshold_value", 100.0) / 65025.0);
    const bool threshold_shi_tomasi =
        config.get_string("vision.fast.threshold_measure", "shi-tomasi") == "shi-tomasi";
    const bool rank_shi_tomasi =
        config.get_string("vision.fast.ranking_measure", "harris") == "shi-tomasi";
    // Corners within radius + 1 pixels of an edge are dropped unscored; with radius 3 on a
    // 320-wide level, x must lie in 4..315.
    const int margin = radius + 1;
    std::size_t kept = std::size_t(selected_begin);
    for (std::size_t i = std::size_t(selected_begin); i < selected.size(); ++i) {
      DetectedCorner corner = selected[i];
      const int ix = int(corner.x), iy = int(corner.y);
      if (ix < margin || ix >= view.width - margin || iy < margin || iy >= view.height - margin)
        continue;
      float tensor[3];
      vision::structure_tensor(tensor, view, ix, iy, radius);
      const float shi_tomasi = vision::shi_tomasi_measure(tensor);
      const float harris = vision::harris_measure(tensor, 0.04);
      corner.score = rank_shi_tomasi ? shi_tomasi : harris;
      // Written always and counted only when it passes: the outcome is no branch to predict,
      // so one corner's tensor overlaps the previous one's measures.
      selected[kept] = corner;
      // kept advances only for a passing corner, so a failing one is overwritten by the next and
      // the kept ones stay packed in order from selected_begin.
      kept += std::size_t((threshold_shi_tomasi ? shi_tomasi : harris) > threshold);
    }
    selected.resize(kept);
  }

  selected_end = int(selected.size());
  // Stable, so that equal scores keep raster order and results do not vary between runs.
  std::stable_sort(selected.begin() + selected_begin, selected.begin() + selected_end,
                   higher_score);
}

// Gives the top n selected corners over all levels, or all of them when fewer are selected.
void Pyramid::best_corners(std::vector<DetectedCorner>& out, unsigned n,
                           const std::vector<int>& thresholds, bool filter) {
  detect_corners(thresholds, filter);
  const std::size_t count = std::min<std::size_t>(n, selected.size());
  out.clear();
  out.reserve(count);
  // Every level is already sorted, so the overall order is a merge of five runs; on equal
  // scores the lower level comes first.
  int next[kLevelCount];
  for (int i = 0; i < kLevelCount; ++i) next[i] = levels[i].selected_begin;
  while (out.size() < count) {
    int best = -1;
    for (int i = 0; i < kLevelCount; ++i) {
      if (next[i] >= levels[i].selected_end) continue;
      if (best < 0 ||
          selected[std::size_t(next[i])].score > selected[std::size_t(next[best])].score)
        best = i;
    }
    out.push_back(selected[std::size_t(next[best]++)]);
  }
}

// Spreads the strongest corners over a cols x rows grid: in score order they fill cells up to a
// quota, a smaller one in the border ring, and the rejected ones then fill what is left, strongest
// first. At least three columns and rows guarantee an inner cell, so the inner quota never divides
// by zero.
void Pyramid::distributed_corners(std::vector<DetectedCorner>& work,
                                  std::vector<DetectedCorner>& out, int cols, int rows,
                                  int per_cell, int border_divisor,
                                  const std::vector<int>& thresholds, bool filter) {
  if (cols < 3 || rows < 3 || per_cell < 0 || border_divisor < 1)
    throw std::invalid_argument("Pyramid::distributed_corners: bad grid or quota");
  detect_corners(thresholds, filter);
  const int count = int(selected.size());
  const int cells = cols * rows;
  int total = count;
  // With 4 x 4 cells, per_cell 10 and 500 corners, total is 160; with only 100 corners, per_cell
  // becomes 100 / 16 = 6 and total stays 100.
  if (std::int64_t(cells) * per_cell <= std::int64_t(count)) {
    total = cells * per_cell;
  } else {
    per_cell = count / cells;
  }
  out.resize(std::size_t(total));
  best_corners(work, unsigned(count), thresholds, filter);

  const int border_cells = 2 * (cols + rows) - 4;
  const int border_quota = per_cell / border_divisor;
  // Inner cells share what the border does not take: a 4 x 4 grid has 12 border cells, so total
  // 160 with border_divisor 2 gives border_quota 5 and inner_quota (160 - 60) / 4 = 25.
  const int inner_quota = (total - border_quota * border_cells) / (cells - border_cells);
  std::vector<int> taken(std::size_t(cells), 0);
  std::vector<int> leftover;
  int accepted = 0;
  for (int i = 0; i < count && accepted < total; ++i) {
    const DetectedCorner& corner = work[std::size_t(i)];
    // Each corner is binned by its own level's size, so every level spreads over all cells.
    const vision::ImageSlice<unsigned char>& view = levels[corner.level].view;
    const int col = std::clamp(int(corner.x * float(cols) / float(view.width)), 0, cols - 1);
    const int row = std::clamp(int(corner.y * float(rows) / float(view.height)), 0, rows - 1);
    const bool border = col == 0 || row == 0 || col == cols - 1 || row == rows - 1;
    int& cell_count = taken[std::size_t(row * cols + col)];
    if (cell_count < (border ? border_quota : inner_quota)) {
      out[std::size_t(accepted++)] = corner;
      ++cell_count;
    } else {
      leftover.push_back(i);
    }
  }
  // total never exceeds count and each corner is either accepted or queued, so the leftovers
  // always fill out to exactly total entries.
  for (std::size_t k = 0; k < leftover.size() && accepted < total; ++k)
    out[std::size_t(accepted++)] = work[std::size_t(leftover[k])];
}

// Detects with the default thresholds only if no corners were found for this frame yet; grids
// already built are kept.
void Pyramid::build_corner_grids() {
  detect_raw_corners(default_thresholds());
  for (Level& level : levels) level.build_corner_grid();
}

// Cells are 5% of the level's size rounded up: 640 wide gives cells of 32 and 20 columns, 101 wide
// gives 6 and 17 columns. Returns early for an existing grid or an empty level.
void Pyramid::Level::build_corner_grid() {
  if (!cells.empty() || view.width <= 0 || view.height <= 0) return;
  const float cell_width = std::ceil(0.05f * float(view.width));
  const float cell_height = std::ceil(0.05f * float(view.height));
  grid_cols = int(std::ceil(float(view.width) / cell_width));
  grid_rows = int(std::ceil(float(view.height) / cell_height));
  inv_cell_width = 1.0f / cell_width;
  inv_cell_height = 1.0f / cell_height;
  cells.assign(std::size_t(grid_cols) * std::size_t(grid_rows), GridCell());
  const std::vector<DetectedCorner>& corners = pyramid->raw;
  for (int i = raw_begin; i < raw_end; ++i) {
    const DetectedCorner& corner = corners[std::size_t(i)];
    // min keeps a corner on the far edge in the last column or row.
    const int col = std::min(int(corner.x * inv_cell_width), grid_cols - 1);
    const int row = std::min(int(corner.y * inv_cell_height), grid_rows - 1);
    GridCell& cell = cells[std::size_t(col + grid_cols * row)];
    // A chunk holds 32 indices filled from the top down, free_count counting the unused low slots;
    // when the head chunk is full a new one is pushed in front, so only the head is ever partly
    // filled.
    if (cell.free_count == 0) {
      GridChunk* chunk = pyramid->new_chunk();
      if (chunk == nullptr) continue;
      chunk->next = cell.chunk;
      cell.chunk = chunk;
      cell.free_count = 32;
    }
    cell.chunk->index[--cell.free_count] = i;
  }
}

// Lists the raw-corner indices filed in every cell the segment touches. Ends are level-0 pixels,
// mapped by scale 2^number and offset (scale - 1) / 2, so on level 2 x = 41.5 maps to 10, then to
// cell units. Output is empty without a grid, with a non-finite end, or when the clipped segment
// misses the grid or is a point.
void Pyramid::Level::corners_along_segment(double x0, double y0, double x1, double y1,
                                           std::vector<int>& out) const {
  out.clear();
  if (cells.empty()) return;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const double scale = double(1 << number);
  const double offset = (scale - 1) / 2;
  TooN::Vector<2> a = TooN::makeVector((x0 - offset) / scale * inv_cell_width,
                                       (y0 - offset) / scale * inv_cell_height);
  TooN::Vector<2> b = TooN::makeVector((x1 - offset) / scale * inv_cell_width,
                                       (y1 - offset) / scale * inv_cell_height);
  // Clipped to the whole grid, last column and row included: cell c spans [c, c + 1].
  if (!vision::clip_segment_to_rect(grid_cols, grid_rows, a, b)) return;
  // Ends so far out that their difference overflows come back from the clipping as NaN;
  // such a segment locates nothing.
  if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(b[0]) || !std::isfinite(b[1]))
    return;
  if (a[0] == b[0] && a[1] == b[1]) return;

  // Column by column along the segment, every row that its piece in the column touches: this
  // meets exactly the cells whose closed squares the segment touches, whatever its slope.
  // The small widening keeps a cell that the segment touches only at a boundary blurred by
  // rounding (the inverse cell sizes are floats).
  constexpr double kTouch = 1e-6;
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double x_lo = std::min(a[0], b[0]), x_hi = std::max(a[0], b[0]);
  // ceil - 1 takes in the column left of a boundary the segment starts on: x_lo = 3.0 gives column
  // 2, which spans [2, 3], while 3.4 gives 3.
  const int first_col = std::max(int(std::ceil(x_lo - kTouch)) - 1, 0);
  const int last_col = std::min(int(std::floor(x_hi + kTouch)), grid_cols - 1);
  const int col_step = dx >= 0 ? 1 : -1;
  const int row_step = dy >= 0 ? 1 : -1;
  for (int k = 0; k <= last_col - first_col; ++k) {
    const int col = col_step > 0 ? first_col + k : last_col - k;
    double y_lo, y_hi;
    if (dx == 0) {
      y_lo = std::min(a[1], b[1]);
      y_hi = std::max(a[1], b[1]);
    } else {
      // The part of the segment inside column [col, col + 1] gives the y range of rows to visit.
      const double from = std::max(x_lo, double(col)), to = std::min(x_hi, double(col + 1));
      const double y_from = a[1] + (from - a[0]) * dy / dx, y_to = a[1] + (to - a[0]) * dy / dx;
      y_lo = std::min(y_from, y_to);
      y_hi = std::max(y_from, y_to);
    }
    const int first_row = std::max(int(std::ceil(y_lo - kTouch)) - 1, 0);
    const int last_row = std::min(int(std::floor(y_hi + kTouch)), grid_rows - 1);
    for (int m = 0; m <= last_row - first_row; ++m) {
      const int row = row_step > 0 ? first_row + m : last_row - m;
      const GridCell& cell = cells[std::size_t(col + grid_cols * row)];
      // The head chunk's indices start at free_count; every later chunk is full from slot 0.
      int slot = cell.free_count;
      for (const GridChunk* chunk = cell.chunk; chunk != nullptr; chunk = chunk->next, slot = 0)
        out.insert(out.end(), chunk->index + slot, chunk->index + 32);
    }
  }
}

}  // namespace SIFT
