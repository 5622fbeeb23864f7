// Camera frames showing image targets under known homographies, for finder and target-state
// tests and benchmarks: a smooth random background with textured posters warped onto it.
// Deterministic per seed.
#pragma once

#include <TooN/TooN.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/core/image.h"
#include "sdk/tracking/testing/descriptor_file_writer.h"
#include "sdk/vision/pyramid.h"

namespace slam::testing {

// A poster picture: packed grey rows with texture at every pyramid scale.
std::vector<unsigned char> target_picture(int width, int height, std::uint32_t seed);
// The descriptor file of that picture (raw picture, current tree form).
DescriptorFile make_target_file(int width, int height, std::uint32_t seed, int max_features);

// Target pixels to frame pixels: turn by angle (radians), scale, then shift.
TooN::Matrix<3> similarity(double scale, double angle, double tx, double ty);
// The largest distance, in frame pixels, between where the two homographies put the target's
// four corners.
double corner_error(const TooN::Matrix<3>& a, const TooN::Matrix<3>& b,
                    const TooN::Vector<2>& target_size);

class TargetScene {
 public:
  TargetScene(int width, int height, std::uint32_t seed);
  // Draws the picture (bilinear) where h maps it.
  void place(const std::vector<unsigned char>& picture, int width, int height,
             const TooN::Matrix<3>& h);
  const vision::Image<unsigned char>& image() const { return image_; }
  std::shared_ptr<SIFT::Pyramid> pyramid() const;

 private:
  vision::Image<unsigned char> image_;
};

}  // namespace slam::testing
