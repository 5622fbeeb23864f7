#include "sdk/vision/byte_kernel_smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEXEL_SMOOTH_X86 1
#endif

namespace vision {

void gaussian_kernel_5(unsigned char out[5], float sigma) {
  float g1 = 0, g2 = 0;
  if (sigma == sigma) {  // NaN would reach the rounding conversion below
    const float s2 = sigma * sigma;
    g1 = std::exp(-0.5f / s2);
    g2 = std::exp(-2.0f / s2);
  }
  const float total = 1.0f + 2.0f * g1 + 2.0f * g2;
  const auto tap = [&](float g) {
    return static_cast<unsigned char>(std::min(255L, std::lround(256.0f * g / total)));
  };
  out[2] = tap(1.0f);
  out[1] = out[3] = tap(g1);
  out[0] = out[4] = tap(g2);
}

namespace {

// round(k x / 256) with halves up, as one product: (k x + 128) >> 8.
inline int tap(int k, int x) {
  return (k * x + 128) >> 8;
}

inline unsigned char sum5(const unsigned char kernel[5], int a, int b, int c, int d, int e) {
  const int s = tap(kernel[0], a) + tap(kernel[1], b) + tap(kernel[2], c) + tap(kernel[3], d) +
                tap(kernel[4], e);
  return static_cast<unsigned char>(std::min(s, 255));
}

// Every output is the rounded kernel sum of five inputs at the same offset from five
// sources: five shifted positions of one row, or one position of five rows.
// Vector form: pmulhrsw of x by (k << 7) is (128 k x + 2^14) >> 15 = (k x + 128) >> 8 for
// bytes x and k, one instruction per tap.
#ifdef VEXEL_SMOOTH_X86
__attribute__((target("avx2"))) int pass_avx2(const unsigned char* const src[5], unsigned char* out,
                                              int n, const unsigned char kernel[5]) {
  __m256i k[5];
  for (int i = 0; i < 5; ++i) k[i] = _mm256_set1_epi16(static_cast<short>(kernel[i] << 7));
  if (n < 16) return 0;
  if (n >= 32) {
    // 32 outputs a step: each lane's bytes widened low and high half apart, then packed back
    // lane by lane, which restores their order. The last block overlaps the one before so
    // that it ends at n; outputs never alias inputs, so computing a few twice is harmless.
    const __m256i zero = _mm256_setzero_si256();
    for (int x = 0;; x = std::min(x + 32, n - 32)) {
      __m256i lo = zero, hi = zero;
      for (int i = 0; i < 5; ++i) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src[i] + x));
        lo = _mm256_add_epi16(lo, _mm256_mulhrs_epi16(_mm256_unpacklo_epi8(v, zero), k[i]));
        hi = _mm256_add_epi16(hi, _mm256_mulhrs_epi16(_mm256_unpackhi_epi8(v, zero), k[i]));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
      if (x == n - 32) return n;
    }
  }
  for (int x = 0;; x = std::min(x + 16, n - 16)) {
    __m256i acc = _mm256_setzero_si256();
    for (int i = 0; i < 5; ++i) {
      const __m256i v =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src[i] + x)));
      acc = _mm256_add_epi16(acc, _mm256_mulhrs_epi16(v, k[i]));
    }
    const __m128i packed =
        _mm_packus_epi16(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packed);
    if (x == n - 16) return n;
  }
}

int pass_sse2(const unsigned char* const src[5], unsigned char* out, int n,
              const unsigned char kernel[5]) {
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
  __m128i k[5];
  for (int i = 0; i < 5; ++i) k[i] = _mm_set1_epi16(kernel[i]);
  if (n < 8) return 0;
  for (int x = 0;; x = std::min(x + 8, n - 8)) {
    __m128i acc = zero;
    for (int i = 0; i < 5; ++i) {
      const __m128i v =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src[i] + x)), zero);
      acc = _mm_add_epi16(acc, _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v, k[i]), half), 8));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(acc, zero));
    if (x == n - 8) return n;
  }
}

#endif

// Outputs 0 .. n-1; source i is read at 0 .. n-1 only.
void pass(const unsigned char* const src[5], unsigned char* out, int n,
          const unsigned char kernel[5], const CpuFeatures& features) {
  int x = 0;
#ifdef VEXEL_SMOOTH_X86
  if (features.avx2)
    x = pass_avx2(src, out, n, kernel);
  else if (features.sse2)
    x = pass_sse2(src, out, n, kernel);
#endif
  for (; x < n; ++x) out[x] = sum5(kernel, src[0][x], src[1][x], src[2][x], src[3][x], src[4][x]);
}

}  // namespace

void smooth_rows_5(const ImageSlice<const unsigned char>& in, const ImageSlice<unsigned char>& out,
                   const unsigned char kernel[5], const CpuFeatures& features) {
  if (in.width < 5) return;
  for (int y = 0; y < in.height; ++y) {
    const unsigned char* row = in.row(y);
    const unsigned char* const src[5] = {row, row + 1, row + 2, row + 3, row + 4};
    pass(src, out.row(y), in.width - 4, kernel, features);
  }
}

void smooth_5x5(const ImageSlice<const unsigned char>& in, const ImageSlice<unsigned char>& out,
                const unsigned char kernel[5], const CpuFeatures& features) {
  if (in.width < 5 || in.height < 5) return;
  const int n = in.width - 4;
  std::vector<unsigned char> ring(5 * static_cast<std::size_t>(n));
  const auto filtered = [&](int row) {
    return ring.data() + static_cast<std::size_t>(row % 5) * n;
  };
  const auto filter_row = [&](int row) {
    const unsigned char* r = in.row(row);
    const unsigned char* const src[5] = {r, r + 1, r + 2, r + 3, r + 4};
    pass(src, filtered(row), n, kernel, features);
  };
  for (int row = 0; row < 4; ++row) filter_row(row);
  for (int y = 2; y < in.height - 2; ++y) {
    filter_row(y + 2);
    const unsigned char* const rows[5] = {filtered(y - 2), filtered(y - 1), filtered(y),
                                          filtered(y + 1), filtered(y + 2)};
    pass(rows, out.row(y - 2), n, kernel, features);
  }
}

void smooth_columns_5_in_place(const ImageSlice<unsigned char>& image,
                               const unsigned char kernel[5], const CpuFeatures& features) {
  if (image.height < 5 || image.width <= 0) return;
  const int n = image.width;
  // Rows y - 2 and y - 1 are already overwritten when row y is filtered: their originals are
  // held aside in a ring of three row copies.
  std::vector<unsigned char> held(3 * static_cast<std::size_t>(n));
  const unsigned char* before2 = image.row(0);
  const unsigned char* before1 = image.row(1);
  for (int y = 2; y < image.height - 2; ++y) {
    unsigned char* copy = held.data() + static_cast<std::size_t>(y % 3) * n;
    std::memcpy(copy, image.row(y), static_cast<std::size_t>(n));
    const unsigned char* rows[5] = {before2, before1, copy, image.row(y + 1), image.row(y + 2)};
    pass(rows, image.row(y), n, kernel, features);
    before2 = before1;
    before1 = copy;
  }
}

}  // namespace vision
