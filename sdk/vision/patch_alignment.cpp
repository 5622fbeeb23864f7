/*
 * Resamples image patches by affine maps, scores 8 x 8 patches against image windows by zero-mean
 * sum of squared differences, and refines a patch's position by iterative alignment. warp_patch
 * fills an output by bilinear sampling, picking an AVX2, an unchecked or a per-sample checked path
 * from where the four extreme corners of the map land. Patch8x8::warp_from uses it and then caches
 * the sums that zmssd_at needs. PatchAligner::set_template caches gradients and a 3 x 3 inverse
 * from a Patch8x8 that align() then applies at each step, so the patch must outlive that use and
 * be set again after it changes.
 */
#include "sdk/vision/patch_alignment.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Enables the SSE2 and AVX2 paths, built with per-function target attributes; they run only when
// the CpuFeatures passed in allow them.
#define VEXEL_WARP_X86 1
#endif

namespace vision {

namespace {

// For 0 <= sx, sy (checked by the caller): truncation is the floor there.
inline unsigned char bilinear(const ImageSlice<const unsigned char>& source, double sx, double sy) {
  // Clamped so that a position rounded onto the last column or row still has neighbours.
  const int ix = std::min(static_cast<int>(sx), source.width - 2);
  const int iy = std::min(static_cast<int>(sy), source.height - 2);
  const double fx = sx - ix, fy = sy - iy;
  const unsigned char* row = source.row(iy) + ix;
  const unsigned char* next = row + source.stride;
  // p and s are the top-left and top-right neighbours, r and q the bottom-left and bottom-right.
  const int p = row[0], s = row[1], r = next[0], q = next[1];
  // Bilinear interpolation expanded around p, truncated to a byte; e.g. p = 10, s = 20, r = 30, q
  // = 40 at fx = fy = 0.5 gives 10 + 5 + 10 + 0 = 25.
  return static_cast<unsigned char>(p + fx * (s - p) + fy * (r - p) + fx * fy * (p + q - s - r));
}

inline bool inside(double sx, double sy, int width, int height) {
  // Strictly left of the last column and above the last row, so the right and lower neighbours
  // exist; NaN fails every comparison.
  return sx >= 0 && sy >= 0 && sx < width - 1 && sy < height - 1;
}

#ifdef VEXEL_WARP_X86

// The inside path four samples at a time, with the arithmetic of bilinear() operation for
// operation (no fused multiply-add). Each sample's two neighbours in a row are read as one
// 4-byte load, so every sample must lie left of column width - 3 (the caller checks).
__attribute__((target("avx2"))) void warp_inside_avx2(const ImageSlice<const unsigned char>& source,
                                                      const ImageSlice<unsigned char>& out,
                                                      double px, double py, double cx, double cy,
                                                      const double m[4]) {
  // m[0] and m[2] advance the source position per output column, m[1] and m[3] per output row.
  const __m256d m0 = _mm256_set1_pd(m[0]), m2 = _mm256_set1_pd(m[2]);
  const __m128i stride = _mm_set1_epi32(source.stride), byte = _mm_set1_epi32(0xFF);
  const int* base = reinterpret_cast<const int*>(source.data);
  for (int j = 0; j < out.height; ++j) {
    const double dj = j - cy;
    const __m256d row_x = _mm256_set1_pd(px + m[1] * dj), row_y = _mm256_set1_pd(py + m[3] * dj);
    unsigned char* o = out.row(j);
    int i = 0;
    for (; i + 4 <= out.width; i += 4) {
      const __m256d di = _mm256_setr_pd(i - cx, i + 1 - cx, i + 2 - cx, i + 3 - cx);
      const __m256d sx = _mm256_add_pd(row_x, _mm256_mul_pd(m0, di));
      const __m256d sy = _mm256_add_pd(row_y, _mm256_mul_pd(m2, di));
      // Truncation is the floor here, since every sample on this path is non-negative.
      const __m128i ix = _mm256_cvttpd_epi32(sx), iy = _mm256_cvttpd_epi32(sy);
      const __m256d fx = _mm256_sub_pd(sx, _mm256_cvtepi32_pd(ix));
      const __m256d fy = _mm256_sub_pd(sy, _mm256_cvtepi32_pd(iy));
      const __m128i at = _mm_add_epi32(_mm_mullo_epi32(iy, stride), ix);
      // Scale-1 gathers read 32-bit words at byte offsets, so each lane holds p and s (or r and q)
      // in its two low bytes.
      const __m128i top = _mm_i32gather_epi32(base, at, 1);
      const __m128i bottom = _mm_i32gather_epi32(base, _mm_add_epi32(at, stride), 1);
      const __m128i p = _mm_and_si128(top, byte), s = _mm_and_si128(_mm_srli_epi32(top, 8), byte);
      const __m128i r = _mm_and_si128(bottom, byte),
                    q = _mm_and_si128(_mm_srli_epi32(bottom, 8), byte);
      const __m256d dp = _mm256_cvtepi32_pd(p);
      const __m256d ds = _mm256_cvtepi32_pd(_mm_sub_epi32(s, p));
      const __m256d dr = _mm256_cvtepi32_pd(_mm_sub_epi32(r, p));
      const __m256d dq =
          _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_add_epi32(p, q), _mm_add_epi32(s, r)));
      __m256d v = _mm256_add_pd(dp, _mm256_mul_pd(fx, ds));
      v = _mm256_add_pd(v, _mm256_mul_pd(fy, dr));
      v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_mul_pd(fx, fy), dq));
      const __m128i values = _mm256_cvttpd_epi32(v);
      // Saturating packs to 16 and then 8 bits; the values are already 0..255, so the low four
      // bytes are the four samples in order.
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(values, values), _mm_setzero_si128());
      const int four = _mm_cvtsi128_si32(packed);
      std::memcpy(o + i, &four, 4);
    }
    // The last zero to three samples of the row go through bilinear() at the same positions.
    double di = i - cx;
    const double rx = px + m[1] * dj, ry = py + m[3] * dj;
    for (; i < out.width; ++i, di += 1.0) o[i] = bilinear(source, rx + m[0] * di, ry + m[2] * di);
  }
}
#endif

}  // namespace

