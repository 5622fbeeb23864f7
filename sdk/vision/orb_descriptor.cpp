/*
 * Computes 256-bit binary descriptors for detected corners on a pyramid level. Each level is
 * smoothed once, lazily, with a 5 x 5 kernel built from the configured sigma into a per-level
 * buffer. The corner's orientation comes from the intensity centroid over a disc of radius 15.
 * Each of the 256 pattern tests, rotated by that angle, sets one bit when its first point is
 * darker than its second. set_pyramid must come first; it clears the smoothed levels, which
 * compute refills on demand, and the stored CPU features choose between AVX2 and scalar routines
 * for the moments and test offsets.
 */
#include "sdk/vision/orb_descriptor.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEXEL_ORB_X86 1
#endif

#include "sdk/core/config_store.h"
#include "sdk/vision/byte_kernel_smoothing.h"
#include "sdk/vision/cpu_features.h"

namespace vision {
namespace SURF {

namespace {

// Sizes the per-level arrays; compute rejects levels outside 0..kLevels - 1.
constexpr int kLevels = SIFT::Pyramid::kLevelCount;
// Corners closer than this to a level's border are not described: the rotated test pattern
// reaches about 18.4 pixels from the centre and the smoothed level is 2 pixels smaller per side.
constexpr int kBorder = 21;
// A 31-pixel-wide disc; the half-width tables hold rows 0..15.
constexpr int kDiscRadius = 15;

// The published learned ORB test pattern for a 31 x 31 patch: (x1, y1, x2, y2) per test.
const signed char kPattern[256][4] = {
    {8, -3, 9, 5},       {4, 2, 7, -12},      {-11, 9, -8, 2},     {7, -12, 12, -13},
    {2, -13, 2, 12},     {1, -7, 1, 6},       {-2, -10, -2, -4},   {-13, -13, -11, -8},
    {-13, -3, -12, -9},  {10, 4, 11, 9},      {-13, -8, -8, -9},   {-11, 7, -9, 12},
    {7, 7, 12, 6},       {-4, -5, -3, 0},     {-13, 2, -12, -3},   {-9, 0, -7, 5},
    {12, -6, 12, -1},    {-3, 6, -2, 12},     {-6, -13, -4, -8},   {11, -13, 12, -8},
    {4, 7, 5, 1},        {5, -3, 10, -3},     {3, -7, 6, 12},      {-8, -7, -6, -2},
    {-2, 11, -1, -10},   {-13, 12, -8, 10},   {-7, 3, -5, -3},     {-4, 2, -3, 7},
    {-10, -12, -6, 11},  {5, -12, 6, -7},     {5, -6, 7, -1},      {1, 0, 4, -5},
    {9, 11, 11, -13},    {4, 7, 4, 12},       {2, -1, 4, 4},       {-4, -12, -2, 7},
    {-8, -5, -7, -10},   {4, 11, 9, 12},      {0, -8, 1, -13},     {-13, -2, -8, 2},
    {-3, -2, -2, 3},     {-6, 9, -4, -9},     {8, 12, 10, 7},      {0, 9, 1, 3},
    {7, -5, 11, -10},    {-13, -6, -11, 0},   {10, 7, 12, 1},      {-6, -3, -6, 12},
    {10, -9, 12, -4},    {-13, 8, -8, -12},   {-13, 0, -8, -4},    {3, 3, 7, 8},
    {5, 7, 10, -7},      {-1, 7, 1, -12},     {3, -10, 5, 6},      {2, -4, 3, -10},
    {-13, 0, -13, 5},    {-13, -7, -12, 12},  {-13, 3, -11, 8},    {-7, 12, -4, 7},
    {6, -10, 12, 8},     {-9, -1, -7, -6},    {-2, -5, 0, 12},     {-12, 5, -7, 5},
    {3, -10, 8, -13},    {-7, -7, -4, 5},     {-3, -2, -1, -7},    {2, 9, 5, -11},
    {-11, -13, -5, -13}, {-1, 6, 0, -1},      {5, -3, 5, 2},       {-4, -13, -4, 12},
    {-9, -6, -9, 6},     {-12, -10, -8, -4},  {10, 2, 12, -3},     {7, 12, 12, 12},
    {-7, -13, -6, 5},    {-4, 9, -3, 4},      {7, -1, 12, 2},      {-7, 6, -5, 1},
    {-13, 11, -12, 5},   {-3, 7, -2, -6},     {7, -8, 12, -7},     {-13, -7, -11, -12},
    {1, -3, 12, 12},     {2, -6, 3, 0},       {-4, 3, -2, -13},    {-1, -13, 1, 9},
    {7, 1, 8, -6},       {1, -1, 3, 12},      {9, 1, 12, 6},       {-1, -9, -1, 3},
    {-13, -13, -10, 5},  {7, 7, 10, 12},      {12, -5, 12, 9},     {6, 3, 7, 11},
    {5, -13, 6, 10},     {2, -12, 2, 3},      {3, 8, 4, -6},       {2, 6, 12, -13},
    {9, -12, 10, 3},     {-8, 4, -7, 9},      {-11, 12, -4, -6},   {1, 12, 2, -8},
    {6, -9, 7, -4},      {2, 3, 3, -2},       {6, 3, 11, 0},       {3, -3, 8, -8},
    {7, 8, 9, 3},        {-11, -5, -6, -4},   {-10, 11, -5, 10},   {-5, -8, -3, 12},
    {-10, 5, -9, 0},     {8, -1, 12, -6},     {4, -6, 6, -11},     {-10, 12, -8, 7},
    {4, -2, 6, 7},       {-2, 0, -2, 12},     {-5, -8, -5, 2},     {7, -6, 10, 12},
    {-9, -13, -8, -8},   {-5, -13, -5, -2},   {8, -8, 9, -13},     {-9, -11, -9, 0},
    {1, -8, 1, -2},      {7, -4, 9, 1},       {-2, 1, -1, -4},     {11, -6, 12, -11},
    {-12, -9, -6, 4},    {3, 7, 7, 12},       {5, 5, 10, 8},       {0, -4, 2, 8},
    {-9, 12, -5, -13},   {0, 7, 2, 12},       {-1, 2, 1, 7},       {5, 11, 7, -9},
    {3, 5, 6, -8},       {-13, -4, -8, 9},    {-5, 9, -3, -3},     {-4, -7, -3, -12},
    {6, 5, 8, 0},        {-7, 6, -6, 12},     {-13, 6, -5, -2},    {1, -10, 3, 10},
    {4, 1, 8, -4},       {-2, -2, 2, -13},    {2, -12, 12, 12},    {-2, -13, 0, -6},
    {4, 1, 9, 3},        {-6, -10, -3, -5},   {-3, -13, -1, 1},    {7, 5, 12, -11},
    {4, -2, 5, -7},      {-13, 9, -9, -5},    {7, 1, 8, 6},        {7, -8, 7, 6},
    {-7, -4, -7, 1},     {-8, 11, -7, -8},    {-13, 6, -12, -8},   {2, 4, 3, 9},
    {10, -5, 12, 3},     {-6, -5, -6, 7},     {8, -3, 9, -8},      {2, -12, 2, 8},
    {-11, -2, -10, 3},   {-12, -13, -7, -9},  {-11, 0, -10, -5},   {5, -3, 11, 8},
    {-2, -13, -1, 12},   {-1, -8, 0, 9},      {-13, -11, -12, -5}, {-10, -2, -10, 11},
    {-3, 9, -2, -13},    {2, -3, 3, 2},       {-9, -13, -4, 0},    {-4, 6, -3, -10},
    {-4, 12, -2, -7},    {-6, -11, -4, 9},    {6, -3, 6, 11},      {-13, 11, -5, 5},
    {11, 11, 12, 6},     {7, -5, 12, -2},     {-1, 12, 0, 7},      {-4, -8, -3, -2},
    {-7, 1, -6, 7},      {-13, -12, -8, -13}, {-7, -2, -6, -8},    {-8, 5, -6, -9},
    {-5, -1, -4, 5},     {-13, 7, -8, 10},    {1, 5, 5, -13},      {1, 0, 10, -13},
    {9, 12, 10, -1},     {5, -8, 10, -9},     {-1, 11, 1, -13},    {-9, -3, -6, 2},
    {-1, -10, 1, 12},    {-13, 1, -8, -10},   {8, -11, 10, -6},    {2, -13, 3, -6},
    {7, -13, 12, -9},    {-10, -10, -5, -7},  {-10, -8, -8, -13},  {4, -6, 8, 5},
    {3, 12, 8, -13},     {-4, 2, -3, -3},     {5, -13, 10, -12},   {4, -13, 5, -1},
    {-9, 9, -4, 3},      {0, 3, 3, -9},       {-12, 1, -6, 1},     {3, 2, 4, -8},
    {-10, -10, -10, 9},  {8, -13, 12, 12},    {-8, -12, -6, -5},   {2, 2, 3, 7},
    {10, 6, 11, -8},     {6, 8, 8, -12},      {-7, 10, -6, 5},     {-3, -9, -3, 9},
    {-1, -13, -1, 5},    {-3, -7, -3, 4},     {-8, -2, -8, 3},     {4, 2, 12, 12},
    {2, -5, 3, 11},      {6, -9, 11, -13},    {3, -1, 7, 12},      {11, -1, 12, 4},
    {-3, 0, -3, 6},      {4, -11, 4, 12},     {2, -4, 2, 1},       {-10, -6, -8, 1},
    {-13, 7, -11, 1},    {-13, 12, -11, -13}, {6, 0, 11, -13},     {0, -1, 1, 4},
    {-13, 3, -9, -2},    {-9, 8, -6, -3},     {-13, -6, -8, -2},   {5, -9, 8, 10},
    {2, 7, 3, -9},       {-1, -6, -1, -1},    {9, 5, 11, -2},      {11, -3, 12, -8},
    {3, 0, 3, 5},        {-1, 4, 0, 10},      {3, -6, 4, 5},       {-13, 0, -10, 5},
    {5, 8, 12, 11},      {8, 9, 9, -6},       {7, -4, 8, -12},     {-10, 4, -10, 9},
    {7, 3, 12, 4},       {9, -7, 10, -2},     {7, 0, 12, -2},      {-1, -6, 0, -11},
};

// Orientation moments over the disc around centre (row stride `stride`).
struct Moments {
  // m10 sums column offset u times intensity; m01 sums row offset v (positive downward) times
  // intensity.
  int m10 = 0, m01 = 0;
};

Moments disc_moments_plain(const unsigned char* centre, std::ptrdiff_t stride, const int* umax) {
  Moments m;
  // Row 0 adds only to m10, at full half-width 15.
  for (int u = -kDiscRadius; u <= kDiscRadius; ++u) m.m10 += u * centre[u];
  for (int v = 1; v <= kDiscRadius; ++v) {
    const unsigned char* below = centre + v * stride;
    const unsigned char* above = centre - v * stride;
    int row_sum = 0;
    // Rows +v and -v share umax[v], so one pass covers both.
    for (int u = -umax[v]; u <= umax[v]; ++u) {
      m.m10 += u * (below[u] + above[u]);
      // Below minus above lets one multiply by v per row pair give the m01 term.
      row_sum += below[u] - above[u];
    }
    m.m01 += v * row_sum;
  }
  return m;
}

// The pattern's coordinates as floats, one array per coordinate, for eight tests at a time.
struct PatternColumns {
  // 32-byte alignment allows aligned vector loads at every eighth test.
  alignas(32) float x1[256], y1[256], x2[256], y2[256];
  PatternColumns() {
    for (int n = 0; n < 256; ++n) {
      x1[n] = kPattern[n][0];
      y1[n] = kPattern[n][1];
      x2[n] = kPattern[n][2];
      y2[n] = kPattern[n][3];
    }
  }
};
// Built during static initialisation, before any compute.
const PatternColumns kColumns;

#ifdef VEXEL_ORB_X86
// Per disc row |v|: the weights u (or 1) of the 32 bytes from u = -15 to 16 inside the row's
// half-width, 0 outside.
struct DiscWeights {
  alignas(32) signed char u[kDiscRadius + 1][32];
  alignas(32) signed char one[kDiscRadius + 1][32];
  explicit DiscWeights(const int* umax) {
    for (int v = 0; v <= kDiscRadius; ++v)
      for (int k = 0; k < 32; ++k) {
        const int du = k - kDiscRadius;
        // k = 31 (u = 16) is never inside, as no half-width exceeds 15, so the 32nd loaded byte
        // always weighs 0.
        const bool in = du >= -umax[v] && du <= umax[v];
        u[v][k] = static_cast<signed char>(in ? du : 0);
        one[v][k] = static_cast<signed char>(in ? 1 : 0);
      }
  }
};

__attribute__((target("avx2"))) Moments disc_moments_avx2(const unsigned char* centre,
                                                          std::ptrdiff_t stride,
                                                          const DiscWeights& w) {
  const __m256i ones16 = _mm256_set1_epi16(1);
  __m256i acc10 = _mm256_setzero_si256(), acc01 = _mm256_setzero_si256();
  for (int v = -kDiscRadius; v <= kDiscRadius; ++v) {
    // Rows v and -v read the same weights through |v|.
    const int a = v < 0 ? -v : v;
    // Loads 32 bytes, u = -15 to +16; the u = +16 byte is read but weighted 0.
    const __m256i pixels =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + v * stride - kDiscRadius));
    const __m256i wu = _mm256_load_si256(reinterpret_cast<const __m256i*>(w.u[a]));
    const __m256i w1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(w.one[a]));
    // maddubs multiplies unsigned pixels by signed weights and adds pairs into 16 bits; the
    // largest pair, 255 * (15 + 14) = 7395, stays below 32767, so no saturation. madd with ones
    // then widens to 32 bits.
    acc10 = _mm256_add_epi32(acc10, _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, wu), ones16));
    // With 0/1 weights the pair sums (at most 510) are multiplied by v, adding v times the row sum
    // to m01; row 0 adds nothing.
    acc01 = _mm256_add_epi32(acc01, _mm256_madd_epi16(_mm256_maddubs_epi16(pixels, w1),
                                                      _mm256_set1_epi16(static_cast<short>(v))));
  }
  // Both totals at once: lanes 0-3 and 4-7 of the sums of the two halves.
  const __m128i t10 =
      _mm_add_epi32(_mm256_castsi256_si128(acc10), _mm256_extracti128_si256(acc10, 1));
  const __m128i t01 =
      _mm_add_epi32(_mm256_castsi256_si128(acc01), _mm256_extracti128_si256(acc01, 1));
  __m128i t = _mm_hadd_epi32(t10, t01);  // m10 pair sums, then m01 pair sums
  // After the second hadd, lane 0 holds the m10 total and lane 1 the m01 total.
  t = _mm_hadd_epi32(t, t);
  Moments m;
  m.m10 = _mm_cvtsi128_si32(t);
  m.m01 = _mm_extract_epi32(t, 1);
  return m;
}

