// FAST-9 corners on one 8-bit image: the segment test on the 16-pixel circle of radius 3,
// the FAST-9 score, non-maximum suppression and the structure-tensor measures used to
// filter and rank corners. Stateless; every routine runs on the caller's thread.
#pragma once

#include <vector>

#include "sdk/core/image.h"
#include "sdk/vision/cpu_features.h"
#include "sdk/vision/detected_corner.h"

namespace vision {

// Pixel offsets of the circle, in ring order, for rows `stride` bytes apart.
void fast_circle_offsets(int stride, int offsets[16]);

// True when at least 9 contiguous circle pixels around `centre` are all above
// min(centre + threshold, 255) or all below max(centre - threshold, 0).
bool is_fast9_corner(const unsigned char* centre, const int offsets[16], int threshold);

// Appends (x, y, level, 0) for every FAST-9 corner with 3 <= x <= width - 4 and
// 3 <= y <= height - 4, in raster order. Reads nothing outside the image rectangle.
void detect_fast_corners(const unsigned char* data, int width, int height, int stride,
                         std::vector<SIFT::DetectedCorner>& out, unsigned char threshold,
                         int level);

inline void detect_fast_corners(const ImageSlice<const unsigned char>& view,
                                std::vector<SIFT::DetectedCorner>& out, unsigned char threshold,
                                int level) {
  detect_fast_corners(view.data, view.width, view.height, view.stride, out, threshold, level);
}

// The same with the scalar segment test only; the vector path must match it exactly.
void detect_fast_corners_plain(const unsigned char* data, int width, int height, int stride,
                               std::vector<SIFT::DetectedCorner>& out, unsigned char threshold,
                               int level);

// The highest b >= threshold at which the pixel is still a FAST-9 corner (threshold itself
// when it is not a corner at threshold). Thresholds outside [0, 255] are clamped.
int fast9_corner_score(const unsigned char* centre, const int offsets[16], int threshold);
// The same one start at a time; the vector path must match it exactly.
int fast9_corner_score_plain(const unsigned char* centre, const int offsets[16], int threshold);

// One score per corner of [begin, end) into `scores` (resized); the corners lie on the
// image given by data and stride, far enough from its borders for the circle.
void fast9_score_corners(const unsigned char* data, int stride, const SIFT::DetectedCorner* begin,
                         const SIFT::DetectedCorner* end, std::vector<int>& scores, int threshold);

inline void fast9_score_corners(const ImageSlice<const unsigned char>& view,
                                const SIFT::DetectedCorner* begin, const SIFT::DetectedCorner* end,
                                std::vector<int>& scores, int threshold) {
  fast9_score_corners(view.data, view.stride, begin, end, scores, threshold);
}

// Keeps the corners of a raster-ordered range that no 8-neighbour corner matches or beats
// in score (equal scores drop both); appends them in order with their score as `score`.
void fast_nonmax_suppression(const SIFT::DetectedCorner* begin, const SIFT::DetectedCorner* end,
                             const std::vector<int>& scores,
                             std::vector<SIFT::DetectedCorner>& out);

// Detection, scoring and suppression in one pass over the image, for frames whose texture
// makes separate passes over long corner lists the larger cost: appends to `raw` what
// detect_fast_corners appends, and to `kept` what fast_nonmax_suppression keeps of those
// corners with their fast9_corner_score at `threshold` (same corners, scores and order).
// `features` picks the instruction-set path; every path gives the same result.
void detect_and_suppress_fast_corners(const ImageSlice<const unsigned char>& view,
                                      std::vector<SIFT::DetectedCorner>& raw,
                                      std::vector<SIFT::DetectedCorner>& kept,
                                      unsigned char threshold, int level,
                                      const CpuFeatures& features);

// Sums of gx^2, gx gy, gy^2 of central differences over the (2r+1)^2 window at (x, y),
// scaled by 1 / ((2r+1)^2 * 130050). The window plus one pixel must lie inside the image.
void structure_tensor(float tensor[3], const unsigned char* data, int stride, int x, int y,
                      int radius);
// The same one pixel at a time; the vector path must match it exactly.
void structure_tensor_plain(float tensor[3], const unsigned char* data, int stride, int x, int y,
                            int radius);
inline void structure_tensor(float tensor[3], const ImageSlice<const unsigned char>& view, int x,
                             int y, int radius) {
  structure_tensor(tensor, view.data, view.stride, x, y, radius);
}
float harris_measure(const float tensor[3], double k);
// The smaller eigenvalue of the tensor.
float shi_tomasi_measure(const float tensor[3]);

}  // namespace vision
