#include "sdk/core/pixel_conversions.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vision {
namespace {

using Bytes = ImageSlice<unsigned char>;
using ConstBytes = ImageSlice<const unsigned char>;

// Rows to produce, or 0 when the source is too small to halve.
int half_sample_rows(const ConstBytes& src, const Bytes& dst) {
  if (src.width < 2 || src.height < 2) return 0;
  if (dst.width > src.width / 2 || dst.height > src.height / 2) {
    throw std::invalid_argument("half_sample: destination larger than half the source");
  }
  return dst.height;
}

void half_sample_row_plain(const unsigned char* a, const unsigned char* b, unsigned char* out,
                           int n) {
  for (int x = 0; x < n; ++x) {
    out[x] = static_cast<unsigned char>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
  }
}

unsigned char rgb565_gray(std::uint16_t v) {
  const int r = (v >> 11) << 3 | (v >> 13);
  const int g = ((v >> 5) & 63) << 2 | ((v >> 9) & 3);
  const int b = (v & 31) << 3 | (v & 31) >> 2;
  return static_cast<unsigned char>((r + g + b) / 3);
}

void rgb565_run_plain(const std::uint16_t* in, unsigned char* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = rgb565_gray(in[i]);
}

// Pixels [begin, end) of a BGRA run through the block formula.
void bgra_blocks_plain(const unsigned char* in, unsigned char* out, std::size_t begin,
                       std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const unsigned char* p = in + 4 * i;
    out[i] = static_cast<unsigned char>(((p[0] + p[1] + p[2]) * 85) >> 8);
  }
}

void bgra_exact_plain(const unsigned char* in, unsigned char* out, std::size_t begin,
                      std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const unsigned char* p = in + 4 * i;
    out[i] = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
  }
}

void bgra_run_plain(const unsigned char* in, unsigned char* out, std::size_t n) {
  const std::size_t blocks_end = n / 8 * 8;
  bgra_blocks_plain(in, out, 0, blocks_end);
  bgra_exact_plain(in, out, blocks_end, n);
}

// Calls run(source pixels, destination bytes, count) over the frame: once when dst is packed,
// else once per row, so a padded destination is written only inside its rows.
template <class Pixel, class Run>
void for_each_run(const char* what, const Pixel* frame, int pixel_elements, const Bytes& dst,
                  Run run) {
  if (dst.empty()) return;
  if (frame == nullptr) throw std::invalid_argument(std::string(what) + ": null frame");
  if (dst.packed()) {
    run(frame, dst.data, dst.pixel_count());
    return;
  }
  const std::size_t row_elements = static_cast<std::size_t>(dst.width) * pixel_elements;
  for (int y = 0; y < dst.height; ++y) run(frame + y * row_elements, dst.row(y), dst.width);
}

#if defined(__SSE2__)

// 16 outputs from 32 bytes of each of two rows.
inline void half_sample_block_sse2(const unsigned char* a, const unsigned char* b,
                                   unsigned char* out) {
  const __m128i low_bytes = _mm_set1_epi16(0x00ff);
  __m128i sums[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * half));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * half));
    const __m128i even = _mm_add_epi16(_mm_and_si128(va, low_bytes), _mm_and_si128(vb, low_bytes));
    const __m128i odd = _mm_add_epi16(_mm_srli_epi16(va, 8), _mm_srli_epi16(vb, 8));
    sums[half] = _mm_srli_epi16(_mm_add_epi16(even, odd), 2);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(sums[0], sums[1]));
}

void half_sample_row_sse2(const unsigned char* a, const unsigned char* b, unsigned char* out,
                          int n) {
  if (n < 16) {
    half_sample_row_plain(a, b, out, n);
    return;
  }
  int x = 0;
  for (; x + 16 <= n; x += 16) half_sample_block_sse2(a + 2 * x, b + 2 * x, out + x);
  // The last block overlaps the one before instead of running past the row.
  if (x < n) half_sample_block_sse2(a + 2 * (n - 16), b + 2 * (n - 16), out + n - 16);
}

// Grey of 8 RGB565 pixels as 16-bit lanes.
inline __m128i rgb565_gray8_sse2(__m128i v) {
  const __m128i r = _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(v, 11), 3), _mm_srli_epi16(v, 13));
  const __m128i g6 = _mm_and_si128(_mm_srli_epi16(v, 5), _mm_set1_epi16(63));
  const __m128i g = _mm_or_si128(_mm_slli_epi16(g6, 2), _mm_srli_epi16(g6, 4));
  const __m128i b5 = _mm_and_si128(v, _mm_set1_epi16(31));
  const __m128i b = _mm_or_si128(_mm_slli_epi16(b5, 3), _mm_srli_epi16(b5, 2));
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(r, g), b);
  // sum * 21846 >> 16 equals sum / 3 for every sum below 32768, far above 765.
  return _mm_mulhi_epu16(sum, _mm_set1_epi16(21846));
}

void rgb565_run_sse2(const std::uint16_t* in, unsigned char* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(rgb565_gray8_sse2(lo), rgb565_gray8_sse2(hi)));
  }
  rgb565_run_plain(in + i, out + i, n - i);
}