// Offsets into the smoothed level of the 512 test points, eight at a time; the float
// arithmetic is the scalar one, operation for operation (no fused multiply-add).
__attribute__((target("avx2"))) void test_offsets_avx2(float px, float py, float c, float s,
                                                       int stride, int* a, int* b) {
  const __m256 vpx = _mm256_set1_ps(px), vpy = _mm256_set1_ps(py), vc = _mm256_set1_ps(c),
               vs = _mm256_set1_ps(s);
  const __m256i vstride = _mm256_set1_epi32(stride);
  for (int n = 0; n < 256; n += 8) {
    const __m256 x1 = _mm256_load_ps(kColumns.x1 + n), y1 = _mm256_load_ps(kColumns.y1 + n);
    const __m256 x2 = _mm256_load_ps(kColumns.x2 + n), y2 = _mm256_load_ps(kColumns.y2 + n);
    // Truncates like static_cast<int> in the scalar routine, so both give the same offsets.
    const __m256i ax = _mm256_cvttps_epi32(
        _mm256_sub_ps(_mm256_add_ps(vpx, _mm256_mul_ps(vc, x1)), _mm256_mul_ps(vs, y1)));
    const __m256i ay = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_add_ps(vpy, _mm256_mul_ps(vs, x1)), _mm256_mul_ps(vc, y1)));
    const __m256i bx = _mm256_cvttps_epi32(
        _mm256_sub_ps(_mm256_add_ps(vpx, _mm256_mul_ps(vc, x2)), _mm256_mul_ps(vs, y2)));
    const __m256i by = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_add_ps(vpy, _mm256_mul_ps(vs, x2)), _mm256_mul_ps(vc, y2)));
    // Offset = row * stride + column, counted from the smoothed slice's first pixel.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + n),
                        _mm256_add_epi32(_mm256_mullo_epi32(ay, vstride), ax));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + n),
                        _mm256_add_epi32(_mm256_mullo_epi32(by, vstride), bx));
  }
}

