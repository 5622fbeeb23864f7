/*
 * Renders a deterministic grey image in three passes over an int buffer: first a left-to-right and
 * top-to-bottom gradient, then rectangles and ellipses of random grey painted in turn so later
 * shapes cover earlier ones, then noise of ±2 clamped into bytes. Working in ints keeps the noise
 * from wrapping before the clamp.
 */
#include "sdk/vision/testing/textured_image.h"

#include <algorithm>
#include <random>

namespace vision {
namespace testing {

std::vector<unsigned char> render_textured_image(int width, int height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> grey(std::size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      grey[std::size_t(y) * width + x] =
          60 + (100 * x) / std::max(width, 1) + (40 * y) / std::max(height, 1);

  // At least 8 shapes, otherwise one per 1000 pixels: 640 x 480 gives 307.
  const int shapes = std::max(8, width * height / 1000);
  std::uniform_int_distribution<int> level(0, 255);
  std::uniform_int_distribution<int> size(2, std::max(3, std::min(width, height) / 6));
  std::uniform_int_distribution<int> px(0, std::max(0, width - 1));
  std::uniform_int_distribution<int> py(0, std::max(0, height - 1));
  for (int s = 0; s < shapes; ++s) {
    const int cx = px(rng), cy = py(rng), rx = size(rng), ry = size(rng), value = level(rng);
    const bool disc = (rng() & 1) != 0;
    for (int y = std::max(0, cy - ry); y <= std::min(height - 1, cy + ry); ++y) {
      for (int x = std::max(0, cx - rx); x <= std::min(width - 1, cx + rx); ++x) {
        if (disc) {
          const double u = double(x - cx) / rx, v = double(y - cy) / ry;
          // For discs, only pixels inside the ellipse with radii rx and ry inside the bounding box
          // are painted.
          if (u * u + v * v > 1.0) continue;
        }
        grey[std::size_t(y) * width + x] = value;
      }
    }
  }

  // The 31 trailing bytes stay zero because the noise loop runs only over grey.size().
  std::vector<unsigned char> image(std::size_t(width) * height + 31, 0);
  std::uniform_int_distribution<int> noise(-2, 2);
  for (std::size_t i = 0; i < grey.size(); ++i)
    image[i] = static_cast<unsigned char>(std::clamp(grey[i] + noise(rng), 0, 255));
  return image;
}

}  // namespace testing
}  // namespace vision
