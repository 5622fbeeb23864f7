/*
 * Builds synthetic camera frames for tests by warping poster pictures onto a noise-textured
 * background through a homography with bilinear sampling. It also makes the poster pixels and
 * their descriptor file, builds similarity homographies, and measures how far apart two
 * homographies put a target's corners. A scene is constructed first and place is called once per
 * poster. pyramid builds a new pyramid from the image as it stands when it is called.
 */
#include "sdk/tracking/testing/target_scene.h"

#include <TooN/LU.h>

#include <algorithm>
#include <cmath>

#include "sdk/vision/testing/noise_texture.h"
#include "sdk/vision/testing/textured_image.h"

namespace slam::testing {

std::vector<unsigned char> target_picture(int width, int height, std::uint32_t seed) {
  auto pixels = vision::testing::render_textured_image(width, height, seed);
  // Forces the buffer to exactly width*height bytes, the packed-row size that place indexes into
  // as v * width + u.
  pixels.resize(static_cast<std::size_t>(width) * height);
  return pixels;
}

DescriptorFile make_target_file(int width, int height, std::uint32_t seed, int max_features) {
  const auto pixels = target_picture(width, height, seed);
  return make_descriptor_file(vision::ImageSlice<const unsigned char>(pixels.data(), width, height),
                              max_features, 0);
}

// Rows are [c -s tx; s c ty; 0 0 1]. For example, scale 2 and angle 0 map the target point (1, 0)
// to (2 + tx, ty).
TooN::Matrix<3> similarity(double scale, double angle, double tx, double ty) {
  const double c = scale * std::cos(angle), s = scale * std::sin(angle);
  return TooN::Data(c, -s, tx, s, c, ty, 0.0, 0.0, 1.0);
}

double corner_error(const TooN::Matrix<3>& a, const TooN::Matrix<3>& b,
                    const TooN::Vector<2>& size) {
  double worst = 0;
  // The four corners of the target rectangle in homogeneous form, taken in order round the
  // outline.
  for (const auto& corner :
       {TooN::makeVector(0.0, 0.0, 1.0), TooN::makeVector(0.0, size[1], 1.0),
        TooN::makeVector(size[0], size[1], 1.0), TooN::makeVector(size[0], 0.0, 1.0)}) {
    const TooN::Vector<3> pa = a * corner, pb = b * corner;
    const double dx = pa[0] / pa[2] - pb[0] / pb[2], dy = pa[1] / pa[2] - pb[1] / pb[2];
    const double d = std::hypot(dx, dy);
    // A non-finite distance, as when a corner maps to infinity (pa[2] or pb[2] is 0), pins the
    // result at INFINITY. Later corners then cannot lower it, because max(INFINITY, d) stays
    // INFINITY.
    worst = std::isfinite(d) ? std::max(worst, d) : INFINITY;
  }
  return worst;
}

TargetScene::TargetScene(int width, int height, std::uint32_t seed) : image_(width, height) {
  vision::testing::fill_noise_texture(image_, 24, seed);
}

void TargetScene::place(const std::vector<unsigned char>& picture, int width, int height,
                        const TooN::Matrix<3>& h) {
  // Each frame pixel is mapped back into target coordinates, so every frame pixel is written at
  // most once and no holes appear.
  const TooN::Matrix<3> inverse = TooN::LU<3>(h).get_inverse();  // frame to target
  for (int y = 0; y < image_.height; ++y) {
    for (int x = 0; x < image_.width; ++x) {
      const TooN::Vector<3> p = inverse * TooN::makeVector<double>(x, y, 1);
      const double sx = p[0] / p[2], sy = p[1] / p[2];
      // The upper bounds of width - 1 and height - 1 keep ix + 1 and iy + 1 inside the picture.
      // The negated form also skips NaN coordinates, since each comparison with NaN is false.
      if (!(sx >= 0 && sy >= 0 && sx < width - 1 && sy < height - 1)) continue;
      const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
      const double fx = sx - ix, fy = sy - iy;
      auto at = [&](int u, int v) {
        return static_cast<double>(picture[static_cast<std::size_t>(v) * width + u]);
      };
      // This is a convex combination of four bytes, so value stays within 0..255 and the cast
      // after adding 0.5 rounds to the nearest level.
      const double value = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                           fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
      image_(x, y) = static_cast<unsigned char>(value + 0.5);
    }
  }
}

std::shared_ptr<SIFT::Pyramid> TargetScene::pyramid() const {
  auto p = std::make_shared<SIFT::Pyramid>();
  p->set_image(vision::ImageSlice<const unsigned char>(image_));
  return p;
}

}  // namespace slam::testing