// Output pixel (i, j) samples the source at (px, py) + M (i - cx, j - cy), with M = [m[0] m[1];
// m[2] m[3]]; returns how many samples fell outside the source and were set to 0.
int warp_patch(const ImageSlice<const unsigned char>& source, double px, double py,
               const ImageSlice<unsigned char>& out, double cx, double cy, const double m[4],
               const CpuFeatures& features) {
  const int w = out.width, h = out.height;
  // A sample's position depends only on its offset from the centre (exact in doubles for
  // patch-sized offsets), so both paths, and patches of any size, sample the same points.
  const auto visit = [&](auto&& write) {
    for (int j = 0; j < h; ++j) {
      const double dj = j - cy;
      const double row_x = px + m[1] * dj, row_y = py + m[3] * dj;
      unsigned char* o = out.row(j);
      double di = -cx;
      for (int i = 0; i < w; ++i, di += 1.0) write(o[i], row_x + m[0] * di, row_y + m[2] * di);
    }
  };

  // The map is affine, so the four extreme corners bound every sample; a non-finite corner
  // fails the test and sends the warp down the checked path.
  bool all_inside = true, clear_of_right_edge = true;
  for (int corner = 0; corner < 4; ++corner) {
    // Offsets reach w and h, one past the last column and row, so the box contains every sample.
    const double dj = ((corner & 2) ? h : 0) - cy, di = ((corner & 1) ? w : 0) - cx;
    const double sx = px + m[1] * dj + m[0] * di;
    all_inside = all_inside && inside(sx, py + m[3] * dj + m[2] * di, source.width, source.height);
    // The AVX2 loads read four bytes from the truncated column, so it needs three more columns to
    // its right.
    clear_of_right_edge = clear_of_right_edge && sx < source.width - 3;
  }
#ifdef VEXEL_WARP_X86
  // Both tests are needed, since inside() alone allows a truncated column of width - 2.
  if (all_inside && clear_of_right_edge && features.avx2) {
    warp_inside_avx2(source, out, px, py, cx, cy, m);
    return 0;
  }
#endif
  if (all_inside) {
    visit([&](unsigned char& o, double sx, double sy) { o = bilinear(source, sx, sy); });
    return 0;
  }
  int outside = 0;
  // Per-sample check for patches that cross the border or whose corners are not finite.
  visit([&](unsigned char& o, double sx, double sy) {
    if (inside(sx, sy, source.width, source.height)) {
      o = bilinear(source, sx, sy);
    } else {
      o = 0;
      ++outside;
    }
  });
  return outside;
}

