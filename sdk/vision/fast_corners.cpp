#include "sdk/vision/fast_corners.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEXEL_FAST_X86 1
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

// Tests the 16 centres at c; returns a bit per centre that is a corner. Unsigned bytes are
// compared through signed compares after flipping the top bit; adds/subs saturate exactly
// as min(p + t, 255) and max(p - t, 0).
__attribute__((always_inline)) inline unsigned corner_lanes_sse2(const unsigned char* c,
                                                                 const int offsets[16], __m128i t) {
  const __m128i sign = _mm_set1_epi8(char(0x80));
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  const __m128i hi = _mm_xor_si128(_mm_adds_epu8(p, t), sign);
  const __m128i lo = _mm_xor_si128(_mm_subs_epu8(p, t), sign);
  __m128i v[16];
  for (int i = 0; i < 16; i += 4)
    v[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + offsets[i])), sign);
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
  const int maybe_bright = _mm_movemask_epi8(cb), maybe_dark = _mm_movemask_epi8(cd);
  if ((maybe_bright | maybe_dark) == 0) return 0;
  for (int i = 0; i < 16; ++i) {
    if ((i & 3) != 0)
      v[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + offsets[i])), sign);
  }
  unsigned found = 0;
  // Only the polarities that passed the compass test need the full arc test.
  if (maybe_bright != 0) {
    for (int i = 0; i < 16; ++i)
      if ((i & 3) != 0) b[i] = _mm_cmpgt_epi8(v[i], hi);
    found |= unsigned(_mm_movemask_epi8(arc9(b)));
  }
  if (maybe_dark != 0) {
    for (int i = 0; i < 16; ++i)
      if ((i & 3) != 0) d[i] = _mm_cmpgt_epi8(lo, v[i]);
    found |= unsigned(_mm_movemask_epi8(arc9(d)));
  }
  return found;
}

