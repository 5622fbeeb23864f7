/*
 * Turns an 8 x 8 grey patch into the 40-byte descriptor and its 6-bit code. compute takes the
 * rounded patch mean and a spread estimate, builds four ascending thresholds from them, and writes
 * each pixel's one-hot bin into the 40-bit word of its column. compute_sift_descriptor checks the
 * level and the border, orients the patch by the intensity moment of the radius-3 ring, warps the
 * patch and hands it to compute. The remaining methods act on the 40 bytes in place, and the
 * common-bit count picks its population count from the CPU features.
 */
#include "sdk/vision/sift_descriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdk/vision/patch_alignment.h"

namespace vision {

void SIFTDescriptor::compute(SIFTDescriptor& out, const ImageSlice<const unsigned char>& patch,
                             int& code) {
  int sum = 0;
  for (int r = 0; r < 8; ++r) {
    const unsigned char* row = patch.row(r);
    for (int j = 0; j < 8; ++j) sum += row[j];
  }
  // Adding 32 before the shift by 6 divides by 64 rounding to nearest; for example, a sum of 8160
  // gives 128.
  const int mean = (sum + 32) >> 6;

  static const int kCodePixels[6][2] = {{1, 1}, {3, 1}, {4, 3}, {4, 4}, {1, 6}, {3, 6}};
  // Bit k is set only when table pixel k (column, row) is strictly above the mean, so a uniform
  // patch gives code 0.
  code = 0;
  for (int k = 0; k < 6; ++k)
    if (patch(kCodePixels[k][0], kCodePixels[k][1]) > mean) code |= 1 << k;

  // Spread: each column's squared deviations averaged by a tree of rounding halvings, the
  // column results summed in 32 bits (eight columns of 65025 overflow 16).
  int spread_sum = 0;
  for (int j = 0; j < 8; ++j) {
    int e[8];
    for (int r = 0; r < 8; ++r) {
      const int dev = std::abs(patch(j, r) - mean);
      e[r] = dev * dev;
    }
    const auto h = [](int a, int b) { return (a + b + 1) >> 1; };
    spread_sum += h(h(h(e[0], e[1]), h(e[2], e[3])), h(h(e[4], e[5]), h(e[6], e[7])));
  }
  // Rounding division by 8 of the column averages gives the variance estimate, and k is the
  // rounded 1.5 standard deviations. For black rows over white rows, 16257 gives k 191, width 76,
  // offset 38 and thresholds 14, 90, 166, 242.
  const int variance = (spread_sum + 4) >> 3;
  const int k = static_cast<int>(std::lround(std::sqrt(2.25f * static_cast<float>(variance))));
  const int width = (2 + 2 * k) / 5, offset = (2 + 2 * k) / 10;
  // A flat patch has width and offset 0, so all four thresholds equal the mean and every pixel
  // lands in bin 4.
  const auto clamp = [](int t) { return std::min(255, std::max(0, t)); };
  const int t1 = clamp(mean - width - offset), t2 = clamp(mean - offset),
            t3 = clamp(mean + width - offset), t4 = clamp(mean + 2 * width - offset);

  for (int j = 0; j < 8; ++j) {
    std::uint64_t column = 0;
    for (int r = 0; r < 8; ++r) {
      const int p = patch(j, r);
      // The thresholds ascend, so the bin is the number of them at or below p (no branches:
      // the comparisons depend on the image and would mispredict).
      const int bin = (p >= t1) + (p >= t2) + (p >= t3) + (p >= t4);
      // Row 0 takes the top five bits of the 40-bit word, so byte j, the most significant one,
      // starts with row 0.
      column |= std::uint64_t(1) << (bin + 5 * (7 - r));
    }
    for (int i = 0; i < 5; ++i)
      out.bytes[j + 8 * i] = static_cast<unsigned char>(column >> (8 * (4 - i)));
  }
}

void SIFTDescriptor::count_common_bits_many(const SIFTDescriptor* others, std::size_t count,
                                            int* out, const CpuFeatures& features) const {
#if defined(__x86_64__)
  // The check is made once, outside the loop, so the per-pair work is only the count.
  if (features.popcnt) {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = detail::common_bits_40_with<detail::popcount64_instruction>(bytes, others[i].bytes);
    return;
  }
#endif
  for (std::size_t i = 0; i < count; ++i)
    out[i] = detail::common_bits_40_with<detail::popcount64_portable>(bytes, others[i].bytes);
}

void SIFTDescriptor::clear() {
  std::memset(bytes, 0, sizeof bytes);
}

void SIFTDescriptor::intersect(const SIFTDescriptor& other) {
  for (int i = 0; i < kBytes; ++i) bytes[i] &= other.bytes[i];
}

void SIFTDescriptor::invert() {
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(~b);
}

bool compute_sift_descriptor(const SIFT::Pyramid& pyramid, float x, float y, int level,
                             SIFTDescriptor& out, int& code, double orientation[2]) {
  if (level < 0 || level >= SIFT::Pyramid::kLevelCount) return false;
  const ImageSlice<const unsigned char> image = pyramid.levels[level].view;
  // Float bounds first: NaN and huge values never reach the integer rounding.
  if (!(x > 2 && y > 2 && x < image.width - 3 && y < image.height - 3)) return false;
  const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
  // Rounding can still reach the border: x 2.4 passes the float test but rounds to 2. After this
  // check every ring offset of at most 3 stays inside the level.
  if (ix < 3 || iy < 3 || ix > image.width - 4 || iy > image.height - 4) return false;

  static const int kRing[16][2] = {{-3, -1}, {-3, 0}, {-3, 1},  {-2, 2}, {-1, 3}, {0, 3},
                                   {1, 3},   {2, 2},  {3, 1},   {3, 0},  {3, -1}, {2, -2},
                                   {1, -3},  {0, -3}, {-1, -3}, {-2, -2}};
  // The weighted first moment of the ring (at most 16 x 3 x 255 per axis) points toward its
  // brighter side.
  int sx = 0, sy = 0;
  for (const auto& o : kRing) {
    const int v = image(ix + o[0], iy + o[1]);
    sx += o[0] * v;
    sy += o[1] * v;
  }
  double c = 1, s = 0;
  // A ring without contrast, such as a flat one where the offsets cancel, keeps the upright (1,
  // 0).
  if (sx != 0 || sy != 0) {
    const double norm = std::sqrt(double(sx) * sx + double(sy) * sy);
    c = sx / norm;
    s = sy / norm;
  }

  unsigned char storage[64];
  const ImageSlice<unsigned char> patch(storage, 8, 8);
  const double m[4] = {2 * c, 2 * s, 2 * s, -2 * c};
  // 3.5, 3.5 is the middle of the 8 x 8 grid. All outputs are written only after this last
  // refusal, so a false return leaves out, code and orientation untouched.
  if (warp_patch(image, x, y, patch, 3.5, 3.5, m) > 3) return false;
  SIFTDescriptor::compute(out, patch, code);
  orientation[0] = c;
  orientation[1] = s;
  return true;
}

}  // namespace vision
