// Finds the camera pose of a lost frame against a map: key-frame corners that measure map
// points are indexed by their 256-bit binary descriptors, a frame's best corners are matched
// to them by Hamming distance, and RANSAC solves the pose from the 2-D/3-D matches. One
// relocaliser serves every snapshot of a map and does its own locking: the mapper may index
// key frames while a search runs on the relocaliser's worker thread. Poses are world to
// camera, in the map's units.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/vision/detected_corner.h"
#include "sdk/vision/ransac_pose_estimate.h"

namespace SIFT {
class Pyramid;
}

namespace slam {

class Map;

class Relocalizer {
 public:
  struct Result {
    TooN::SE3<double> pose_world_to_camera;
    // The key frame of the searched map that shares the most inlier points with the frame;
    // -1 when the map has none.
    int keyframe_id = -1;
  };
  // Draws of the 3-in-4 choice of the known-vertical solver (std::rand by default).
  using RandomSource = std::function<unsigned()>;

  // Builds the index from the "slam.relocalizer.lsh." settings and starts the worker thread.
  Relocalizer();
  explicit Relocalizer(RandomSource random);

  // Indexes the descriptors of every key frame of the map, setting the measurements'
  // indexed flags in it. The loader calls it once on a fresh map.
  void add_map(Map& map);
  // Indexes one key frame's measurements (an id not live in the map adds nothing) and first
  // culls records of removed points when the index has grown enough. Any thread.
  void add_keyframe(Map& map, int keyframe_id);
  // Drops every record of these points, whose ids the map is about to give to new points; a
  // search in an older snapshot, where such an id is still unused, no longer purges its
  // records, which may by then belong to the new point. Any thread.
  void forget_points(const std::vector<int>& point_ids);
  // Bytes held: the index estimate plus a fixed 536.
  int memory_size() const;

  // The search on the caller's thread. up_direction is the camera-frame vertical (unit); the
  // frame's corners are detected if they are not yet. Empty when no pose was found.
  std::optional<Result> relocalize(const Map& map, SIFT::Pyramid& frame,
                                   const TooN::Vector<3>& up_direction,
                                   const vision::CameraModel& camera);
  // Queues the same search on the worker; the job keeps map and frame alive until it ran, and
  // neither may change meanwhile (a published snapshot, a frame nobody refills).
  void relocalize_async(std::shared_ptr<const Map> map, std::shared_ptr<SIFT::Pyramid> frame,
                        const TooN::Vector<3>& up_direction, const vision::CameraModel& camera);
  // True once a queued search finished: out holds its result, empty when it found no pose.
  // The stored result is cleared.
  bool poll_result(std::optional<Result>& out);
  // True while a finished search waits to be polled; takes nothing.
  bool has_result() const;
  // Drops the queued search and any stored result; a search running now is never delivered.
  void cancel();
  // Waits until no search is queued or running and the last one has let go of its map and
  // frame. A caller that holds this relocaliser past the wait is the one that destroys it, so
  // its worker thread is joined rather than ended from inside a search's clean-up.
  void wait_until_idle();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The correspondence a frame corner at level-pixel position (x, y) and its matched map point
// give: bearing through the camera model, scale 4^level, and weight exp(-distance div
// falloff) with the quotient truncated (1 for distances 0..49, e^-1 for 50..64 at 50).
vision::PoseCorrespondence make_relocalization_correspondence(const SIFT::DetectedCorner& corner,
                                                              const TooN::Vector<3>& world_point,
                                                              int distance, int falloff,
                                                              const vision::CameraModel& camera);

}  // namespace slam
