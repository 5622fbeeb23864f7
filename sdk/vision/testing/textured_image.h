// Deterministic grey test scenes: overlapping rectangles and discs of random grey levels on
// a gradient, with slight noise, so that corners appear at every scale of a pyramid.
#pragma once

#include <cstdint>
#include <vector>

namespace vision {
namespace testing {

// width x height packed grey pixels followed by 31 spare bytes (zero).
std::vector<unsigned char> render_textured_image(int width, int height, std::uint32_t seed);

}  // namespace testing
}  // namespace vision