void detect_row_sse2(const unsigned char* row, int y, int x_begin, int x_end, const int offsets[16],
                     int threshold, int level, std::vector<SIFT::DetectedCorner>& out) {
  const int count = x_end - x_begin + 1;
  if (count < 16) {
    detect_row_plain(row, y, x_begin, x_end, offsets, threshold, level, out);
    return;
  }
  const __m128i t = _mm_set1_epi8(char(threshold));
  for (int x = x_begin;; x += 16) {
    // The last block is moved back to end at x_end, so that no read passes the row's last
    // pixel; its lanes that the previous block covered already are dropped.
    const int start = std::min(x, x_end - 15);
    unsigned found = corner_lanes_sse2(row + start, offsets, t) >> (x - start);
    while (found != 0) {
      const int lane = __builtin_ctz(found);
      push_corner(out, x + lane, y, level);
      found &= found - 1;
    }
    if (x + 15 >= x_end) break;
  }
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
int fast9_corner_score_plain(const unsigned char* centre, const int offsets[16], int threshold) {
  threshold = std::clamp(threshold, 0, 255);
  const int c = *centre;
  int diff[24];
  for (int i = 0; i < 16; ++i) diff[i] = centre[offsets[i]] - c;
  for (int i = 16; i < 24; ++i) diff[i] = diff[i - 16];
  int best = -1;
  for (int start = 0; start < 16; ++start) {
    int arc_min = diff[start], arc_max = diff[start];
    for (int k = 1; k < 9; ++k) {
      arc_min = std::min(arc_min, diff[start + k]);
      arc_max = std::max(arc_max, diff[start + k]);
    }
    best = std::max(best, std::max(arc_min, -arc_max));
  }
  return std::max(threshold, best - 1);
}

#ifdef __SSE2__
namespace {

// Rotates a 16-byte ring so that byte i takes byte i + r.
template <int r>
inline __m128i rotate_ring(__m128i x) {
  return _mm_or_si128(_mm_srli_si128(x, r), _mm_slli_si128(x, 16 - r));
}

// Per start i, the smallest of bytes i..i+8 of the ring.
inline __m128i arc9_min(__m128i m) {
  const __m128i m2 = _mm_min_epu8(m, rotate_ring<1>(m));
  const __m128i m4 = _mm_min_epu8(m2, rotate_ring<2>(m2));
  const __m128i m8 = _mm_min_epu8(m4, rotate_ring<4>(m4));
  return _mm_min_epu8(m8, rotate_ring<8>(m));
}

}  // namespace
#endif

int fast9_corner_score(const unsigned char* centre, const int offsets[16], int threshold) {
#ifdef __SSE2__
  // The whole ring in one register. Margins saturate at 0, which changes nothing: an arc
  // whose best margin is 0 or less scores the threshold either way.
  __m128i ring = _mm_setzero_si128();
#define VEXEL_RING_PAIR(k) \
  ring = _mm_insert_epi16(ring, centre[offsets[2 * k]] | (centre[offsets[2 * k + 1]] << 8), k)
  VEXEL_RING_PAIR(0);
  VEXEL_RING_PAIR(1);
  VEXEL_RING_PAIR(2);
  VEXEL_RING_PAIR(3);
  VEXEL_RING_PAIR(4);
  VEXEL_RING_PAIR(5);
  VEXEL_RING_PAIR(6);
  VEXEL_RING_PAIR(7);
#undef VEXEL_RING_PAIR
  const __m128i p = _mm_set1_epi8(char(*centre));
  __m128i best = _mm_max_epu8(arc9_min(_mm_subs_epu8(ring, p)), arc9_min(_mm_subs_epu8(p, ring)));
  best = _mm_max_epu8(best, _mm_srli_si128(best, 8));
  best = _mm_max_epu8(best, _mm_srli_si128(best, 4));
  best = _mm_max_epu8(best, _mm_srli_si128(best, 2));
  best = _mm_max_epu8(best, _mm_srli_si128(best, 1));
  const int margin = _mm_cvtsi128_si32(best) & 0xFF;
  return std::max(std::clamp(threshold, 0, 255), margin - 1);
#else
  return fast9_corner_score_plain(centre, offsets, threshold);
#endif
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
  int min_x = int(begin[0].x), max_x = min_x;
  for (int i = 1; i < count; ++i) {
    min_x = std::min(min_x, int(begin[i].x));
    max_x = std::max(max_x, int(begin[i].x));
  }
  // Three row buffers of scores (-1 where there is no corner) hold the rows above, at and
  // below the corners being judged, so each judgement is eight loads and no search. Row r
  // lives in slot r mod 3; a slot is cleared by resetting only the entries written to it.
  const int row_length = max_x - min_x + 3;
  std::vector<int> buffer(3 * std::size_t(row_length), -1);
  int slot_row[3] = {INT_MIN, INT_MIN, INT_MIN};
  int slot_begin[3] = {0, 0, 0}, slot_end[3] = {0, 0, 0};
  auto slot_of = [](int row) { return ((row % 3) + 3) % 3; };
  auto cells = [&](int slot) { return buffer.data() + std::size_t(slot) * row_length + 1 - min_x; };
  auto hold = [&](int row, int first, int last) {  // corners [first, last) all lie on `row`
    const int slot = slot_of(row);
    if (slot_row[slot] == row && slot_begin[slot] == first && slot_end[slot] == last) return;
    int* cell = cells(slot);
    for (int k = slot_begin[slot]; k < slot_end[slot]; ++k) cell[int(begin[k].x)] = -1;
    for (int k = first; k < last; ++k) cell[int(begin[k].x)] = scores[std::size_t(k)];
    slot_row[slot] = row;
    slot_begin[slot] = first;
    slot_end[slot] = last;
  };

  out.reserve(out.size() + std::size_t(count));
  int previous_begin = 0, previous_end = 0, previous_row = INT_MIN;
  int row_begin = 0;
  while (row_begin < count) {
    const int y = int(begin[row_begin].y);
    int row_end = row_begin + 1;
    while (row_end < count && int(begin[row_end].y) == y) ++row_end;
    int next_end = row_end;
    if (row_end < count && int(begin[row_end].y) == y + 1)
      while (next_end < count && int(begin[next_end].y) == y + 1) ++next_end;
    if (previous_row == y - 1)
      hold(y - 1, previous_begin, previous_end);
    else
      hold(y - 1, 0, 0);
    hold(y, row_begin, row_end);
    hold(y + 1, row_end, next_end);
    const int* above = cells(slot_of(y - 1));
    const int* here = cells(slot_of(y));
    const int* below = cells(slot_of(y + 1));
    for (int i = row_begin; i < row_end; ++i) {
      const int x = int(begin[i].x), score = scores[std::size_t(i)];
      const int neighbours =
          std::max(std::max(std::max(above[x - 1], above[x]), std::max(above[x + 1], here[x - 1])),
                   std::max(std::max(here[x + 1], below[x - 1]), std::max(below[x], below[x + 1])));
      if (neighbours >= score) continue;
      SIFT::DetectedCorner kept = begin[i];
      kept.score = float(score);
      out.push_back(kept);
    }
    previous_row = y;
    previous_begin = row_begin;
    previous_end = row_end;
    row_begin = row_end;
  }
}

namespace {

// Margin rows hold one byte per pixel: a corner's best-arc margin, which is its score plus one
// and so above the threshold, or 0 where there is no corner, which never suppresses one.

// Corner records of one row, written into memory with room for the whole row: no capacity
// test and no size update per corner.
struct RowRecords {
  SIFT::DetectedCorner* next;
  float y;
  int level;

  void add(int x, int score) {
    next->x = float(x);
    next->y = y;
    next->level = level;
    next->score = float(score);
    ++next;
  }
  // A record for each set bit, bit 0 being column x.
  void add_lanes(unsigned lanes, int x) {
    while (lanes != 0) {
      add(x + __builtin_ctz(lanes), 0);
      lanes &= lanes - 1;
    }
  }
};

void margin_row_plain(const unsigned char* row, int x_begin, int x_end, const int offsets[16],
                      int threshold, unsigned char* margins, RowRecords& out) {
  for (int x = x_begin; x <= x_end; ++x) {
    const unsigned char* c = row + x;
    const int hi = std::min(*c + threshold, 255);
    const int lo = std::max(*c - threshold, 0);
    unsigned char margin = 0;
    if (passes_compass_test(c, offsets, hi, lo) && is_corner_with_bounds(c, offsets, hi, lo)) {
      margin = static_cast<unsigned char>(fast9_corner_score_plain(c, offsets, threshold) + 1);
      out.add(x, 0);
    }
    margins[x] = margin;
  }
}

// Keeps the corners of one row whose margin every 8-neighbour's margin stays below.
void suppress_row(const unsigned char* above, const unsigned char* here, const unsigned char* below,
                  const SIFT::DetectedCorner* corners, std::size_t count, RowRecords& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const int x = int(corners[i].x);
    const int margin = here[x];
    const int neighbours =
        std::max(std::max(std::max(above[x - 1], above[x]), std::max(above[x + 1], here[x - 1])),
                 std::max(std::max(here[x + 1], below[x - 1]), std::max(below[x], below[x + 1])));
    // Written always and counted only when kept: no branch on the outcome.
    SIFT::DetectedCorner* record = out.next;
    out.add(x, margin - 1);
    out.next = record + (neighbours < margin);
  }
}

#ifdef __SSE2__
// A bright arc's margin is its darkest pixel less the centre, a dark arc's the centre less its
// brightest pixel (saturating at 0), so the best margin needs per start only the smallest and
// largest of the arc's 9 raw pixels; no per-pixel differences and no compares.
// The nine-pixel windows of the ring come from running extremes of the ring cut into blocks of
// nine: a window is a suffix of one block joined to a prefix of the next, 42 operations for all
// 16 windows in place of 64 by doubling widths. kBright takes each window's smallest pixel and
// the largest of those; the dark side the reverse.
template <bool kBright>
inline __m128i inner_sse2(__m128i a, __m128i b) {
  return kBright ? _mm_min_epu8(a, b) : _mm_max_epu8(a, b);
}
template <bool kBright>
inline __m128i outer_sse2(__m128i a, __m128i b) {
  return kBright ? _mm_max_epu8(a, b) : _mm_min_epu8(a, b);
}

template <bool kBright>
inline __m128i best_arc_sse2(const __m128i v[16]) {
  __m128i suffix[9];  // of ring positions i..8
  suffix[8] = v[8];
  for (int i = 7; i >= 0; --i) suffix[i] = inner_sse2<kBright>(v[i], suffix[i + 1]);
  __m128i best = suffix[0];
  __m128i prefix = v[9];  // of positions 9..j
  best = outer_sse2<kBright>(best, inner_sse2<kBright>(suffix[1], prefix));
  for (int j = 10; j <= 16; ++j) {
    prefix = inner_sse2<kBright>(prefix, v[j & 15]);
    best = outer_sse2<kBright>(best, inner_sse2<kBright>(suffix[j - 8], prefix));
  }
  // Second block: positions 9..17, with 16 and 17 being 0 and 1 again.
  __m128i tail[7];  // tail[i - 9] of positions i..17, for i = 10..15
  __m128i run = inner_sse2<kBright>(v[0], v[1]);
  for (int i = 15; i >= 9; --i) {
    run = inner_sse2<kBright>(v[i], run);
    tail[i - 9] = run;
  }
  best = outer_sse2<kBright>(best, tail[0]);
  prefix = v[2];  // of positions 18..j
  best = outer_sse2<kBright>(best, inner_sse2<kBright>(tail[1], prefix));
  for (int j = 19; j <= 23; ++j) {
    prefix = inner_sse2<kBright>(prefix, v[j & 15]);
    best = outer_sse2<kBright>(best, inner_sse2<kBright>(tail[j - 17], prefix));
  }
  return best;
}

inline __m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Margins of the 16 centres at c, 0 in the lanes that are no corner.
__attribute__((always_inline)) inline __m128i corner_margins_sse2(const unsigned char* c,
                                                                  const int offsets[16],
                                                                  __m128i t) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i p = load16(c);
  __m128i v[16];
  for (int i = 0; i < 16; i += 4) v[i] = load16(c + offsets[i]);
  // A 9-arc holds two neighbouring compass points: polarities failing that are skipped.
  const __m128i bright_pair =
      _mm_max_epu8(_mm_max_epu8(_mm_min_epu8(v[0], v[4]), _mm_min_epu8(v[4], v[8])),
                   _mm_max_epu8(_mm_min_epu8(v[8], v[12]), _mm_min_epu8(v[12], v[0])));
  const __m128i dark_pair =
      _mm_min_epu8(_mm_min_epu8(_mm_max_epu8(v[0], v[4]), _mm_max_epu8(v[4], v[8])),
                   _mm_min_epu8(_mm_max_epu8(v[8], v[12]), _mm_max_epu8(v[12], v[0])));
  const int no_bright =
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(_mm_subs_epu8(bright_pair, p), t), zero));
  const int no_dark =
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(_mm_subs_epu8(p, dark_pair), t), zero));
  if ((no_bright & no_dark) == 0xFFFF) return zero;
  for (int i = 0; i < 16; ++i)
    if ((i & 3) != 0) v[i] = load16(c + offsets[i]);
  __m128i margin = zero;
  if (no_bright != 0xFFFF) margin = _mm_subs_epu8(best_arc_sse2<true>(v), p);
  if (no_dark != 0xFFFF) margin = _mm_max_epu8(margin, _mm_subs_epu8(p, best_arc_sse2<false>(v)));
  return _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(margin, t), zero), margin);
}

