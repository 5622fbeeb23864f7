/*
 * Fills an image with a reproducible smooth texture: a seeded grid of random grey levels, one
 * every cell pixels, bilinearly interpolated between the four grid points around each pixel.
 */
#include "sdk/vision/testing/noise_texture.h"

#include <random>
#include <vector>

namespace vision {
namespace testing {

void fill_noise_texture(const ImageSlice<unsigned char>& out, int cell, std::uint32_t seed) {
  // Two spare columns and rows keep gx + 1 and gy + 1 inside the grid at the last pixel. For width
  // 640 and cell 8, gx reaches 79 and gx + 1 = 80 < cols = 82.
  const int cols = out.width / cell + 2, rows = out.height / cell + 2;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> grey(0, 255);
  std::vector<int> grid(static_cast<std::size_t>(cols * rows));
  for (int& g : grid) g = grey(rng);
  for (int y = 0; y < out.height; ++y) {
    const int gy = y / cell;
    const double fy = double(y % cell) / cell;
    for (int x = 0; x < out.width; ++x) {
      const int gx = x / cell;
      const double fx = double(x % cell) / cell;
      const double top = grid[gy * cols + gx] * (1 - fx) + grid[gy * cols + gx + 1] * fx;
      const double bottom =
          grid[(gy + 1) * cols + gx] * (1 - fx) + grid[(gy + 1) * cols + gx + 1] * fx;
      out(x, y) = static_cast<unsigned char>(top * (1 - fy) + bottom * fy + 0.5);
    }
  }
}

}  // namespace testing
}  // namespace vision