// ---------------------------------------------------------------------------------------------

Patch8x8::Patch8x8() : pixels(8, 8) {}

bool Patch8x8::warp_from(const ImageSlice<const unsigned char>& source, double px, double py,
                         const double m[4]) {
  // Centre (4, 4): output pixel (4, 4) samples (px, py), so the patch spans offsets -4..3 around
  // it.
  const int outside = warp_patch(source, px, py, pixels, 4.0, 4.0, m);
  // Refreshes the sums that zmssd_at reads; must follow every change to pixels.
  update_sums();
  // Up to three zeroed samples are tolerated; 4 of 64 outside fails.
  return outside < 4;
}

void Patch8x8::update_sums() {
  int sum = 0, ssq = 0;
  // At most ssq = 64 x 255 x 255 = 4161600 and sum = 16320, whose square also fits an int.
  for (int i = 0; i < 64; ++i) {
    sum += pixels.data[i];
    ssq += pixels.data[i] * pixels.data[i];
    // 16-bit copy of the pixels for the vector multiply-adds; template row v starts at wide_ + 8
    // v.
    wide_[i] = static_cast<short>(pixels.data[i]);
  }
  twice_sum = 2 * sum;
  // Squared deviations from the mean, S_TT - S_T^2 / 64, with the division rounding down.
  zero_mean_ssq = ssq - sum * sum / 64;
}

namespace {

#ifdef VEXEL_WARP_X86

// Window sums S_I, S_II, S_IT two rows at a time: byte sums by SAD, the products by 16-bit
// multiply-adds (255 x 255 x 2 fits each 32-bit lane). Reads exactly the 64 window bytes.
__attribute__((target("sse2"))) void window_sums_sse2(const ImageSlice<const unsigned char>& image,
                                                      int x, int y, const short* wide, int& s_i,
                                                      int& s_ii, int& s_it) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero, ssq = zero, cross = zero;
  const std::ptrdiff_t stride = image.stride;
  // Window with top-left at (x - 4, y - 4), matching the patch centre at (4, 4); all 64 bytes must
  // lie in the image.
  const unsigned char* row = image.row(y - 4) + (x - 4);
  for (int v = 0; v < 8; v += 2, row += 2 * stride) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + stride));
    const __m128i a16 = _mm_unpacklo_epi8(a, zero), b16 = _mm_unpacklo_epi8(b, zero);
    // SAD against zero sums each 8-byte half, one row each, into its own 64-bit lane.
    sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_unpacklo_epi64(a, b), zero));
    ssq = _mm_add_epi32(ssq, _mm_add_epi32(_mm_madd_epi16(a16, a16), _mm_madd_epi16(b16, b16)));
    // Aligned loads of template rows v and v + 1, so wide must be 16-byte aligned.
    const __m128i ta = _mm_load_si128(reinterpret_cast<const __m128i*>(wide + 8 * v));
    const __m128i tb = _mm_load_si128(reinterpret_cast<const __m128i*>(wide + 8 * v + 8));
    cross = _mm_add_epi32(cross, _mm_add_epi32(_mm_madd_epi16(a16, ta), _mm_madd_epi16(b16, tb)));
  }
  // Adds the two row sums held in the low and high 64-bit lanes.
  s_i = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
  const auto horizontal = [](__m128i v) {
    // Horizontal sum of four 32-bit lanes by two swap-and-add steps.
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
  };
  s_ii = horizontal(ssq);
  s_it = horizontal(cross);
}

