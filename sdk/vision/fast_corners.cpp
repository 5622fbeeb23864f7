#include "sdk/vision/fast_corners.h"

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vision {
namespace {

constexpr int kCircle[16][2] = {{0, 3},  {1, 3},  {2, 2},  {3, 1},   {3, 0},   {3, -1},
                                {2, -2}, {1, -3}, {0, -3}, {-1, -3}, {-2, -2}, {-3, -1},
                                {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

// True when the 16-bit ring mask has 9 contiguous set bits, wrapping around.
inline bool has_arc9(unsigned ring) {
  unsigned m = ring | (ring << 16);
  unsigned r = m & (m >> 1);  // runs of 2
  r &= r >> 2;                // runs of 4
  r &= r >> 4;                // runs of 8
  r &= m >> 8;                // runs of 9
  return (r & 0xFFFFu) != 0;
}

// A 9-arc covers at least two neighbouring compass points (ring positions 0, 4, 8, 12), so a
// pixel failing this cannot be a corner; it rejects most pixels after four reads.
inline bool passes_compass_test(const unsigned char* c, const int offsets[16], int hi, int lo) {
  const int p0 = c[offsets[0]], p4 = c[offsets[4]], p8 = c[offsets[8]], p12 = c[offsets[12]];
  const bool b0 = p0 > hi, b4 = p4 > hi, b8 = p8 > hi, b12 = p12 > hi;
  const bool d0 = p0 < lo, d4 = p4 < lo, d8 = p8 < lo, d12 = p12 < lo;
  return (b0 && b4) || (b4 && b8) || (b8 && b12) || (b12 && b0) || (d0 && d4) || (d4 && d8) ||
         (d8 && d12) || (d12 && d0);
}

inline bool is_corner_with_bounds(const unsigned char* c, const int offsets[16], int hi, int lo) {
  unsigned bright = 0, dark = 0;
  for (int i = 0; i < 16; ++i) {
    const int v = c[offsets[i]];
    bright |= unsigned(v > hi) << i;
    dark |= unsigned(v < lo) << i;
  }
  return has_arc9(bright) || has_arc9(dark);
}

inline void push_corner(std::vector<SIFT::DetectedCorner>& out, int x, int y, int level) {
  SIFT::DetectedCorner corner;
  corner.x = float(x);
  corner.y = float(y);
  corner.level = level;
  corner.score = 0;
  out.push_back(corner);
}

// Scalar test of the centres x_begin..x_end (inclusive) of one row.
void detect_row_plain(const unsigned char* row, int y, int x_begin, int x_end,
                      const int offsets[16], int threshold, int level,
                      std::vector<SIFT::DetectedCorner>& out) {
  for (int x = x_begin; x <= x_end; ++x) {
    const unsigned char* c = row + x;
    const int hi = std::min(*c + threshold, 255);
    const int lo = std::max(*c - threshold, 0);
    if (!passes_compass_test(c, offsets, hi, lo)) continue;
    if (is_corner_with_bounds(c, offsets, hi, lo)) push_corner(out, x, y, level);
  }
}

#ifdef __SSE2__
// OR over the ring of "9 contiguous lanes set", for 16 centres at once.
inline __m128i arc9(const __m128i m[16]) {
  __m128i r2[16], r4[16];
  for (int i = 0; i < 16; ++i) r2[i] = _mm_and_si128(m[i], m[(i + 1) & 15]);
  for (int i = 0; i < 16; ++i) r4[i] = _mm_and_si128(r2[i], r2[(i + 2) & 15]);
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 16; ++i) {
    const __m128i r8 = _mm_and_si128(r4[i], r4[(i + 4) & 15]);
    any = _mm_or_si128(any, _mm_and_si128(r8, m[(i + 8) & 15]));
  }
  return any;
}

// Unsigned bytes compare through signed compares after flipping the top bit; adds/subs
// saturate exactly as min(p + t, 255) and max(p - t, 0).
void detect_row_sse2(const unsigned char* row, int y, int x_begin, int x_end, const int offsets[16],
                     int threshold, int level, std::vector<SIFT::DetectedCorner>& out) {
  const __m128i sign = _mm_set1_epi8(char(0x80));
  const __m128i t = _mm_set1_epi8(char(threshold));
  int x = x_begin;
  for (; x + 15 <= x_end; x += 16) {
    const unsigned char* c = row + x;
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i hi = _mm_xor_si128(_mm_adds_epu8(p, t), sign);
    const __m128i lo = _mm_xor_si128(_mm_subs_epu8(p, t), sign);
    __m128i v[16];
    auto load = [&](int i) {
      v[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + offsets[i])), sign);
    };
    load(0);
    load(4);
    load(8);
    load(12);
    __m128i b[16], d[16];
    for (int i = 0; i < 16; i += 4) {
      b[i] = _mm_cmpgt_epi8(v[i], hi);
      d[i] = _mm_cmpgt_epi8(lo, v[i]);
    }
    const __m128i cb =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(b[0], b[4]), _mm_and_si128(b[4], b[8])),
                     _mm_or_si128(_mm_and_si128(b[8], b[12]), _mm_and_si128(b[12], b[0])));
    const __m128i cd =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(d[0], d[4]), _mm_and_si128(d[4], d[8])),
                     _mm_or_si128(_mm_and_si128(d[8], d[12]), _mm_and_si128(d[12], d[0])));
    if (_mm_movemask_epi8(_mm_or_si128(cb, cd)) == 0) continue;
    for (int i = 0; i < 16; ++i) {
      if ((i & 3) == 0) continue;
      load(i);
      b[i] = _mm_cmpgt_epi8(v[i], hi);
      d[i] = _mm_cmpgt_epi8(lo, v[i]);
    }
    unsigned found = unsigned(_mm_movemask_epi8(_mm_or_si128(arc9(b), arc9(d))));
    while (found != 0) {
      const int lane = __builtin_ctz(found);
      push_corner(out, x + lane, y, level);
      found &= found - 1;
    }
  }
  // The tail is tested scalar so that no read passes the image's last column.
  detect_row_plain(row, y, x, x_end, offsets, threshold, level, out);
}
#endif

