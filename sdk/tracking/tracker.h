// The frame tracker's interface: tracks the camera pose against one map, frame by frame, on the
// caller's thread. This version keeps the pose it is given and never reports good tracking;
// the patch-search tracker replaces it behind the same operations. Poses are world to camera.
#pragma once

#include <TooN/se3.h>

#include <memory>
#include <optional>

namespace SIFT {
class Pyramid;
}
namespace vision {
class CameraModel;
}

namespace slam {

class Map;
class Mapper;

class Tracker {
 public:
  using OptionalVector3 = std::optional<TooN::Vector<3>>;

  // A tracking step's outcome; the frame analyzer reads the tracker's state instead.
  struct Result {
    bool tracking_good = false;
  };

  explicit Tracker(std::shared_ptr<Map> map);

  // One step against the tracker's map. accelerometer is all NaN when absent; dt_seconds is
  // bounded at 0.15 s. With a mapper, key frames may be queued to it.
  Result track(const std::shared_ptr<SIFT::Pyramid>& frame, const TooN::Vector<3>& accelerometer,
               const OptionalVector3& rotation_rate, const OptionalVector3& user_acceleration,
               const OptionalVector3& gravity, const vision::CameraModel& camera, double dt_seconds,
               bool gyro_bias_correction, Mapper* mapper);

  bool is_tracking_good() const;
  int good_frame_count() const;
  int frame_count() const;
  const TooN::SE3<double>& pose() const;
  int closest_keyframe_id() const;
  void set_pose(int closest_keyframe_id, const TooN::SE3<double>& pose_world_to_camera);
  // As set_pose, and the next step searches wider; the good-frame count starts again.
  void reset_pose(int closest_keyframe_id, const TooN::SE3<double>& pose_world_to_camera);
  std::shared_ptr<Map> map() const;
  void set_map(std::shared_ptr<Map> map);
  void reset_frame_state();
  // Four values, one per image margin, valid as long as the tracker lives.
  const double* coverage_gaps() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace slam
