#include "app/core/testing/camera_frames.h"

namespace core_testing {

std::vector<std::uint8_t> bgra_of(const vision::Image<unsigned char>& grey) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(grey.width) * grey.height * 4);
  for (int y = 0; y < grey.height; ++y) {
    for (int x = 0; x < grey.width; ++x) {
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * grey.width + x) * 4];
      p[0] = p[1] = p[2] = grey(x, y);
      p[3] = 255;
    }
  }
  return out;
}

}  // namespace core_testing