void margin_row_sse2(const unsigned char* row, int x_begin, int x_end, const int offsets[16],
                     int threshold, unsigned char* margins, RowRecords& out) {
  if (x_end - x_begin + 1 < 16) {
    margin_row_plain(row, x_begin, x_end, offsets, threshold, margins, out);
    return;
  }
  const __m128i t = _mm_set1_epi8(char(threshold));
  for (int x = x_begin;; x += 16) {
    // The last block ends at x_end; the lanes it shares with the one before are written
    // twice with the same margins and reported once.
    const int start = std::min(x, x_end - 15);
    const __m128i margin = corner_margins_sse2(row + start, offsets, t);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(margins + start), margin);
    out.add_lanes(
        (~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(margin, _mm_setzero_si128()))) & 0xFFFFu) >>
            (x - start),
        x);
    if (x + 15 >= x_end) break;
  }
}

#endif

#ifdef VEXEL_FAST_X86
#define VEXEL_AVX2 __attribute__((target("avx2"), always_inline)) inline
template <bool kBright>
VEXEL_AVX2 __m256i inner_avx2(__m256i a, __m256i b) {
  return kBright ? _mm256_min_epu8(a, b) : _mm256_max_epu8(a, b);
}
template <bool kBright>
VEXEL_AVX2 __m256i outer_avx2(__m256i a, __m256i b) {
  return kBright ? _mm256_max_epu8(a, b) : _mm256_min_epu8(a, b);
}

