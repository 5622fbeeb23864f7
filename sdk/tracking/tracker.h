// The frame tracker: follows the camera pose against a map once per camera frame by searching
// map points' key-frame patches in the frame's pyramid and refining the pose robustly, and
// decides when a frame should become a key frame of the map. It tracks a snapshot of the map
// that it owns (the mapper publishes a fresh one it may switch to at each frame) and talks to
// the mapper only through its queues. Frame thread only. Poses are world to camera.
#pragma once

#include <TooN/se3.h>

#include <memory>
#include <optional>
#include <vector>

#include "sdk/tracking/tracker_mapper_link.h"

namespace SIFT {
class Pyramid;
}
namespace vision {
class CameraModel;
}

namespace slam {

class Map;

struct TrackingResult {
  int num_inliers = 0;   // inliers of the frame's final pose pass
  int num_outliers = 0;  // the frame's other pose measurements
  std::vector<int> found_per_level = std::vector<int>(5, 0);
  bool keyframe_added = false;  // the mapper accepted a key frame made from this frame
  // False when the frame was not tracked: no map, no closest key frame, or the quality tests
  // failed. A frame that could not be tracked at all reports no inliers.
  bool tracked = false;
};

class Tracker {
 public:
  using OptionalVector3 = std::optional<TooN::Vector<3>>;
  using Result = TrackingResult;

  // The map must hold at least one key frame (std::invalid_argument otherwise); the tracker
  // starts at key frame 1's pose when there are two or more, else at key frame 0's.
  explicit Tracker(std::shared_ptr<Map> map);

  // One frame. Vectors are in the camera frame; accelerometer is all NaN when absent;
  // dt_seconds is the time since the previous frame (clamped to [0.005, 0.15] s, so repeated
  // or backward time stamps keep the motion model finite). With a mapper the tracker may
  // switch to its newer snapshot, reports point statistics and may queue a key frame.
  TrackingResult track(const std::shared_ptr<SIFT::Pyramid>& frame,
                       const TooN::Vector<3>& accelerometer, const OptionalVector3& rotation_rate,
                       const OptionalVector3& user_acceleration, const OptionalVector3& gravity,
                       const vision::CameraModel& camera, double dt_seconds,
                       bool gyro_bias_correction, TrackerMapperLink* mapper);

  bool is_tracking_good() const;
  int good_frame_count() const;
  int lost_frame_count() const;
  int frame_count() const;
  const TooN::SE3<double>& pose() const;
  int closest_keyframe_id() const;
  // Outcome code of the last key-frame decision, -1 when none ran for the last frame.
  int last_keyframe_reason() const;
  // Root of the last pose step's weighted mean squared residual, in pixels.
  double pose_error_px() const;
  // Frames in which the point with this id was matched, as the tracker counts them to find
  // persistent outliers; 0 for a point it never matched or no longer has.
  int point_match_count(int point_id) const;
  // Keeps the good-frame count and velocities are zeroed.
  void set_pose(int closest_keyframe_id, const TooN::SE3<double>& pose_world_to_camera);
  // As set_pose, and the next frame searches wider without the motion prior; the good-frame
  // count starts again.
  void reset_pose(int closest_keyframe_id, const TooN::SE3<double>& pose_world_to_camera);
  std::shared_ptr<Map> map() const;
  // A newer snapshot of the same map keeps the tracker's state, but for points it no longer
  // holds, whose ids may go to new points; another map (other id)
  // drops everything learnt about the old one's points and motion. The map must hold a key
  // frame (std::invalid_argument otherwise).
  void set_map(std::shared_ptr<Map> map);
  // The first step of every track with a mapper: takes the mapper's latest snapshot as it
  // is (never a copy) and, on a newer revision, finds a closest key frame again when its own
  // is gone.
  void follow_mapper(TrackerMapperLink& mapper);
  void reset_frame_state();
  // Four values in [0, 1], left, top, right, bottom; valid as long as the tracker lives.
  const double* coverage_gaps() const;

  // The process-wide gyroscope bias estimate (frame thread only).
  static TooN::Vector<3> gyro_bias();
  static void set_gyro_bias(const TooN::Vector<3>& bias);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace slam
