// A key frame of a map: a stored camera image (pyramid and relocalisation template, shared and
// immutable) with its world-to-camera pose, camera model, gravity and the measurements of map
// points in it, plus the covisibility counts with other key frames. Built free-standing and
// added to a map as a copy (Map::add_keyframe); the member operations need it to be in a map.
// neighbours() and mean_depth() fill caches, so a map is shared only after they are filled.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "sdk/core/camera_model.h"
#include "sdk/mapping/measurement.h"

namespace SIFT {
class Pyramid;
}

namespace slam {

class KeyFrameTemplate;
class Map;
class MapPoint;

class KeyFrame {
 public:
  // Not in a map: id -1, index 2047. The template is built from the pyramid's smallest level;
  // a key frame without a pyramid has none. gravity_camera is the gravity measured with the
  // image, in camera coordinates (NaN when unknown); time_seconds on the media clock.
  KeyFrame(const TooN::SE3<double>& pose_world_to_camera, const vision::CameraModel& camera,
           const std::shared_ptr<SIFT::Pyramid>& pyramid, bool fixed,
           const TooN::Vector<3>& gravity_camera, double time_seconds);

  std::shared_ptr<SIFT::Pyramid> pyramid;
  std::shared_ptr<KeyFrameTemplate> relocalization_template;
  TooN::SE3<double> pose;  // world to camera
  vision::CameraModel camera;
  bool fixed = false;  // never moved by bundle adjustment, never removed
  int id = -1;
  double time = 0;  // seconds, media clock
  int point_creation_stamp = -1;
  int bundle_adjustment_stamp = -1;
  Map* map = nullptr;  // the map that holds the key frame (not owned)
  TooN::Vector<3> gravity_acceleration = TooN::Zeros;  // camera coordinates
  std::vector<Measurement> measurements;
  bool is_virtual = false;  // left out of nearest-key-frame searches unless asked for
  int index = Measurement::kNoKeyframeIndex;  // position in the map's key frames
  // For every other key frame (by id), the number of points measured in both.
  std::map<int, int> covisibility;

  // Replaces the image and rebuilds the relocalisation template from it.
  void set_pyramid(const std::shared_ptr<SIFT::Pyramid>& new_pyramid);

  // Appends m and links it to its point; returns its position, or -1 with nothing added when
  // m's point is not live in the map or this key frame already measures that point.
  int add_measurement(const Measurement& m);
  void remove_outlier_measurements();
  // Removes the measurement at position j with its links; the last measurement takes its
  // place.
  void remove_measurement(int j);
  // Removes every measurement with its links and every covisibility count with this key
  // frame, its own and the others'; the first step of removing the key frame.
  void clear_measurements();
  // With rewrite, the measurements' key-frame bits and the points' observations follow.
  void set_index(int new_index, bool rewrite);
  // Removes the key frame from its map unless it is fixed or the only key frame that another
  // one shares points with; true when it was removed (this object is then gone or reused).
  bool try_remove();

  // Adds delta to the count between this key frame and every other key frame that observes
  // the point; counts that reach 0 are erased.
  void count_shared_point(const MapPoint& point, int delta);

  void update_neighbours();
  // (id, count) of every covisible key frame, largest count first.
  const std::vector<std::pair<int, int>>& neighbours();
  bool neighbours_valid() const { return neighbours_valid_; }

  void update_score(const std::vector<TooN::Vector<3, float>>& centres_world);
  float score() const { return score_; }
  // Mean depth of the measured points (outliers included), cached per map revision; 0 when
  // the key frame measures nothing.
  double mean_depth();
  // Appends the point id of every measurement, outliers included, in measurement order.
  void point_ids(std::vector<int>& out) const;
  // Recomputes the patch warps of all measurements from the pose and camera.
  void update_patch_warps();

  // Bytes held beyond the record: measurements and neighbour list by capacity, 16 per
  // covisibility entry.
  std::size_t memory_size() const;

  TooN::Vector<3> camera_centre() const;  // world
  TooN::Vector<3> viewing_axis() const;   // world, unit

 private:
  int mean_depth_revision_ = -1;
  double mean_depth_ = 0;
  float score_ = 0;
  std::vector<std::pair<int, int>> neighbours_;
  bool neighbours_valid_ = false;
};

}  // namespace slam