#endif

void test_offsets_plain(float px, float py, float c, float s, int stride, int* a, int* b) {
  for (int n = 0; n < 256; ++n) {
    const float x1 = kColumns.x1[n], y1 = kColumns.y1[n], x2 = kColumns.x2[n], y2 = kColumns.y2[n];
    // Same operation order as the AVX2 routine: (px + c x1) - s y1 for the column, (py + s x1) + c
    // y1 for the row.
    a[n] = static_cast<int>(py + s * x1 + c * y1) * stride + static_cast<int>(px + c * x1 - s * y1);
    b[n] = static_cast<int>(py + s * x2 + c * y2) * stride + static_cast<int>(px + c * x2 - s * y2);
  }
}

}  // namespace

struct Computer<32>::Impl {
  // Set once smoothing has run, even when it produced an empty slice.
  bool blurred[kLevels] = {};
  Image<unsigned char> blur_buffers[kLevels];
  ImageSlice<unsigned char> blurred_levels[kLevels];
  std::shared_ptr<SIFT::Pyramid> pyramid;
  // set_cpu_features replaces this; it is read on each compute.
  CpuFeatures features = cpu_features();

  void smooth(int level);
};

const int* Computer<32>::disc_half_widths() {
  // Rows 0..10 from the circle, the rest mirrored about the diagonal so that the disc is
  // symmetric; built once, thread-safely, on first use.
  struct Table {
    int umax[kDiscRadius + 1];
    Table() {
      // 15 * sqrt(2) / 2 is about 10.61, so vmax = 11 and vmin = 11: rows 0..11 come from the
      // circle, then rows 11..15 are rewritten by the mirror loop.
      const int vmax = static_cast<int>(std::floor(kDiscRadius * std::sqrt(2.0) / 2 + 1));
      const int vmin = static_cast<int>(std::ceil(kDiscRadius * std::sqrt(2.0) / 2));
      for (int v = 0; v <= vmax; ++v)
        umax[v] =
            static_cast<int>(std::lround(std::sqrt(double(kDiscRadius * kDiscRadius - v * v))));
      // v0 skips rows of equal width. Rows 0..3 all have half-width 15, so umax[15] = 3; rows 4..6
      // have 14, so umax[14] = 6.
      for (int v = kDiscRadius, v0 = 0; v >= vmin; --v) {
        while (umax[v0] == umax[v0 + 1]) ++v0;
        umax[v] = v0;
        ++v0;
      }
    }
  };
  static const Table table;
  return table.umax;
}