// The same with two rows widened into one 256-bit register per step.
__attribute__((target("avx2"))) void window_sums_avx2(const ImageSlice<const unsigned char>& image,
                                                      int x, int y, const short* wide, int& s_i,
                                                      int& s_ii, int& s_it) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  __m256i ssq = _mm256_setzero_si256(), cross = _mm256_setzero_si256();
  const std::ptrdiff_t stride = image.stride;
  const unsigned char* row = image.row(y - 4) + (x - 4);
  for (int v = 0; v < 8; v += 2, row += 2 * stride) {
    const __m128i ab =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + stride)));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(ab, zero));
    // Both rows widened to 16 shorts, matched by the 16 template shorts at wide + 8 v, which must
    // be 32-byte aligned.
    const __m256i w = _mm256_cvtepu8_epi16(ab);
    const __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(wide + 8 * v));
    ssq = _mm256_add_epi32(ssq, _mm256_madd_epi16(w, w));
    cross = _mm256_add_epi32(cross, _mm256_madd_epi16(w, t));
  }
  s_i = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
  // Folds each 256-bit accumulator to 128 bits before the same two swap-and-add steps.
  __m128i h = _mm_add_epi32(_mm256_castsi256_si128(ssq), _mm256_extracti128_si256(ssq, 1));
  __m128i c = _mm_add_epi32(_mm256_castsi256_si128(cross), _mm256_extracti128_si256(cross, 1));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
  c = _mm_add_epi32(c, _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2)));
  h = _mm_add_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)));
  c = _mm_add_epi32(c, _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 3, 0, 1)));
  s_ii = _mm_cvtsi128_si32(h);
  s_it = _mm_cvtsi128_si32(c);
}

#endif

}  // namespace

// Zero-mean SSD between this patch and the window centred at (x, y): the sum of ((I - mean I) - (T
// - mean T))^2 over the 64 pixels.
int Patch8x8::zmssd_at(const ImageSlice<const unsigned char>& image, int x, int y,
                       const CpuFeatures& features) const {
  int s_i = 0, s_ii = 0, s_it = 0;
#ifdef VEXEL_WARP_X86
  // AVX2 first, then SSE2, then the portable loop; all form exact integer sums of the same values.
  if (features.avx2) {
    window_sums_avx2(image, x, y, wide_, s_i, s_ii, s_it);
  } else if (features.sse2) {
    window_sums_sse2(image, x, y, wide_, s_i, s_ii, s_it);
  } else
#endif
  {
    for (int v = 0; v < 8; ++v) {
      const unsigned char* row = image.row(y - 4 + v) + (x - 4);
      const unsigned char* t = pixels.data + 8 * v;
      for (int u = 0; u < 8; ++u) {
        s_i += row[u];
        s_ii += row[u] * row[u];
        s_it += row[u] * t[u];
      }
    }
  }
  // Expanding the square gives S_II - S_I^2 / 64 + zero_mean_ssq - 2 (S_IT - S_I S_T / 64); with
  // twice_sum = 2 S_T the S_I terms merge into S_I (2 S_T - S_I) / 64. A window equal to the patch
  // gives exactly 0.
  return s_ii - 2 * s_it + zero_mean_ssq + (s_i * (twice_sum - s_i)) / 64;
}

// ---------------------------------------------------------------------------------------------

PatchAligner::PatchAligner() : gradients_(12, 6) {}

