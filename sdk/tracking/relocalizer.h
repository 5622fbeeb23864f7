// The relocaliser that every map owns and that all copies of a map share. This version indexes
// nothing and answers every pose search with "no pose found"; the descriptor-index relocaliser
// replaces it behind the same operations. Safe to call from several threads at once.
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

  // Puts the descriptors of every key frame's measurements into the index.
  void add_map(const Map& map);
  // The same for one live key frame of the map.
  void add_keyframe(const Map& map, int keyframe_id);
  // Estimated bytes held by the relocaliser.
  int memory_size() const;

  // Queues a pose search of the frame against the map and returns at once; up_world is the
  // unit up direction in world coordinates.
  void relocalize_async(std::shared_ptr<Map> map, std::shared_ptr<SIFT::Pyramid> frame,
                        const TooN::Vector<3>& up_world, const vision::CameraModel& camera);
  // True once the queued search has finished; pose_world_to_camera then holds the pose found
  // or is empty. The stored result is cleared.
  bool poll_result(std::optional<TooN::SE3<double>>& pose_world_to_camera);
  // Drops the queued search and any stored result.
  void cancel();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace slam
