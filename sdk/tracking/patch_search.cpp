/*
 * scan_window scores every window position into a reused buffer, then reads that buffer twice
 * more: once for the best score outside B's 3 x 3, and once for B's neighbours. Neighbours outside
 * the window are scored directly. is_unique_match and uniqueness_weight judge B against S.
 * refine_match turns the neighbours into parabola offsets and, on levels 2 and up, hands the
 * truncated position to the aligner.
 */
#include "sdk/tracking/patch_search.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace slam {

bool scan_window(const vision::Patch8x8& patch,
                 const vision::ImageSlice<const unsigned char>& image, int x0, int x1, int y0,
                 int y1, std::vector<int>& scores, WindowScan& out) {
  // Reset first, so a false return leaves B and S at INT_MAX.
  out = WindowScan();
  if (x1 < x0 || y1 < y0) return false;
  const int rows = y1 - y0 + 1;
  // An 11 x 11 window, for example, holds 121 scores.
  const std::size_t count = std::size_t(x1 - x0 + 1) * std::size_t(rows);
  // The buffer only grows, so reusing it across calls avoids reallocating.
  if (scores.size() < count) scores.resize(count);
  int* s = scores.data();
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y, ++s) {
      const int score = patch.zmssd_at(image, x, y);
      *s = score;
      // The strict comparison keeps the first of equal minima in column-major order.
      if (score < out.best) {
        out.best = score;
        out.bx = x;
        out.by = y;
      }
    }
  // A second pass is needed because S excludes B's 3 x 3, which is only known once the first pass
  // ends.
  s = scores.data();
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y, ++s)
      if ((std::abs(x - out.bx) > 1 || std::abs(y - out.by) > 1) && *s < out.second)
        out.second = *s;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int x = out.bx + dx, y = out.by + dy;
      int score;
      if (x >= x0 && x <= x1 && y >= y0 && y <= y1) {
        // Column-major index: (x - x0) columns of `rows` scores, then the row offset.
        score = scores[std::size_t(x - x0) * std::size_t(rows) + std::size_t(y - y0)];
      } else if (x >= 4 && y >= 4 && x <= image.width - 4 && y <= image.height - 4) {
        score = patch.zmssd_at(image, x, y);
      } else {
        score = out.best;
      }
      // A neighbour outside the window may beat B; flattening it keeps the parabola's
      // minimum within half a pixel of the best position.
      out.neighbours[(dy + 1) * 3 + dx + 1] = std::max(score, out.best);
    }
  return true;
}

bool is_unique_match(int best, int second, double threshold) {
  // Equal scores, including both INT_MAX or both 0, are ambiguous.
  if (best == second) return false;
  // A ratio equal to the threshold still counts as unique. 95 / 100 = 0.95 fails at 0.9.
  return !(double(best) / double(second) > threshold);
}

double uniqueness_weight(int best, int second) {
  return (double(second) - double(best)) / double(second);
}

double parabola_offset(int left, int centre, int right) {
  // Doubles keep the sum from overflowing int. For (300, 100, 200) this gives 600, and the offset
  // is 100 / 600 = 1/6.
  const double denominator = 2.0 * (double(left) - 2.0 * double(centre) + double(right));
  // Zero or negative curvature has no minimum, so the integer position is kept.
  if (!(denominator > 0)) return 0;
  const double offset = (double(left) - double(right)) / denominator;
  return std::min(0.5, std::max(-0.5, offset));
}

bool refine_match(const WindowScan& scan, int level, bool parabola, const vision::Patch8x8& patch,
                  vision::PatchAligner& aligner,
                  const vision::ImageSlice<const unsigned char>& image, double& x, double& y) {
  x = scan.bx;
  y = scan.by;
  if (parabola) {
    const int* n = scan.neighbours;
    // Indices 3 and 5 are left and right on B's row, and 1 and 7 are above and below.
    x += parabola_offset(n[3], n[4], n[5]);
    y += parabola_offset(n[1], n[4], n[7]);
  }
  // Levels 0 and 1 keep the parabola position.
  if (level < 2) return true;
  aligner.set_template(patch);
  const auto aligned = aligner.align(image, int(x), int(y));
  // On failure x and y still hold the parabola position, but false tells the caller not to use it.
  if (std::isnan(aligned.first) || std::isnan(aligned.second)) return false;
  x = aligned.first;
  y = aligned.second;
  return true;
}

}  // namespace slam
