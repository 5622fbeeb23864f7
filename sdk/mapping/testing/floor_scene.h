// A textured floor for relocalisation tests and benchmarks: the floor plane of
// vision::testing::floor_plane (y = 0, world y up as in map_builder.h), 4 m of a corner-rich
// picture with a fine mottle over it and dark beyond, rendered one sample a pixel, and maps of
// real key frames over it whose points are the floor points under their corners.
// Deterministic for a seed; units are metres.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>
#include <memory>

#include "sdk/core/camera_model.h"
#include "sdk/mapping/map.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/plane_views.h"

namespace slam::testing {

class FloorScene {
 public:
  explicit FloorScene(std::uint32_t seed);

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
  vision::testing::TexturedPlane floor_;
};

}  // namespace slam::testing
