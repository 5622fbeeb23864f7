// The five-level 8-bit image pyramid of one frame, key frame or image target, with its FAST
// corners: raw per-level detections, the scored and ranked selection, and per-level grids
// that find corners near a segment. Filled and then read by one thread at a time; owns its
// level images, corner lists and grid memory. Coordinates are pixels of a corner's own level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/core/image.h"
#include "sdk/vision/detected_corner.h"

namespace SIFT {

class Pyramid {
 public:
  static constexpr int kLevelCount = 5;

  // A grid cell's corner indices live in a list of these, newest first; slots of the head
  // chunk fill from the last down, the cell's free count saying how many are still empty.
  struct GridChunk {
    GridChunk* next;
    int index[32];
  };

  struct GridCell {
    GridChunk* chunk = nullptr;
    int free_count = 0;
  };

  struct Level {
    int number = 0;
    vision::Image<unsigned char> image;
    vision::ImageSlice<unsigned char> view;  // the level image as all readers use it
    Pyramid* pyramid = nullptr;
    int fast_threshold = 10;
    int raw_begin = 0, raw_end = 0;            // range in the pyramid's raw list
    int selected_begin = 0, selected_end = 0;  // range in the pyramid's selected list
    int grid_cols = 0, grid_rows = 0;
    float inv_cell_width = 0, inv_cell_height = 0;  // 1 / cell size in pixels
    std::vector<GridCell> cells;                    // row-major; empty until built

    // Scores, suppresses and (with `filter`) filters and re-ranks this level's raw corners,
    // appending them to the pyramid's selection sorted by score, highest first.
    void select_corners(bool filter);
    // Files the level's raw corner indices into its grid; does nothing when built already.
    void build_corner_grid();
    // Indices into the pyramid's raw list of this level's corners in every grid cell that the
    // segment (level-0 pixels) touches, cell by cell from (x0, y0). The grid must be built.
    void corners_along_segment(double x0, double y0, double x1, double y1,
                               std::vector<int>& out) const;
  };

  Pyramid();
  ~Pyramid();
  Pyramid(const Pyramid&) = delete;
  Pyramid& operator=(const Pyramid&) = delete;

  // Level i becomes (width >> i) x (height >> i), halving step by step. A new size clears
  // the corners, which belong to the image of the old one.
  void allocate_levels(int width, int height);

  // Builds the pyramid from any grey view, resizing the levels to it when needed.
  void set_image(const vision::ImageSlice<const unsigned char>& image);
  // Packed frames of level 0's size in each video format; a frame of another size is refused
  // with std::invalid_argument (the caller resizes with allocate_levels first).
  void set_image_data(const unsigned char* pixels, int width, int height);
  void set_image_rgb565(const std::uint16_t* pixels, int width, int height);
  void set_image_gray(const unsigned char* pixels, int width, int height);
  void set_image_bgra(const unsigned char* pixels, int width, int height);

  // Empties the corner lists and grids and frees their memory (a stored key frame's pyramid
  // needs its corners no more). A new image only empties them: its corners reuse the memory,
  // since a richly textured frame's lists pass the allocator's mapping threshold and fresh
  // pages on every frame cost more than the detection itself.
  void clear_corners();

  // FAST corners of every level, once per image: level i uses thresholds[i], the last element
  // past the end, 10 when empty (clamped to [0, 255]). Later calls change nothing.
  void detect_raw_corners(const std::vector<int>& thresholds);
  // Raw corners, then the selection of every level; cached while the filter flag is the same.
  void detect_corners(const std::vector<int>& thresholds, bool filter);
  // The n selected corners of highest score over all levels, highest first.
  void best_corners(std::vector<DetectedCorner>& out, unsigned n,
                    const std::vector<int>& thresholds, bool filter);
  // Selected corners spread over a cols x rows grid over the image: each cell takes up to its
  // quota of best corners (border cells per_cell / border_divisor), then the best leftovers
  // fill up to cols x rows x per_cell (or all corners when fewer). cols and rows must be at
  // least 3, per_cell at least 0 and border_divisor at least 1 (std::invalid_argument).
  void distributed_corners(std::vector<DetectedCorner>& work, std::vector<DetectedCorner>& out,
                           int cols, int rows, int per_cell, int border_divisor,
                           const std::vector<int>& thresholds, bool filter);
  // Raw corners with the default thresholds, then every level's grid.
  void build_corner_grids();

  // The thresholds the tracker, mapper and relocaliser use: empty, so 10 on every level.
  static const std::vector<int>& default_thresholds();
  // Bytes of the corner grids' blocks (the memory estimate of maps counts them).
  int block_bytes() const { return block_bytes_; }

  Level levels[kLevelCount];
  bool last_filter = false;
  std::vector<DetectedCorner> selected;  // level 0 first, each level by score, highest first
  std::vector<DetectedCorner> raw;       // level 0 first, each level in raster order

 private:
  // Grid chunks are cut from 4096-byte blocks, each starting with a link to the previous one.
  static constexpr std::size_t kBlockBytes = 4096;
  GridChunk* new_chunk();
  // Empties the corner lists and grids, keeping their memory for the next image.
  void reset_corners();
  // Moves the blocks in use to the spare list, so that the next frame's grids reuse them.
  void recycle_blocks();
  void release_blocks();
  void check_frame_size(const void* pixels, int width, int height) const;
  void half_sample_levels();

  unsigned char* block_list_ = nullptr;
  unsigned char* block_cursor_ = nullptr;  // next free byte of the head block
  int block_bytes_ = 0;                    // of the blocks in use
  unsigned char* spare_blocks_ = nullptr;  // linked the same way
  std::vector<int> scores_;                // one level's FAST scores, kept across frames
  // Every level's raw corners that survive suppression, with their FAST scores, found in the
  // same pass as the raw list; level i's are [suppressed_begin_[i], suppressed_end_[i]).
  // Without that pass (a raw list filled by other code), selection scores and suppresses.
  bool suppressed_ready_ = false;
  std::vector<DetectedCorner> suppressed_;
  int suppressed_begin_[kLevelCount] = {};
  int suppressed_end_[kLevelCount] = {};
};

}  // namespace SIFT