const signed char (*Computer<32>::test_pattern())[4] {
  return kPattern;
}

Computer<32>::Computer() : impl_(std::make_shared<Impl>()) {}

// Delegating first makes impl_ exist before set_pyramid writes through it.
Computer<32>::Computer(const std::shared_ptr<SIFT::Pyramid>& pyramid) : Computer() {
  set_pyramid(pyramid);
}

void Computer<32>::set_pyramid(const std::shared_ptr<SIFT::Pyramid>& pyramid) {
  Impl& d = *impl_;
  d.pyramid = pyramid;
  for (int i = 0; i < kLevels; ++i) {
    // Each level's own size, so that a level's rows lie close together; three spare columns
    // let the vector passes work in whole blocks; buffers only grow.
    const int width = pyramid ? pyramid->levels[i].view.width : 0;
    const int height = pyramid ? pyramid->levels[i].view.height : 0;
    Image<unsigned char>& buffer = d.blur_buffers[i];
    // Resizes only when too narrow or too short, so a later smaller pyramid keeps the larger
    // buffers.
    if (pyramid && (buffer.stride < width + 3 || buffer.height < height))
      buffer.resize(width + 3, height);
    // Results of the previous pyramid are dropped; the next access smooths again.
    d.blurred[i] = false;
    d.blurred_levels[i] = ImageSlice<unsigned char>();
  }
}

