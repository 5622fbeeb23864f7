#include "app/render/testing/pixel_match.h"

#include <cstdlib>

namespace gl::testing {

bool pixel_near(const Pixel& got, const Pixel& want, int tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(got[c] - want[c]) > tolerance) return false;
  }
  return true;
}

std::string pixel_text(const Pixel& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

}  // namespace gl::testing
