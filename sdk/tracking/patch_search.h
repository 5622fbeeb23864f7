// The image side of finding one map point: scanning a square window of a pyramid level with
// an 8 x 8 template's zero-mean SSD, the uniqueness and texture tests on the scores, and the
// sub-pixel position (parabola through the neighbours, then the aligner on coarse levels).
// Plain functions on one thread; positions are pixels of the searched level.
#pragma once

#include <climits>
#include <vector>

#include "sdk/core/image.h"
#include "sdk/vision/patch_alignment.h"

namespace slam {

struct WindowScan {
  int best = INT_MAX;    // B
  int second = INT_MAX;  // S: best outside the 3 x 3 around B, INT_MAX when there is none
  int bx = 0, by = 0;
  int neighbours[9] = {};  // scores around (bx, by), row by row; none below B
};

// Scores every position of [x0, x1] x [y0, y1] (columns outer, rows inner; the caller keeps
// them at least 4 pixels inside the image) into `scores` (grown when needed) and fills
// `out`. The first strictly smallest score is the best. False when the window is empty.
bool scan_window(const vision::Patch8x8& patch,
                 const vision::ImageSlice<const unsigned char>& image, int x0, int x1, int y0,
                 int y1, std::vector<int>& scores, WindowScan& out);

// Templates flatter than this (zero-mean sum of squares below 1000) match anywhere.
inline bool has_search_texture(const vision::Patch8x8& patch) {
  return patch.zero_mean_ssq >= 1000;
}

// Ratios of integer scores are taken in floating point, so a small ratio is never truncated
// to 0. Unique unless B equals S or B / S exceeds the threshold.
bool is_unique_match(int best, int second, double threshold);
// (S - B) / S, the weight of an accepted match: near 1 for a clear winner.
double uniqueness_weight(int best, int second);
// Offset of a parabola's minimum through (-1, left), (0, centre), (1, right), within
// [-0.5, 0.5]; 0 when the three are equal (no curvature).
double parabola_offset(int left, int centre, int right);

// Sub-pixel position of the match at (bx, by) on pyramid level `level`: the parabola offsets
// when asked for; on levels 2 and up the aligner then starts from the integer parts of that
// position. False when the aligner fails.
bool refine_match(const WindowScan& scan, int level, bool parabola, const vision::Patch8x8& patch,
                  vision::PatchAligner& aligner,
                  const vision::ImageSlice<const unsigned char>& image, double& x, double& y);

}  // namespace slam