void Computer<32>::Impl::smooth(int level) {
  // The flag is set before any early return, so a level that cannot be smoothed stays an empty
  // slice until the next set_pyramid.
  blurred[level] = true;
  blurred_levels[level] = ImageSlice<unsigned char>();
  if (!pyramid) return;
  const ImageSlice<unsigned char>& in = pyramid->levels[level].view;
  Image<unsigned char>& buffer = blur_buffers[level];
  // A 5 x 5 kernel needs at least 5 x 5 pixels; a level larger than its buffer is also left empty.
  if (in.width < 5 || in.height < 5 || in.width + 3 > buffer.stride || in.height > buffer.height)
    return;

  unsigned char kernel[5];
  // Sigma is read from the global settings each time a level is smoothed; 0.71 when unset.
  gaussian_kernel_5(kernel,
                    static_cast<float>(global_config.get_double("vision.orb.blur_sigma", 0.71)));
  // The smoothed pixels land where the two in-place passes over the buffer would leave them.
  const ImageSlice<unsigned char> rows(buffer.data, in.width - 4, in.height, buffer.stride);
  // The result is 4 pixels narrower and shorter, 2 per side, which is why compute maps level x to
  // x - 2.
  blurred_levels[level] = rows.sub_slice(0, 2, in.width - 4, in.height - 4);
  smooth_5x5(in, blurred_levels[level], kernel, features);
}

