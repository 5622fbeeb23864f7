// Finds the camera pose of a lost frame against a map, one asynchronous search at a time; one
// relocaliser serves every snapshot of a map and does its own locking, so the mapper may index
// key frames while a search runs. This version indexes nothing and every search ends at once
// without a pose; the descriptor-hashing relocaliser replaces it behind the same operations.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <optional>

#include "sdk/core/camera_model.h"

namespace SIFT {
class Pyramid;
}

namespace slam {

class Map;

class Relocalizer {
 public:
  Relocalizer();

  void add_map(const Map& map);
  void add_keyframe(const Map& map, int keyframe_id);
  // Bytes held: the index plus a fixed 536.
  int memory_size() const;

  // Queues a search for the frame's world-to-camera pose; up_direction is a unit vector.
  void relocalize_async(std::shared_ptr<Map> map, std::shared_ptr<SIFT::Pyramid> frame,
                        const TooN::Vector<3>& up_direction, const vision::CameraModel& camera);
  // True once the search has finished, with the pose found or nothing; the result is then
  // cleared.
  bool poll_result(std::optional<TooN::SE3<double>>& pose_world_to_camera);
  void cancel();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace slam
