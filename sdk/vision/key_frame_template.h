// A small blurred, zero-mean template of a key frame's coarsest pyramid level, aligned against
// another frame's template to test a relocalisation guess. Immutable after construction and
// safe to read from several threads. This version keeps the zero-mean pixels unblurred and
// finds no alignment; the iterative aligner replaces it behind the same operations.
#pragma once

#include <TooN/TooN.h>

#include <memory>

#include "sdk/core/image.h"

namespace slam {

class KeyFrameTemplate {
 public:
  KeyFrameTemplate(const vision::Image<unsigned char>& image, double sigma);

  // Aligns this template to the other from the warp (2 x 2 rotation, translation in pixels),
  // updates the warp and returns the mean squared residual; infinity when no alignment was
  // made.
  double align(const KeyFrameTemplate& other, TooN::Matrix<2>& rotation,
               TooN::Vector<2>& translation) const;
  int width() const;
  int height() const;
  // Bytes of the template's pixel and gradient buffers.
  std::size_t memory_size() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace slam