void Computer<32>::set_cpu_features(const CpuFeatures& features) {
  impl_->features = features;
}

const ImageSlice<unsigned char>& Computer<32>::smoothed_level(int level) {
  Impl& d = *impl_;
  // Smooths each level on its first use only.
  if (!d.blurred[level]) d.smooth(level);
  return d.blurred_levels[level];
}

bool Computer<32>::is_smoothed(int level) const {
  return impl_->blurred[level];
}

bool Computer<32>::compute(const SIFT::DetectedCorner& corner, unsigned char out[32]) {
  Impl& d = *impl_;
  // Needs a pyramid and a level in range.
  if (!d.pyramid || corner.level < 0 || corner.level >= kLevels) return false;
  const ImageSlice<unsigned char>& s = smoothed_level(corner.level);
  const ImageSlice<unsigned char>& level = d.pyramid->levels[corner.level].view;

  // The float test keeps NaN and huge positions away from the integer conversion.
  if (!(corner.x >= kBorder && corner.y >= kBorder && corner.x < level.width - kBorder &&
        corner.y < level.height - kBorder))
    return false;
  const int ix = static_cast<int>(corner.x), iy = static_cast<int>(corner.y);
  if (ix < kBorder || iy < kBorder || ix >= level.width - kBorder || iy >= level.height - kBorder)
    return false;
  // Empty when smoothing could not run (level or buffer too small).
  if (s.empty()) return false;

  // Orientation: intensity centroid of the disc around the integer centre.
  const int cx = static_cast<int>(corner.x - 2), cy = static_cast<int>(corner.y - 2);
  const unsigned char* centre = s.row(cy) + cx;
  Moments m;
#ifdef VEXEL_ORB_X86
  // Static, so the weight table is built once, at the first call.
  static const DiscWeights weights(disc_half_widths());
  m = d.features.avx2 ? disc_moments_avx2(centre, s.stride, weights)
                      : disc_moments_plain(centre, s.stride, disc_half_widths());
#else
  m = disc_moments_plain(centre, s.stride, disc_half_widths());
#endif
  // A disc with zero moments has no direction; the descriptor becomes all zeros and counts as
  // computed, avoiding the division by a zero norm below.
  if (m.m10 == 0 && m.m01 == 0) {
    for (int i = 0; i < 32; ++i) out[i] = 0;
    return true;
  }
  const double norm = std::sqrt(double(m.m10) * m.m10 + double(m.m01) * m.m01);
  // Cosine and sine of the direction (m10, m01).
  const float c = static_cast<float>(m.m10 / norm), sn = static_cast<float>(m.m01 / norm);

  // Tests around the unrounded centre in the smoothed level's coordinates; the border rule
  // keeps every rotated test point inside the smoothed level.
  const float px = corner.x - 2 + 0.5f, py = corner.y - 2 + 0.5f;
  alignas(32) int a[256], b[256];
#ifdef VEXEL_ORB_X86
  if (d.features.avx2)
    test_offsets_avx2(px, py, c, sn, s.stride, a, b);
  else
    test_offsets_plain(px, py, c, sn, s.stride, a, b);
#else
  test_offsets_plain(px, py, c, sn, s.stride, a, b);
#endif
  // a[] and b[] are offsets from the smoothed slice's first pixel.
  const unsigned char* base = s.data;
  for (int byte = 0; byte < 32; ++byte) {
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const int n = byte * 8 + bit;
      // Test n sets bit n % 8 of byte n / 8 when point a is darker than point b, the bit order
      // LSHIndex::Descriptor documents.
      value |= static_cast<unsigned>(base[a[n]] < base[b[n]]) << bit;
    }
    out[byte] = static_cast<unsigned char>(value);
  }
  return true;
}

}  // namespace SURF
}  // namespace vision
