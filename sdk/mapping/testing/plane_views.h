// Rendered views of a textured floor for tests and benchmarks of point creation: the plane
// y = 0 (world up +y) covered by an 8 m square of the vision test texture, seen through a
// camera model from a world-to-camera pose, as a five-level pyramid. Deterministic per seed.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/mapping/keyframe.h"

namespace slam::testing {

class TexturedFloor {
 public:
  explicit TexturedFloor(std::uint32_t seed);

  // The pyramid of the view (camera size), each pixel the mean of four rays; sky is grey.
  std::shared_ptr<SIFT::Pyramid> render(const TooN::SE3<double>& pose_world_to_camera,
                                        const vision::CameraModel& camera) const;
  // A key frame of the view through the test camera, gravity world -y.
  KeyFrame keyframe(const TooN::SE3<double>& pose_world_to_camera) const;

 private:
  double sample(double x, double z) const;  // bilinear, world metres
  int size_ = 1024;
  double extent_ = 8.0;
  std::vector<unsigned char> texture_;
};

}  // namespace slam::testing