// best_arc_sse2 for 32 centres.
template <bool kBright>
VEXEL_AVX2 __m256i best_arc_avx2(const __m256i v[16]) {
  __m256i suffix[9];
  suffix[8] = v[8];
  for (int i = 7; i >= 0; --i) suffix[i] = inner_avx2<kBright>(v[i], suffix[i + 1]);
  __m256i best = suffix[0];
  __m256i prefix = v[9];
  best = outer_avx2<kBright>(best, inner_avx2<kBright>(suffix[1], prefix));
  for (int j = 10; j <= 16; ++j) {
    prefix = inner_avx2<kBright>(prefix, v[j & 15]);
    best = outer_avx2<kBright>(best, inner_avx2<kBright>(suffix[j - 8], prefix));
  }
  __m256i tail[7];
  __m256i run = inner_avx2<kBright>(v[0], v[1]);
  for (int i = 15; i >= 9; --i) {
    run = inner_avx2<kBright>(v[i], run);
    tail[i - 9] = run;
  }
  best = outer_avx2<kBright>(best, tail[0]);
  prefix = v[2];
  best = outer_avx2<kBright>(best, inner_avx2<kBright>(tail[1], prefix));
  for (int j = 19; j <= 23; ++j) {
    prefix = inner_avx2<kBright>(prefix, v[j & 15]);
    best = outer_avx2<kBright>(best, inner_avx2<kBright>(tail[j - 17], prefix));
  }
  return best;
}