template <typename RowDetector>
void detect_all_rows(const unsigned char* data, int width, int height, int stride,
                     std::vector<SIFT::DetectedCorner>& out, unsigned char threshold, int level,
                     RowDetector detect_row) {
  if (width < 7 || height < 7) return;
  int offsets[16];
  fast_circle_offsets(stride, offsets);
  for (int y = 3; y <= height - 4; ++y) {
    detect_row(data + std::ptrdiff_t(y) * stride, y, 3, width - 4, offsets, threshold, level, out);
  }
}

}  // namespace

void fast_circle_offsets(int stride, int offsets[16]) {
  for (int i = 0; i < 16; ++i) offsets[i] = kCircle[i][0] + kCircle[i][1] * stride;
}

bool is_fast9_corner(const unsigned char* centre, const int offsets[16], int threshold) {
  const int hi = std::min(*centre + threshold, 255);
  const int lo = std::max(*centre - threshold, 0);
  return is_corner_with_bounds(centre, offsets, hi, lo);
}

void detect_fast_corners_plain(const unsigned char* data, int width, int height, int stride,
                               std::vector<SIFT::DetectedCorner>& out, unsigned char threshold,
                               int level) {
  detect_all_rows(data, width, height, stride, out, threshold, level, detect_row_plain);
}

void detect_fast_corners(const unsigned char* data, int width, int height, int stride,
                         std::vector<SIFT::DetectedCorner>& out, unsigned char threshold,
                         int level) {
#ifdef __SSE2__
  detect_all_rows(data, width, height, stride, out, threshold, level, detect_row_sse2);
#else
  detect_all_rows(data, width, height, stride, out, threshold, level, detect_row_plain);
#endif
}

// The pixel is a corner at b exactly when some 9-arc has every difference above b (or every
// difference below -b), so the largest such b is the best arc's smallest margin minus one.
// This equals the bisection over [threshold, 255] without its eight segment tests.
int fast9_corner_score(const unsigned char* centre, const int offsets[16], int threshold) {
  threshold = std::clamp(threshold, 0, 255);
  const int c = *centre;
  int diff[32];
  for (int i = 0; i < 16; ++i) diff[i] = diff[i + 16] = centre[offsets[i]] - c;
  int min2[32], max2[32];
  for (int i = 0; i < 31; ++i) {
    min2[i] = std::min(diff[i], diff[i + 1]);
    max2[i] = std::max(diff[i], diff[i + 1]);
  }
  int best = -1;
  for (int i = 0; i < 16; ++i) {
    const int min4a = std::min(min2[i], min2[i + 2]), min4b = std::min(min2[i + 4], min2[i + 6]);
    const int max4a = std::max(max2[i], max2[i + 2]), max4b = std::max(max2[i + 4], max2[i + 6]);
    const int arc_min = std::min(std::min(min4a, min4b), diff[i + 8]);
    const int arc_max = std::max(std::max(max4a, max4b), diff[i + 8]);
    best = std::max(best, std::max(arc_min, -arc_max));
  }
  return std::max(threshold, best - 1);
}

