// A 5-tap symmetric Gaussian as a byte kernel, and the two separable passes that apply it to
// 8-bit images with each product rounded on its own. Sums saturate at 255, so a kernel whose
// rounded taps add up to more than 256/256 can never turn white into black. Pure functions.
#pragma once

#include "sdk/core/image.h"
#include "sdk/vision/cpu_features.h"

namespace vision {

// out = k2, k1, k0, k1, k2 with kn = min(255, round(256 gn / (g0 + 2 g1 + 2 g2))), g0 = 1,
// g1 = exp(-0.5 / sigma^2), g2 = exp(-2 / sigma^2). Sigma 0 (or NaN) gives 0, 0, 255, 0, 0.
void gaussian_kernel_5(unsigned char out[5], float sigma);

// out(x, y) = sum over k of round(kernel[k] in(x + k, y) / 256) for 0 <= x < in.width - 4, every
// row; out must be at least (in.width - 4) x in.height. Nothing happens when in.width < 5.
// Every pass takes the instruction-set extensions it may use; all paths give the same bytes.
void smooth_rows_5(const ImageSlice<const unsigned char>& in, const ImageSlice<unsigned char>& out,
                   const unsigned char kernel[5], const CpuFeatures& features = cpu_features());

// In place over the first `width` columns of `image`: row y (2 <= y < height - 2) becomes the
// rounded kernel sum of the original rows y - 2 .. y + 2; rows 0, 1, height - 2 and height - 1
// keep their values. Nothing happens when image.height < 5.
void smooth_columns_5_in_place(const ImageSlice<unsigned char>& image,
                               const unsigned char kernel[5],
                               const CpuFeatures& features = cpu_features());

// Both passes in one sweep, for the inner (width - 4) x (height - 4) pixels: out(u, v) is what
// smooth_rows_5 then smooth_columns_5_in_place leave at (u, v + 2), computed through a ring of
// five row-filtered rows instead of a full intermediate image. Nothing happens below 5 x 5.
void smooth_5x5(const ImageSlice<const unsigned char>& in, const ImageSlice<unsigned char>& out,
                const unsigned char kernel[5], const CpuFeatures& features = cpu_features());

}  // namespace vision