VEXEL_AVX2 __m256i load32(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// corner_margins_sse2 for 32 centres.
VEXEL_AVX2 __m256i corner_margins_avx2(const unsigned char* c, const int offsets[16], __m256i t) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i p = load32(c);
  __m256i v[16];
  for (int i = 0; i < 16; i += 4) v[i] = load32(c + offsets[i]);
  const __m256i bright_pair =
      _mm256_max_epu8(_mm256_max_epu8(_mm256_min_epu8(v[0], v[4]), _mm256_min_epu8(v[4], v[8])),
                      _mm256_max_epu8(_mm256_min_epu8(v[8], v[12]), _mm256_min_epu8(v[12], v[0])));
  const __m256i dark_pair =
      _mm256_min_epu8(_mm256_min_epu8(_mm256_max_epu8(v[0], v[4]), _mm256_max_epu8(v[4], v[8])),
                      _mm256_min_epu8(_mm256_max_epu8(v[8], v[12]), _mm256_max_epu8(v[12], v[0])));
  const unsigned no_bright = unsigned(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_subs_epu8(bright_pair, p), t), zero)));
  const unsigned no_dark = unsigned(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_subs_epu8(p, dark_pair), t), zero)));
  if ((no_bright & no_dark) == 0xFFFFFFFFu) return zero;
  for (int i = 0; i < 16; ++i)
    if ((i & 3) != 0) v[i] = load32(c + offsets[i]);
  __m256i margin = zero;
  if (no_bright != 0xFFFFFFFFu) margin = _mm256_subs_epu8(best_arc_avx2<true>(v), p);
  if (no_dark != 0xFFFFFFFFu)
    margin = _mm256_max_epu8(margin, _mm256_subs_epu8(p, best_arc_avx2<false>(v)));
  return _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(margin, t), zero), margin);
}
#undef VEXEL_AVX2

