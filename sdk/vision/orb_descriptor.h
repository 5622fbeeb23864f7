// The 256-bit oriented binary descriptor of pyramid corners (the published ORB test pattern
// on a lightly smoothed level, rotated by the intensity-centroid orientation of a radius-15
// disc). Each level is smoothed lazily, once per pyramid, into buffers reused across pyramids.
// Copies share one implementation; an instance is used by one thread at a time.
#pragma once

#include <memory>

#include "sdk/core/image.h"
#include "sdk/vision/cpu_features.h"
#include "sdk/vision/detected_corner.h"
#include "sdk/vision/pyramid.h"

namespace vision {
namespace SURF {

template <int Bytes>
class Computer;

template <>
class Computer<32> {
 public:
  struct Impl;

  Computer();
  explicit Computer(const std::shared_ptr<SIFT::Pyramid>& pyramid);

  // Describes corners of this pyramid from now on; every level is smoothed again on first use.
  // The pyramid's images must not change while it is in use here.
  void set_pyramid(const std::shared_ptr<SIFT::Pyramid>& pyramid);

  // The instruction-set extensions the smoothing and the descriptors may use: a subset of
  // cpu_features(), all of it by default. Every choice gives the same bytes; it takes effect
  // for levels smoothed from now on.
  void set_cpu_features(const CpuFeatures& features);

  // Writes 32 bytes (test n in bit n % 8 of byte n / 8) and returns true, or returns false and
  // leaves out untouched when the corner lies within 21 pixels of its level's border (or no
  // pyramid is set). A corner on a uniform disc has no orientation: all bits 0, true.
  bool compute(const SIFT::DetectedCorner& corner, unsigned char out[32]);

  // Level i smoothed with "vision.orb.blur_sigma" (smoothing it now if needed), shifted by two
  // pixels: its pixel (u, v) is the smoothed level pixel (u + 2, v + 2); empty for levels
  // smaller than 5 x 5 or without a pyramid.
  const ImageSlice<unsigned char>& smoothed_level(int level);
  bool is_smoothed(int level) const;

  // Half-widths of the rows v = 0..15 of the radius-15 orientation disc.
  static const int* disc_half_widths();
  // The 256 tests (x1, y1, x2, y2): bit n is set when S(point 1) < S(point 2).
  static const signed char (*test_pattern())[4];

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace SURF
}  // namespace vision
