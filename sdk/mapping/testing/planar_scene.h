// A textured floor for relocalisation tests and benchmarks: the world plane y = 0 (world y
// up, as in map_builder.h) covered by a corner-rich picture, rendered exactly through a pinhole
// camera, and maps of real key frames over it whose points are the floor points under their
// corners. Deterministic for a seed; units are metres.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/mapping/map.h"
#include "sdk/vision/pyramid.h"

namespace slam::testing {

class PlanarScene {
 public:
  // A 4 m square of floor texture centred on the origin, dark beyond.
  explicit PlanarScene(std::uint32_t seed);

  // The frame seen from the pose (world to camera); sky (0) where a ray misses the floor.
  std::shared_ptr<SIFT::Pyramid> render(const TooN::SE3<double>& pose_world_to_camera,
                                        const vision::CameraModel& camera) const;

  // Adds a key frame seen from the pose with up to corner_count of its best corners, each
  // measuring the floor point under it (a live point within the same centimetre cell is
  // measured again, else a new one is added), and gravity (world -y) in camera coordinates.
  // Returns the key frame's id.
  int add_keyframe(Map& map, const TooN::SE3<double>& pose_world_to_camera,
                   const vision::CameraModel& camera, int corner_count) const;

 private:
  int size_ = 1024;  // texels a side
  std::vector<unsigned char> texture_;
};

}  // namespace slam::testing