__attribute__((target("avx2"))) void margin_row_avx2(const unsigned char* row, int x_begin,
                                                     int x_end, const int offsets[16],
                                                     int threshold, unsigned char* margins,
                                                     RowRecords& out) {
  if (x_end - x_begin + 1 < 32) {
    margin_row_sse2(row, x_begin, x_end, offsets, threshold, margins, out);
    return;
  }
  const __m256i t = _mm256_set1_epi8(char(threshold));
  for (int x = x_begin;; x += 32) {
    const int start = std::min(x, x_end - 31);
    const __m256i margin = corner_margins_avx2(row + start, offsets, t);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(margins + start), margin);
    out.add_lanes(
        ~unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(margin, _mm256_setzero_si256()))) >>
            (x - start),
        x);
    if (x + 31 >= x_end) break;
  }
}
#endif

template <typename MarginRow>
void detect_and_suppress_rows(const ImageSlice<const unsigned char>& view,
                              std::vector<SIFT::DetectedCorner>& raw,
                              std::vector<SIFT::DetectedCorner>& kept, int threshold, int level,
                              MarginRow margin_row) {
  const int width = view.width, height = view.height;
  if (width < 7 || height < 7) return;
  int offsets[16];
  fast_circle_offsets(view.stride, offsets);
  // Row y's margins live in slot y mod 3; columns outside the detection range stay 0, and so
  // does the row below the last one, so no judgement needs a bounds test.
  std::vector<unsigned char> slots(3 * std::size_t(width), 0);
  auto margins_of = [&](int y) { return slots.data() + std::size_t(y % 3) * std::size_t(width); };
  std::vector<SIFT::DetectedCorner> records(static_cast<std::size_t>(width));
  std::size_t previous_begin = raw.size(), previous_end = raw.size();
  for (int y = 3; y <= height - 3; ++y) {
    const std::size_t row_begin = raw.size();
    unsigned char* margins = margins_of(y);
    if (y <= height - 4) {
      RowRecords out{records.data(), float(y), level};
      margin_row(view.data + std::ptrdiff_t(y) * view.stride, 3, width - 4, offsets, threshold,
                 margins, out);
      raw.insert(raw.end(), records.data(), out.next);
    } else {
      std::fill(margins, margins + width, 0);
    }
    if (y > 3) {
      RowRecords out{records.data(), float(y - 1), level};
      suppress_row(margins_of(y - 2), margins_of(y - 1), margins, raw.data() + previous_begin,
                   previous_end - previous_begin, out);
      kept.insert(kept.end(), records.data(), out.next);
    }
    previous_begin = row_begin;
    previous_end = raw.size();
  }
}

}  // namespace

