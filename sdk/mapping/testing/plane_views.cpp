/*
 * Renders views of a flat textured floor and wraps them as key frames. sample reads the texture
 * bilinearly at a floor position in world metres. render casts four rays per pixel onto the plane
 * y = 0 and averages their samples into a pyramid. keyframe renders through the test camera and
 * attaches gravity. The texture is fixed from the seed at construction, so equal seeds and poses
 * give equal images.
 */
#include "sdk/mapping/testing/plane_views.h"

#include <cmath>

#include "sdk/core/image.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/textured_image.h"

namespace slam::testing {

TexturedFloor::TexturedFloor(std::uint32_t seed)
    : texture_(vision::testing::render_textured_image(size_, size_, seed)) {}

double TexturedFloor::sample(double x, double z) const {
  // Converts metres to texel coordinates with texel centres on integers. With size 1024 and extent
  // 8, x = -4 gives u = -0.5 and x = 0 gives u = 511.5.
  const double u = (x / extent_ + 0.5) * size_ - 0.5, v = (z / extent_ + 0.5) * size_ - 0.5;
  // Stops one texel short of the far edge so that iu + 1 and iv + 1 stay inside the texture.
  // Outside the square, and on NaN, the floor reads mid-grey 128.
  if (!(u >= 0 && v >= 0 && u < size_ - 1 && v < size_ - 1)) return 128;
  const int iu = static_cast<int>(u), iv = static_cast<int>(v);
  const double fu = u - iu, fv = v - iv;
  const unsigned char* row = texture_.data() + static_cast<std::size_t>(iv) * size_;
  const unsigned char* next = row + size_;
  return (1 - fv) * ((1 - fu) * row[iu] + fu * row[iu + 1]) +
         fv * ((1 - fu) * next[iu] + fu * next[iu + 1]);
}

std::shared_ptr<SIFT::Pyramid> TexturedFloor::render(const TooN::SE3<double>& pose,
                                                     const vision::CameraModel& camera) const {
  const int width = static_cast<int>(camera.width), height = static_cast<int>(camera.height);
  vision::Image<unsigned char> image(width, height);
  const TooN::SE3<double> camera_to_world = pose.inverse();
  const TooN::Vector<3> centre = camera_to_world.get_translation();
  const TooN::Matrix<3> rotation = camera_to_world.get_rotation().get_matrix();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      // Four rays at ±0.25 pixel give a 2x2 supersample, which smooths aliasing of the texture.
      for (double oy : {-0.25, 0.25}) {
        for (double ox : {-0.25, 0.25}) {
          const TooN::Vector<3> ray = rotation * camera.unproject(TooN::makeVector(x + ox, y + oy));
          // t comes out positive only for a downward ray from a camera above the plane. Every
          // other ray gets t = -1 and reads as grey sky.
          const double t = ray[1] < 0 ? -centre[1] / ray[1] : -1;
          sum += t > 0 ? sample(centre[0] + t * ray[0], centre[2] + t * ray[2]) : 128;
        }
      }
      image(x, y) = static_cast<unsigned char>(std::lround(sum / 4));
    }
  }
  auto pyramid = std::make_shared<SIFT::Pyramid>();
  pyramid->set_image(image);
  return pyramid;
}

KeyFrame TexturedFloor::keyframe(const TooN::SE3<double>& pose) const {
  const vision::CameraModel camera = test_camera();
  // Gravity along world -y is turned into camera coordinates by the pose's rotation alone, because
  // a direction ignores translation.
  return KeyFrame(pose, camera, render(pose, camera), false,
                  pose.get_rotation() * TooN::makeVector(0.0, -9.81, 0.0), 0.0);
}

}  // namespace slam::testing