void fast9_score_corners(const unsigned char* data, int stride, const SIFT::DetectedCorner* begin,
                         const SIFT::DetectedCorner* end, std::vector<int>& scores, int threshold) {
  int offsets[16];
  fast_circle_offsets(stride, offsets);
  scores.resize(std::size_t(end - begin));
  int* score = scores.data();
  for (const SIFT::DetectedCorner* corner = begin; corner != end; ++corner, ++score) {
    const unsigned char* centre = data + std::ptrdiff_t(int(corner->y)) * stride + int(corner->x);
    *score = fast9_corner_score(centre, offsets, threshold);
  }
}

void fast_nonmax_suppression(const SIFT::DetectedCorner* begin, const SIFT::DetectedCorner* end,
                             const std::vector<int>& scores,
                             std::vector<SIFT::DetectedCorner>& out) {
  const int count = int(end - begin);
  if (count == 0) return;
  auto cx = [&](int i) { return int(begin[i].x); };
  auto cy = [&](int i) { return int(begin[i].y); };
  const int last_row = cy(count - 1);
  std::vector<int> row_start(std::size_t(last_row) + 2, -1);
  for (int i = count - 1; i >= 0; --i) row_start[std::size_t(cy(i))] = i;

  // Within a row the corners come left to right, so the first candidate neighbour in the
  // rows above and below only moves forward.
  int above = -1, below = -1, current_row = -1;
  for (int i = 0; i < count; ++i) {
    const int x = cx(i), y = cy(i), score = scores[std::size_t(i)];
    if (y != current_row) {
      current_row = y;
      above = y > 0 ? row_start[std::size_t(y - 1)] : -1;
      below = row_start[std::size_t(y + 1)];
    }
    if (i > 0 && cy(i - 1) == y && cx(i - 1) == x - 1 && scores[std::size_t(i - 1)] >= score)
      continue;
    if (i + 1 < count && cy(i + 1) == y && cx(i + 1) == x + 1 &&
        scores[std::size_t(i + 1)] >= score)
      continue;
    bool beaten = false;
    for (int side = 0; side < 2; ++side) {
      int* row_cursor = side == 0 ? &above : &below;
      const int row = side == 0 ? y - 1 : y + 1;
      int j = *row_cursor;
      if (j < 0) continue;
      while (j < count && cy(j) == row && cx(j) < x - 1) ++j;
      *row_cursor = j;
      for (; j < count && cy(j) == row && cx(j) <= x + 1; ++j) {
        if (scores[std::size_t(j)] >= score) {
          beaten = true;
          break;
        }
      }
      if (beaten) break;
    }
    if (beaten) continue;
    SIFT::DetectedCorner kept = begin[i];
    kept.score = float(score);
    out.push_back(kept);
  }
}

void structure_tensor(float tensor[3], const unsigned char* data, int stride, int x, int y,
                      int radius) {
  int sum_xx = 0, sum_xy = 0, sum_yy = 0;
  for (int v = y - radius; v <= y + radius; ++v) {
    const unsigned char* row = data + std::ptrdiff_t(v) * stride;
    for (int u = x - radius; u <= x + radius; ++u) {
      const int gx = int(row[u + 1]) - int(row[u - 1]);
      const int gy = int(row[u + stride]) - int(row[u - stride]);
      sum_xx += gx * gx;
      sum_xy += gx * gy;
      sum_yy += gy * gy;
    }
  }
  const int side = 2 * radius + 1;
  const double scale = 1.0 / (double(side) * side * 130050.0);
  tensor[0] = float(sum_xx * scale);
  tensor[1] = float(sum_xy * scale);
  tensor[2] = float(sum_yy * scale);
}

float harris_measure(const float tensor[3], double k) {
  const double a = tensor[0], b = tensor[1], c = tensor[2];
  return float((a * c - b * b) - k * (a + c) * (a + c));
}

float shi_tomasi_measure(const float tensor[3]) {
  const double a = tensor[0], b = tensor[1], c = tensor[2];
  // (a + c)^2 - 4 (a c - b^2) written as a sum of squares, so rounding cannot make it negative.
  const double root = std::sqrt((a - c) * (a - c) + 4.0 * b * b);
  return float(0.5 * ((a + c) - root));
}

}  // namespace vision
