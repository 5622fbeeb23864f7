/*
 * Copies a possibly strided image view into a packed row buffer, dropping the padding between
 * rows, and keeps its size and blur.
 */
#include "sdk/tracking/keyframe_template.h"

namespace slam {

KeyFrameTemplate::KeyFrameTemplate(const vision::ImageSlice<const unsigned char>& image,
                                   double sigma)
    : width_(image.width > 0 && image.height > 0 ? image.width : 0),
      height_(image.width > 0 && image.height > 0 ? image.height : 0),
      sigma_(sigma) {
  // A view with a non-positive width or height has made both sizes 0, so nothing is reserved or
  // copied.
  pixels_.reserve(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
  for (int y = 0; y < height_; ++y) {
    // Only width bytes are taken from each row; the stride only locates the row's start.
    const unsigned char* row = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
    pixels_.insert(pixels_.end(), row, row + width_);
  }
}

// Capacity rather than size, so any space reserved beyond the pixels is counted too.
std::size_t KeyFrameTemplate::memory_size() const { return pixels_.capacity(); }

}  // namespace slam
