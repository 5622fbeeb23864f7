#include "sdk/vision/key_frame_template.h"

#include <limits>
#include <vector>

namespace slam {

struct KeyFrameTemplate::Impl {
  int width = 0;
  int height = 0;
  double sigma = 0;
  std::vector<float> pixels;  // zero mean, row order
};

KeyFrameTemplate::KeyFrameTemplate(const vision::Image<unsigned char>& image, double sigma) {
  auto impl = std::make_shared<Impl>();
  impl->width = image.width;
  impl->height = image.height;
  impl->sigma = sigma;
  impl->pixels.reserve(static_cast<std::size_t>(image.width) * image.height);
  double sum = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const float value = image.data[static_cast<std::size_t>(y) * image.stride + x];
      impl->pixels.push_back(value);
      sum += value;
    }
  }
  if (!impl->pixels.empty()) {
    const float mean = static_cast<float>(sum / impl->pixels.size());
    for (float& value : impl->pixels) value -= mean;
  }
  impl_ = impl;
}

double KeyFrameTemplate::align(const KeyFrameTemplate&, TooN::Matrix<2>&, TooN::Vector<2>&) const {
  return std::numeric_limits<double>::infinity();
}

int KeyFrameTemplate::width() const {
  return impl_->width;
}
int KeyFrameTemplate::height() const {
  return impl_->height;
}

std::size_t KeyFrameTemplate::memory_size() const {
  return impl_->pixels.size() * sizeof(float);
}

}  // namespace slam