// Keeps a pointer to patch, which must outlive every following align(), and caches its gradients
// and the inverse used by each step.
void PatchAligner::set_template(const Patch8x8& patch) {
  template_ = &patch;
  const ImageSlice<unsigned char>& t = patch.pixels;
  double normal[9] = {};
  for (int y = 1; y <= 6; ++y) {
    for (int x = 1; x <= 6; ++x) {
      // Central differences over the inner 6 x 6 pixels, so both neighbours exist; each is twice
      // the one-pixel slope.
      const float gx = static_cast<float>(t(x + 1, y) - t(x - 1, y));
      const float gy = static_cast<float>(t(x, y + 1) - t(x, y - 1));
      // Stored as six rows of six interleaved (gx, gy) pairs.
      gradients_(2 * (x - 1), y - 1) = gx;
      gradients_(2 * (x - 1) + 1, y - 1) = gy;
      // Accumulates the normal matrix of the rows (gx, gy, 2), halved below; its third unknown is
      // the brightness offset b of align().
      const float row[3] = {gx, gy, 2.0f};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) normal[3 * r + c] += static_cast<double>(row[r] * row[c]);
    }
  }
  for (double& n : normal) n /= 2;

  // LDL^T, then the inverse column by column. A flat or edge-only template has a zero pivot:
  // it cannot be aligned, and its inverse must never reach a position.
  double l[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, d[3];
  usable_ = true;
  // Pivot d[j] of normal = L D L^T; only the lower triangle of the symmetric matrix is read.
  for (int j = 0; j < 3; ++j) {
    double dj = normal[3 * j + j];
    for (int k = 0; k < j; ++k) dj -= l[3 * j + k] * l[3 * j + k] * d[k];
    d[j] = dj;
    if (!(dj > 0) || !std::isfinite(dj)) {
      usable_ = false;
      return;
    }
    for (int i = j + 1; i < 3; ++i) {
      double v = normal[3 * i + j];
      for (int k = 0; k < j; ++k) v -= l[3 * i + k] * l[3 * j + k] * d[k];
      l[3 * i + j] = v / dj;
    }
  }
  // Solving normal x = e_col for each column yields the inverse one column at a time.
  for (int col = 0; col < 3; ++col) {
    double z[3];
    for (int i = 0; i < 3; ++i) {  // L z = e_col
      z[i] = i == col ? 1.0 : 0.0;
      for (int k = 0; k < i; ++k) z[i] -= l[3 * i + k] * z[k];
    }
    for (int i = 0; i < 3; ++i) z[i] /= d[i];
    for (int i = 2; i >= 0; --i) {  // L^T x = z
      for (int k = i + 1; k < 3; ++k) z[i] -= l[3 * k + i] * z[k];
      inverse_[3 * i + col] = z[i];
    }
  }
  // Also rejects pivots small enough that the inverse overflows.
  for (double v : inverse_) usable_ = usable_ && std::isfinite(v);
}

// Refines (x0, y0) so that the window centred there matches the template; returns NaNs when the
// template is unusable, the position leaves the border band, or ten steps do not converge.
std::pair<double, double> PatchAligner::align(const ImageSlice<const unsigned char>& image, int x0,
                                              int y0) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!template_ || !usable_) return {nan, nan};
  const ImageSlice<unsigned char>& t = template_->pixels;
  // b is a brightness offset between template and image, estimated along with the shift.
  double x = x0, y = y0, b = 0;
  for (int iteration = 0; iteration < 10; ++iteration) {
    // Compared as doubles, so that a runaway or NaN position never reaches an integer.
    const double lx = std::round(x), ly = std::round(y);
    // Keeps every column and row read, from floor(x - 4) + 1 to floor(x - 4) + 7, inside the
    // image; e.g. lx = 5 means x >= 4.5, so the first column read is at least 1.
    if (!(lx >= 5 && ly >= 5 && lx <= image.width - 7 && ly <= image.height - 7)) return {nan, nan};

    const double X = x - 4, Y = y - 4;
    const double fx = std::floor(X), fy = std::floor(Y);
    const double ax = X - fx, ay = Y - fy;
    // Bilinear weights at subpixel offset (ax, ay), kept in doubles without truncation, unlike
    // warp_patch.
    const double w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    double r[3] = {0, 0, 0};
    for (int v = 1; v <= 6; ++v) {
      const unsigned char* row = image.row(iy + v) + ix;
      const unsigned char* next = row + image.stride;
      const float* g = gradients_.row(v - 1);
      for (int u = 1; u <= 6; ++u) {
        // Image value where template pixel (u, v) lands when the template's (4, 4) sits at (x, y).
        const double sample = w00 * row[u] + w10 * row[u + 1] + w01 * next[u] + w11 * next[u + 1];
        // Residual under the current offset; its sums against gx, gy and 1 form r.
        const double e = sample - t(u, v) + b;
        r[0] += e * g[2 * (u - 1)];
        r[1] += e * g[2 * (u - 1) + 1];
        r[2] += e;
      }
    }
    double d[3];
    for (int i = 0; i < 3; ++i)
      d[i] = inverse_[3 * i] * r[0] + inverse_[3 * i + 1] * r[1] + inverse_[3 * i + 2] * r[2];
    x -= d[0];
    y -= d[1];
    // Converged once the whole step is shorter than 0.2; the returned position already includes
    // this step, while b skips its last update since it is not returned.
    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 0.04) return {x, y};
    b -= d[2];
  }
  // Ten steps without converging count as failure.
  return {nan, nan};
}

}  // namespace vision
