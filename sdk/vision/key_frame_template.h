// A small blurred, zero-mean template of a whole frame (its coarsest pyramid level, halved once
// more by default), compared with another frame's template to find the 2-D rotation and shift
// between the two views. Immutable after construction, gradients included, so key frames may
// share theirs across threads. Positions are template pixels, pixel centres at integers.
#pragma once

#include <TooN/TooN.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "sdk/core/image.h"

namespace vision {

// Marks a sample of warp_double_image that fell outside its source; far below any pixel.
constexpr double kOutsideSample = -1.0e300;

// Fills every pixel (i, j) of `out` with the bilinear sample of `source` at
// p + M ((i, j) - c), M = {M00, M01, M10, M11}. A sample needs its right and lower
// neighbours: one outside [0, width - 1) x [0, height - 1) (or not a number) becomes
// kOutsideSample and is counted. Returns the count of such samples.
int warp_double_image(const ImageSlice<const double>& source, double px, double py,
                      const ImageSlice<double>& out, double cx, double cy, const double m[4]);

}  // namespace vision

namespace slam {

class KeyFrameTemplate {
 public:
  // Halves the image when "slam.relocalizer.template_subsample" is on (the default), blurs it
  // with a Gaussian of sigma pixels and subtracts the mean. sigma must be positive.
  KeyFrameTemplate(const vision::ImageSlice<const unsigned char>& image, double sigma);

  // Sum of squared pixel differences; 0 for empty templates. Templates of different sizes
  // (frames of another video size) cannot be compared: std::invalid_argument.
  double ssd(const KeyFrameTemplate& other) const;

  // Refines the warp (rotation R, translation t in pixels) that maps a pixel x of the other
  // template to R (x - c) + c + t of this one, c the template centre (width / 2, height / 2),
  // by ten Gauss-Newton steps on rotation, shift and brightness offset. Returns the mean
  // squared residual of the last step, NaN when no pixel could be compared (a flat template
  // or a warp off the template). std::invalid_argument for templates of different sizes.
  double align(const KeyFrameTemplate& other, TooN::Matrix<2>& rotation,
               TooN::Vector<2>& translation) const;

  int width() const;
  int height() const;
  // Source pixels per template pixel along each axis: 2 when the source was halved, else 1.
  int source_scale() const;
  // Zero-mean pixels, rows packed.
  const std::vector<double>& pixels() const;
  // Central-difference gradients (horizontal, vertical) per pixel, (0, 0) on the border.
  const std::vector<TooN::Vector<2>>& gradients() const;
  // Bytes of the template's pixel and gradient buffers.
  std::size_t memory_size() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace slam
