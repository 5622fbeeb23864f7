// The small template of a key-frame image that template relocalisation compares frames with.
// This version keeps a copy of the image it is given and its size; blurring and alignment
// come with template relocalisation. Immutable once built, so key frames share it freely.
#pragma once

#include <cstddef>
#include <vector>

#include "sdk/core/image.h"

namespace slam {

class KeyFrameTemplate {
 public:
  // sigma is the blur in pixels of the image.
  KeyFrameTemplate(const vision::ImageSlice<const unsigned char>& image, double sigma);

  int width() const { return width_; }
  int height() const { return height_; }
  double sigma() const { return sigma_; }
  const std::vector<unsigned char>& pixels() const { return pixels_; }
  // Bytes held by the template's buffers.
  std::size_t memory_size() const;

 private:
  int width_ = 0;
  int height_ = 0;
  double sigma_ = 0;
  std::vector<unsigned char> pixels_;  // packed rows
};

}  // namespace slam
