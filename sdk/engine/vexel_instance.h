// The one SDK instance behind the vexel_ functions: the geometry fixed at creation, the latest
// motion-sensor samples, the previous frame's time and a cached main-plane pose, around the
// frame analyzer that does the work. Used on the caller's thread only; the public functions
// catch what its operations throw. Poses are world to camera, matrices column-major.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/engine/vexel.h"
#include "sdk/engine/video_frame_analyzer.h"

class VexelInstance {
 public:
  using OptionalVector3f = slam::VideoFrameAnalyzer::OptionalVector3f;

  // Loads the built-in profiles for the model (once per process) and builds the first camera
  // model. Throws std::invalid_argument unless all four sizes are positive. The first instance
  // has shut_down_all run at the process's exit.
  VexelInstance(int viewport_width, int viewport_height, int video_width, int video_height,
                int video_format, const char* device_model);
  ~VexelInstance();
  VexelInstance(const VexelInstance&) = delete;
  VexelInstance& operator=(const VexelInstance&) = delete;

  // Shuts down every live instance's analyzer (VideoFrameAnalyzer::shut_down), in the order
  // the instances were made: at the process's exit, before its static objects (the
  // configuration store among them) and the libraries the SDK's threads use are torn down.
  static void shut_down_all();

  vexel_context context() const;

  void on_device_motion_update(const TooN::Vector<3, float>& user_acceleration,
                               const TooN::Vector<3, float>& rotation_rate,
                               const TooN::Vector<3, float>& gravity);
  void on_accelerometer_update(const TooN::Vector<3, float>& acceleration);
  // Drops the frame with a warning on standard error until the sensor update this device
  // needs has arrived.
  void on_camera_frame(const void* pixels, double time_seconds);

  int state_code() const { return analyzer.state_code(); }
  int map_revision() const;
  int keyframe_count() const;
  void refresh_plane_pose();

  vexel_vector_2 viewport_to_video(float x, float y) const;
  vexel_vector_3 video_point_to_ray(float x, float y) const;
  vexel_matrix_4 projection_matrix(float near_plane, float far_plane) const;
  vexel_matrix_4 modelview_matrix();
  vexel_vector_3 camera_to_plane(const TooN::Vector<3>& point_camera);
  // New records, freed by vexel_release_point_cloud.
  vexel_point_cloud* point_cloud();
  vexel_point_cloud* initial_point_cloud() const;
  // Camera-frame directions (x, y, 1) of the initialiser's current-frame features.
  std::vector<TooN::Vector<3>> initial_points() const;
  std::vector<std::pair<int, TooN::SE3<double>>> keyframe_poses();
  float map_progress() const;
  // min(max(keyframes / threshold, mapper_progress) x 1.05, 1); 1 when threshold is 0.
  static float map_progress_from(int keyframes, int threshold, float mapper_progress);
  vexel_vector_2 map_image_size() const;

  // True when the tracked map was written whole to the path.
  bool save_map(const std::string& path);
  // True when the file held a map, which the analyzer then tracks.
  bool load_map(const std::string& path);
  void add_image_target(const std::string& id, const std::string& path, float size_a, float size_b);
  void activate_image_target(const std::string& id);
  void remove_image_target(const std::string& id);

  int cached_map_revision = -1;
  TooN::SE3<double> plane_pose;  // plane to world
  int video_crop_x = 0;
  int video_crop_y = 0;
  int video_width = 0;
  int video_height = 0;
  int viewport_width = 0;
  int viewport_height = 0;
  int video_format = 0;
  bool device_motion_available = false;
  bool sensor_ready = false;
  OptionalVector3f accelerometer;
  OptionalVector3f rotation_rate;
  OptionalVector3f user_acceleration;
  OptionalVector3f gravity;
  slam::VideoFrameAnalyzer analyzer;
  double last_frame_time = 0;  // seconds

 private:
  // The tracker's map, or null without tracker or map.
  std::shared_ptr<slam::Map> tracker_map() const;
  bool tracking_well() const;
};
