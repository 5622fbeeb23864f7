// The tracking SDK as the replay tool sees it: the public vexel_ functions that the app calls
// each frame, behind an interface so that a test can record the calls in place of the SDK.
// The real implementation forwards each method to the vexel_ function of the same name.
#pragma once

#include <memory>
#include <string>

namespace replay {

struct Matrix4 {
  float m[16];  // column-major; elements 12, 13, 14 are the translation
};

// A point cloud the SDK made; handed back to release_point_cloud exactly once.
struct PointCloud {
  void* handle = nullptr;  // null: the SDK had no cloud
  unsigned size = 0;
};

class SdkApi {
 public:
  virtual ~SdkApi() = default;
  virtual void load_profiles(const std::string& device_model) = 0;
  virtual void set_config_value(const std::string& key, const std::string& value) = 0;
  virtual void create(int viewport_width, int viewport_height, int video_width, int video_height,
                      int video_format, const std::string& device_model) = 0;
  virtual void get_context() = 0;
  virtual void on_device_motion_update(float user_acceleration_x, float user_acceleration_y,
                                       float user_acceleration_z, float rotation_rate_x,
                                       float rotation_rate_y, float rotation_rate_z,
                                       float gravity_x, float gravity_y, float gravity_z) = 0;
  virtual void on_accelerometer_update(float x, float y, float z) = 0;
  virtual float get_map_progress() = 0;
  virtual void disable_map_expansion() = 0;
  virtual void on_camera_frame(const void* pixels, double time_seconds) = 0;
  virtual int get_map_revision() = 0;
  virtual PointCloud get_point_cloud() = 0;
  virtual void release_point_cloud(PointCloud cloud) = 0;
  virtual Matrix4 get_projection_matrix(float near_plane, float far_plane) = 0;
  virtual Matrix4 get_modelview_matrix() = 0;
  virtual int get_state() = 0;
  virtual void start_initialization() = 0;
  // Both false when the SDK reports a failure.
  virtual bool save_map(const std::string& path) = 0;
  virtual bool load_map(const std::string& path) = 0;
  // Registers an image target (width and height in metres, 0 for "from the other") and
  // activates it, which starts the scan for it.
  virtual void add_image_target(const std::string& id, const std::string& path, float width,
                                float height) = 0;
  virtual void activate_image_target(const std::string& id) = 0;
};

}  // namespace replay