void detect_and_suppress_fast_corners(const ImageSlice<const unsigned char>& view,
                                      std::vector<SIFT::DetectedCorner>& raw,
                                      std::vector<SIFT::DetectedCorner>& kept,
                                      unsigned char threshold, int level,
                                      const CpuFeatures& features) {
#ifdef VEXEL_FAST_X86
  if (features.avx2) {
    detect_and_suppress_rows(view, raw, kept, threshold, level, margin_row_avx2);
    return;
  }
#endif
#ifdef __SSE2__
  if (features.sse2) {
    detect_and_suppress_rows(view, raw, kept, threshold, level, margin_row_sse2);
    return;
  }
#endif
  (void)features;
  detect_and_suppress_rows(view, raw, kept, threshold, level, margin_row_plain);
}

namespace {

// 64-bit sums: a window of radius 182 or more (the radius is a configuration value) can
// hold more than 2^31 / 65025 squared differences.
void gradient_sums_plain(const unsigned char* data, int stride, int x, int y, int radius,
                         std::int64_t sums[3]) {
  std::int64_t sum_xx = 0, sum_xy = 0, sum_yy = 0;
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
  sums[0] = sum_xx;
  sums[1] = sum_xy;
  sums[2] = sum_yy;
}

#ifdef __SSE2__
inline int horizontal_sum(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return _mm_cvtsi128_si32(v);
}

// The default window of radius 3, one row per step in 16-bit lanes (8 lanes, the eighth
// masked off). The loads reach one pixel past the right neighbour of the window only on the
// window's own rows, where that pixel is at worst the next row's first: never outside the
// image.
void gradient_sums_radius3_sse2(const unsigned char* data, int stride, int x, int y,
                                std::int64_t sums[3]) {
  const __m128i zero = _mm_setzero_si128();
  const int radius = 3, side = 7;
  const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i keep = _mm_cmplt_epi16(lane, _mm_set1_epi16(std::int16_t(side)));
  auto load8 = [&](const unsigned char* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  __m128i xx = zero, xy = zero, yy = zero;
  for (int v = y - radius; v <= y + radius; ++v) {
    const unsigned char* first = data + std::ptrdiff_t(v) * stride + (x - radius);
    const __m128i gx = _mm_and_si128(_mm_sub_epi16(load8(first + 1), load8(first - 1)), keep);
    const __m128i gy =
        _mm_and_si128(_mm_sub_epi16(load8(first + stride), load8(first - stride)), keep);
    xx = _mm_add_epi32(xx, _mm_madd_epi16(gx, gx));
    xy = _mm_add_epi32(xy, _mm_madd_epi16(gx, gy));
    yy = _mm_add_epi32(yy, _mm_madd_epi16(gy, gy));
  }
  sums[0] = horizontal_sum(xx);
  sums[1] = horizontal_sum(xy);
  sums[2] = horizontal_sum(yy);
}
#endif

void scale_sums(float tensor[3], const std::int64_t sums[3], int radius) {
  const int side = 2 * radius + 1;
  const double scale = 1.0 / (double(side) * side * 130050.0);
  tensor[0] = float(double(sums[0]) * scale);
  tensor[1] = float(double(sums[1]) * scale);
  tensor[2] = float(double(sums[2]) * scale);
}

}  // namespace

void structure_tensor(float tensor[3], const unsigned char* data, int stride, int x, int y,
                      int radius) {
  std::int64_t sums[3];
#ifdef __SSE2__
  if (radius == 3)
    gradient_sums_radius3_sse2(data, stride, x, y, sums);
  else
#endif
    gradient_sums_plain(data, stride, x, y, radius, sums);
  scale_sums(tensor, sums, radius);
}

void structure_tensor_plain(float tensor[3], const unsigned char* data, int stride, int x, int y,
                            int radius) {
  std::int64_t sums[3];
  gradient_sums_plain(data, stride, x, y, radius, sums);
  scale_sums(tensor, sums, radius);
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
