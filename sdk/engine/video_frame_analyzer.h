// The per-frame engine behind the public SDK functions: turns each camera frame into an image
// pyramid, keeps the video's camera model, debounces the device's stillness from the motion
// sensors and runs one step of the named-state machine (detection, map initialisation, map
// tracking, image targets). Used on the caller's thread only; retired mappers are destroyed on
// a disposal thread, and every background thread is joined by shut_down or the destructor.
// Poses are world to camera; dt in seconds.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/camera_model.h"

namespace SIFT {
class Pyramid;
}

namespace slam {

class Map;
class Tracker;

class VideoFrameAnalyzer {
 public:
  using OptionalVector3f = std::optional<TooN::Vector<3, float>>;

  struct TargetInfo {
    double width = 0;
    double height = 0;
    bool plane_locked = false;
    bool tracker_uses_up_vector = false;
    bool relocalizer_uses_up_vector = false;
  };

  VideoFrameAnalyzer();

  // One frame step: stillness decision, camera model, pyramid, then the state machine's
  // dispatch. The sensor vectors are the latest samples, each possibly absent.
  void process_frame(const void* pixels, double dt_seconds, int video_format, double width,
                     double height, const OptionalVector3f& accelerometer,
                     const OptionalVector3f& rotation_rate,
                     const OptionalVector3f& user_acceleration, const OptionalVector3f& gravity,
                     bool gyro_bias_correction, int camera_parameter);
  // The first call fixes the camera-model factory's size; later calls only pick the model.
  void update_camera_model(double width, double height, int camera_parameter);

  // 1 no frame or camera model yet, 2 idle, 3 initialising a map, 4 map tracked, 5 map not
  // tracked, 6 scanning for image targets, 7 image target tracked.
  int state_code() const;
  // The current state's name ("idle", "track_slam_map", ...).
  const char* state_name() const;
  void request_initialization();
  // Returns to "idle" at once; the next frame returns to it once more.
  void reset();
  // Ends every background thread of the analyzer and waits for it, in this order: the mapper
  // (its step ends at the next stop check), the image-target scanner (its pass is aborted),
  // the relocaliser's search, the idle relocaliser workers of the maps it held, and last the
  // disposal thread with the mappers and relocalisers retired before. Afterwards frames, maps
  // and targets handed over are ignored, so nothing starts again. Destruction does the same.
  void shut_down();
  void set_map_expansion(bool enabled);
  bool map_expansion() const;
  // Tracks the given map from the next frame on (after leaving the current state); a null
  // map does nothing.
  void load_map(std::shared_ptr<Map> map);

  void add_target(const std::string& id, const std::string& path, const TargetInfo& info);
  void remove_target(const std::string& id);
  void activate_target(const std::string& id);
  bool has_target(const std::string& id) const;

  // Null while there is no tracker.
  Tracker* tracker() const;
  vision::CameraModel camera_model() const;
  // Callers make sure a tracker exists.
  TooN::SE3<double> camera_pose() const;
  // The current frame's pyramid; empty before the first frame. Holding it makes the next
  // frame build a new one.
  std::shared_ptr<SIFT::Pyramid> frame() const;
  // The debounced stillness decision handed to the image-target finder.
  bool device_moving() const;

  float mapper_progress() const;
  bool is_base_map_point(int point_id) const;
  int keyframe_culling_threshold() const;
  // Four values owned by the tracker, or zeros without one.
  const double* coverage_gaps() const;
  bool is_main_plane_horizontal() const;
  // Normalised current-frame coordinates of the two-view initialiser's inlier matches.
  std::vector<std::pair<float, float>> initial_features() const;

  struct Impl;
  // The state behind the operations, for tests.
  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace slam
