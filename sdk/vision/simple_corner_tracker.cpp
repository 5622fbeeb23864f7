/*
 * Implements the SSD corner follower. reset copies every pyramid level into reference_, add_corner
 * cuts an 8 x 8 template from it, and track searches each template over a window of the new frame,
 * then searches the found block back in the reference and drops tracks failing either check. seed
 * combines reset with candidate selection through two occupancy grids. tracks_ and patches_ are
 * parallel: every insertion and removal touches both at the same index.
 */
#include "sdk/vision/simple_corner_tracker.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sdk/vision/occupancy_grid.h"

namespace slam {

namespace {

// The offset in [-reach, reach]^2 (rows outer, columns inner) of the first strictly smallest
// SSD of `patch` around (x0, y0) among windows inside the image; ssd INT_MAX when none.
struct Best {
  // ssd INT_MAX means no window inside the image was scored.
  int dx = 0, dy = 0, ssd = INT_MAX;
};

Best search(const SimpleCornerTracker::Template& patch,
            const vision::ImageSlice<const unsigned char>& image, int x0, int y0, int reach) {
  Best best;
  for (int dy = -reach; dy <= reach; ++dy) {
    const int y = y0 + dy;
    // Only windows whose rows y - 4 .. y + 3 and columns x - 4 .. x + 3 lie inside the image are
    // scored.
    if (y < 4 || y >= image.height - 4) continue;
    for (int dx = -reach; dx <= reach; ++dx) {
      const int x = x0 + dx;
      if (x < 4 || x >= image.width - 4) continue;
      const int ssd = SimpleCornerTracker::ssd8x8(patch, image, x, y);
      // Strict < keeps the first minimum in row-major order, so among equal scores the smallest
      // dy, then the smallest dx, wins.
      if (ssd < best.ssd) best = {dx, dy, ssd};
    }
  }
  return best;
}

bool block_fits(const vision::ImageSlice<const unsigned char>& image, int x, int y) {
  // Window x - 4 .. x + 3 fits exactly when 4 <= x <= width - 4, and the same holds for y.
  return x >= 4 && y >= 4 && x <= image.width - 4 && y <= image.height - 4;
}

}  // namespace

int SimpleCornerTracker::ssd8x8(const Template& patch,
                                const vision::ImageSlice<const unsigned char>& image, int x,
                                int y) {
  int sum = 0;
  for (int v = 0; v < 8; ++v) {
    // At most 64 x 255 squared, about 4.2 million, so int cannot overflow.
    const unsigned char* row = image.row(y - 4 + v) + (x - 4);
    const unsigned char* t = patch.data() + 8 * v;
    for (int u = 0; u < 8; ++u) {
      const int d = int(row[u]) - int(t[u]);
      sum += d * d;
    }
  }
  return sum;
}

void SimpleCornerTracker::reset(const std::shared_ptr<SIFT::Pyramid>& pyramid) {
  tracks_.clear();
  patches_.clear();
  // A null pyramid leaves no reference, and add_corner then refuses every corner.
  has_reference_ = pyramid != nullptr;
  if (!pyramid) return;
  for (int l = 0; l < SIFT::Pyramid::kLevelCount; ++l) {
    const vision::ImageSlice<unsigned char>& view = pyramid->levels[l].view;
    // Copying row by row through row() works whatever the spacing between the view's rows.
    reference_[l].resize(view.width, view.height);
    for (int y = 0; y < view.height; ++y)
      std::memcpy(reference_[l].row(y), view.row(y), std::size_t(view.width));
  }
}

void SimpleCornerTracker::clear() {
  tracks_.clear();
  patches_.clear();
  has_reference_ = false;
}

void SimpleCornerTracker::cut(const vision::ImageSlice<const unsigned char>& image, int x, int y,
                              Template& out) const {
  // No bounds check here: callers pass positions where the window fits.
  for (int v = 0; v < 8; ++v) std::memcpy(out.data() + 8 * v, image.row(y - 4 + v) + (x - 4), 8);
}

bool SimpleCornerTracker::add_corner(const SIFT::DetectedCorner& corner) {
  if (!has_reference_ || corner.level < 0 || corner.level >= SIFT::Pyramid::kLevelCount ||
      !std::isfinite(corner.x) || !std::isfinite(corner.y))
    return false;
  const vision::ImageSlice<const unsigned char> image = reference_[corner.level];
  // Truncation toward zero, checked in floating point so huge values cannot overflow.
  if (!(std::abs(corner.x) < 1e6f && std::abs(corner.y) < 1e6f)) return false;
  // Truncation toward zero, for example 80.4 to 80 and -0.5 to 0.
  const int x = int(corner.x), y = int(corner.y);
  if (!block_fits(image, x, y)) return false;
  patches_.emplace_back();
  cut(image, x, y, patches_.back());
  tracks_.push_back({corner, corner});
  return true;
}

void SimpleCornerTracker::track(const SIFT::Pyramid& frame) {
  Template back;
  for (std::size_t i = 0; i < tracks_.size();) {
    Track& t = tracks_[i];
    // The level was range-checked when add_corner accepted the corner.
    const vision::ImageSlice<const unsigned char> image = frame.levels[t.current.level].view;
    const Best forward =
        search(patches_[i], image, int(t.current.x), int(t.current.y), /*reach=*/8);
    // Offsets of ±8 are scored, but a best there drops the track, so kept moves stay within ±7.
    bool keep =
        forward.ssd <= kMaxForwardSsd && std::abs(forward.dx) < 8 && std::abs(forward.dy) < 8;
    if (keep) {
      // Whole-pixel steps keep the corner's fractional part, so 80.4 moved by 3 becomes 83.4.
      t.current.x += float(forward.dx);
      t.current.y += float(forward.dy);
      // The window was inside the image at the new integer position, so the block is too.
      cut(image, int(t.current.x), int(t.current.y), back);
      const Best backward =
          search(back, reference_[t.reference.level], int(t.reference.x), int(t.reference.y), 2);
      // The block must be found again within one pixel of the seeded position. A reach of 2 lets a
      // best at ±2 be seen and refused.
      keep = backward.ssd != INT_MAX && std::abs(backward.dx) <= 1 && std::abs(backward.dy) <= 1;
    }
    if (keep) {
      ++i;
      continue;
    }
    // Removal by moving the last entry into slot i changes track order. i is not advanced, so the
    // moved entry is checked next.
    tracks_[i] = tracks_.back();
    patches_[i] = patches_.back();
    tracks_.pop_back();
    patches_.pop_back();
  }
}

void SimpleCornerTracker::seed(const std::shared_ptr<SIFT::Pyramid>& pyramid,
                               const std::vector<std::pair<double, double>>& occupied_level0,
                               int max_corners, int max_candidates) {
  reset(pyramid);
  if (!pyramid) return;
  const int width = pyramid->levels[0].view.width, height = pyramid->levels[0].view.height;
  // One cell per 8 pixels, rounded up so the last partial column and row get cells.
  OccupancyGrid near_points((width + 7) / 8, (height + 7) / 8);
  for (const auto& p : occupied_level0) {
    // Non-finite or huge positions are skipped before the int conversion.
    if (!(std::abs(p.first) < 1e6 && std::abs(p.second) < 1e6)) continue;
    near_points.mark_cells_8px(int(p.first), int(p.second));
  }
  // A negative max_candidates asks for none.
  pyramid->best_corners(candidates_, unsigned(std::max(0, max_candidates)),
                        SIFT::Pyramid::default_thresholds(), true);
  OccupancyGrid taken((width + 1) / 2, (height + 1) / 2);
  int added = 0;
  for (const SIFT::DetectedCorner& c : candidates_) {
    if (added >= max_corners) break;
    const double scale = std::ldexp(1.0, c.level);
    // Maps a level-l position to level 0: x times 2^l plus (2^l - 1) / 2. For example, level 1 x
    // 10 gives 20.5, truncated to 20.
    const int x = int(c.x * scale + (scale - 1) / 2), y = int(c.y * scale + (scale - 1) / 2);
    if (near_points.is_marked(x / 8, y / 8) || taken.is_marked(x / 2, y / 2)) continue;
    taken.mark_cells_2px(x, y);
    // A corner refused at the border still marks its cell, and only accepted corners count toward
    // max_corners.
    if (add_corner(c)) ++added;
  }
}

}  // namespace slam
