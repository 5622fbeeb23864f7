// Small square patches of one pyramid level: the affine patch warp, the 8 x 8 template with
// the sums its zero-mean SSD needs, and the sub-pixel aligner of a template in an image.
// Positions are pixels of the image they refer to, pixel centres at integer coordinates.
// Objects are made per search loop and used by one thread; nothing allocates after construction.
#pragma once

#include <utility>

#include "sdk/core/image.h"
#include "sdk/vision/cpu_features.h"

namespace vision {

// Fills every pixel (i, j) of `out` with the bilinear sample (truncated toward zero) of
// `source` at p + M ((i, j) - c), M = {M00, M01, M10, M11}. A sample needs its right and lower
// neighbours: one outside [0, width - 1) x [0, height - 1) (or not a number) becomes 0 and is
// counted. Returns the count of such samples. `features` (a subset of cpu_features()) picks
// the instruction-set path of the inside case; every path gives the same bytes.
int warp_patch(const ImageSlice<const unsigned char>& source, double px, double py,
               const ImageSlice<unsigned char>& out, double cx, double cy, const double m[4],
               const CpuFeatures& features = cpu_features());

class Patch8x8 {
 public:
  Patch8x8();

  // Warps the patch centred (4, 4) on p of `source` through M and refreshes the sums over all
  // 64 pixels (outside samples count as 0). True when fewer than 4 samples fell outside.
  bool warp_from(const ImageSlice<const unsigned char>& source, double px, double py,
                 const double m[4]);

  // Zero-mean SSD against the 8 x 8 window of `image` whose top-left pixel is (x - 4, y - 4):
  // S_II - 2 S_IT + E_T + S_I (2 S_T - S_I) / 64 in 32-bit integer arithmetic, the division
  // truncating toward zero. The caller keeps the window inside the image. `features` picks
  // the instruction-set path; every path returns the same value.
  int zmssd_at(const ImageSlice<const unsigned char>& image, int x, int y,
               const CpuFeatures& features = cpu_features()) const;

  // Recomputes the sums after the pixels were written directly.
  void update_sums();

  Image<unsigned char> pixels;  // 8 x 8, stride 8
  int twice_sum = 0;            // 2 x sum of the pixels
  int zero_mean_ssq = 0;        // sum of squares - sum^2 / 64 (integer division)

 private:
  // The pixels widened to 16 bits, as the vector paths multiply them; kept by update_sums.
  alignas(32) short wide_[64] = {};
};

class PatchAligner {
 public:
  PatchAligner();

  // Remembers `patch` (not owned: it must outlive the alignments and not change before the
  // next set_template) and prepares its gradients and the inverse normal matrix.
  void set_template(const Patch8x8& patch);

  // Refines the template centre's position in `image` from the integer start (x, y) by at most
  // 10 Gauss-Newton steps on shift and brightness. (NaN, NaN) when a step's rounded position is
  // within 5 pixels of the left or top border or within 7 of the right or bottom one, when the
  // steps do not converge, when the template gives no usable normal matrix (flat or edge-only
  // patches), or before any template was set.
  std::pair<double, double> align(const ImageSlice<const unsigned char>& image, int x, int y) const;

 private:
  Image<float> gradients_;  // 6 x 6 pairs (gx, gy), interleaved: 12 floats per row
  const Patch8x8* template_ = nullptr;
  double inverse_[9] = {};  // row-major inverse of the normal matrix
  bool usable_ = false;     // the normal matrix was positive definite with a finite inverse
};

}  // namespace vision