// (B + G + R) * 85 of 4 BGRA pixels as 32-bit lanes. As 16-bit lanes a pixel is
// {B | G << 8, R | A << 8}: the low bytes give {B, R}, G is added into the first lane, and
// one multiply-add of each lane pair by 85 finishes the sum.
inline __m128i bgr_sum4_times85_sse2(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b_r = _mm_and_si128(v, _mm_set1_epi16(0x00ff));
  const __m128i g_0 = _mm_and_si128(_mm_srli_epi16(v, 8), _mm_set1_epi32(0x0000ffff));
  return _mm_madd_epi16(_mm_add_epi16(b_r, g_0), _mm_set1_epi16(85));
}

void bgra_run_sse2(const unsigned char* in, unsigned char* out, std::size_t n) {
  const std::size_t blocks_end = n / 8 * 8;
  std::size_t i = 0;
  for (; i + 16 <= blocks_end; i += 16) {
    const unsigned char* p = in + 4 * i;
    // Products reach 65025: shifted right by 8 they fit the signed pack.
    const __m128i lo = _mm_packs_epi32(_mm_srli_epi32(bgr_sum4_times85_sse2(p), 8),
                                       _mm_srli_epi32(bgr_sum4_times85_sse2(p + 16), 8));
    const __m128i hi = _mm_packs_epi32(_mm_srli_epi32(bgr_sum4_times85_sse2(p + 32), 8),
                                       _mm_srli_epi32(bgr_sum4_times85_sse2(p + 48), 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  bgra_blocks_plain(in, out, i, blocks_end);
  bgra_exact_plain(in, out, blocks_end, n);
}

constexpr auto half_sample_row_fast = half_sample_row_sse2;
constexpr auto rgb565_run_fast = rgb565_run_sse2;
constexpr auto bgra_run_fast = bgra_run_sse2;

#else

// Without a vector unit the plain code serves both entry points.
constexpr auto half_sample_row_fast = half_sample_row_plain;
constexpr auto rgb565_run_fast = rgb565_run_plain;
constexpr auto bgra_run_fast = bgra_run_plain;

#endif  // __SSE2__

template <class Row>
void half_sample_by_rows(const ConstBytes& src, const Bytes& dst, Row row) {
  const int rows = half_sample_rows(src, dst);
  for (int y = 0; y < rows; ++y) row(src.row(2 * y), src.row(2 * y + 1), dst.row(y), dst.width);
}

}  // namespace

namespace plain {

void half_sample(const ConstBytes& src, const Bytes& dst) {
  half_sample_by_rows(src, dst, half_sample_row_plain);
}

void rgb565_to_gray(const std::uint16_t* pixels, const Bytes& dst) {
  for_each_run("rgb565_to_gray", pixels, 1, dst, rgb565_run_plain);
}

void bgra_to_gray(const unsigned char* pixels, const Bytes& dst) {
  for_each_run("bgra_to_gray", pixels, 4, dst, bgra_run_plain);
}

}  // namespace plain

void half_sample(const ConstBytes& src, const Bytes& dst) {
  half_sample_by_rows(src, dst, half_sample_row_fast);
}

void rgb565_to_gray(const std::uint16_t* pixels, const Bytes& dst) {
  for_each_run("rgb565_to_gray", pixels, 1, dst, rgb565_run_fast);
}

void bgra_to_gray(const unsigned char* pixels, const Bytes& dst) {
  for_each_run("bgra_to_gray", pixels, 4, dst, bgra_run_fast);
}

void copy_gray(const unsigned char* pixels, const Bytes& dst) {
  for_each_run(
      "copy_gray", pixels, 1, dst,
      [](const unsigned char* in, unsigned char* out, std::size_t n) { std::memcpy(out, in, n); });
}

void gaussian_blur(const ConstBytes& src, double* dst, double sigma) {
  if (!(sigma > 0) || !std::isfinite(sigma)) {
    throw std::invalid_argument("gaussian_blur: sigma must be positive and finite");
  }
  if (src.empty()) return;
  const int width = src.width;
  const int height = src.height;

  // Worked out in double so that a huge sigma clamps instead of overflowing.
  double taps = 2 * std::ceil(2 * sigma) + 1;
  if (taps >= width) taps = (width - 1) | 1;
  if (taps >= height) taps = (height - 1) | 1;
  const int n = static_cast<int>(taps);
  const int h = n / 2;

  std::vector<double> kernel(n);
  double total = 0;
  for (int i = 0; i < n; ++i) {
    kernel[i] = std::exp(-double(i - h) * (i - h) / (2 * sigma * sigma));
    total += kernel[i];
  }
  for (double& k : kernel) k /= total;

  // Mirrors about the edge pixel without repeating it; n <= size keeps the result inside.
  auto mirror = [](int j, int size) { return j < 0 ? -j : (j >= size ? 2 * (size - 1) - j : j); };

  for (int y = 0; y < height; ++y) {
    const unsigned char* in = src.row(y);
    double* out = dst + static_cast<std::ptrdiff_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += kernel[i] * in[mirror(x + i - h, width)];
      out[x] = sum;
    }
  }

  std::vector<double> column(height);
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) column[y] = dst[static_cast<std::ptrdiff_t>(y) * width + x];
    for (int y = 0; y < height; ++y) {
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += kernel[i] * column[mirror(y + i - h, height)];
      dst[static_cast<std::ptrdiff_t>(y) * width + x] = sum;
    }
  }
}

}  // namespace vision
