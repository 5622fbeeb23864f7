/*
 * Adapts the SdkApi interface to the engine's C functions by forwarding each call one to one.
 * std::string arguments become C strings that are valid only for the duration of the call. Engine
 * matrices and point clouds are converted to the replay's Matrix4 and PointCloud types. The
 * adapter has no fields, so every instance drives the same engine state, and the caller must keep
 * the SDK's own call order. make_vexel_sdk is the only way to obtain an adapter.
 */
#include "tools/vexel-replay/vexel_sdk.h"

#include "sdk/engine/vexel.h"

namespace replay {
namespace {

// Copies all 16 elements in the engine's order, so the layout stays the same on both sides.
Matrix4 to_matrix(const vexel_matrix_4& m) {
  Matrix4 out;
  for (int i = 0; i < 16; ++i) out.m[i] = m.m[i];
  return out;
}

class VexelSdk : public SdkApi {
 public:
  void load_profiles(const std::string& device_model) override {
    vexel_load_profiles(device_model.c_str());
  }
  void set_config_value(const std::string& key, const std::string& value) override {
    vexel_set_config_value(key.c_str(), value.c_str());
  }
  void create(int viewport_width, int viewport_height, int video_width, int video_height,
              int video_format, const std::string& device_model) override {
    vexel_create(viewport_width, viewport_height, video_width, video_height, video_format,
                 device_model.c_str());
  }
  void get_context() override { vexel_get_context(); }
  void on_device_motion_update(float ux, float uy, float uz, float rx, float ry, float rz, float gx,
                               float gy, float gz) override {
    vexel_on_device_motion_update(ux, uy, uz, rx, ry, rz, gx, gy, gz);
  }
  void on_accelerometer_update(float x, float y, float z) override {
    vexel_on_accelerometer_update(x, y, z);
  }
  // This is the only forwarded call that passes the engine's global instance g_vexel_instance
  // explicitly.
  float get_map_progress() override { return vexel_get_map_progress(g_vexel_instance); }
  void disable_map_expansion() override { vexel_disable_map_expansion(); }
  void on_camera_frame(const void* pixels, double time_seconds) override {
    vexel_on_camera_frame(pixels, time_seconds);
  }
  int get_map_revision() override { return vexel_get_map_revision(); }
  PointCloud get_point_cloud() override {
    vexel_point_cloud* cloud = vexel_get_point_cloud();
    // A null cloud gives size 0 while keeping the null handle. Each handle obtained here goes back
    // through release_point_cloud.
    return {cloud, cloud != nullptr ? cloud->size : 0u};
  }
  void release_point_cloud(PointCloud cloud) override {
    // Restores the engine's pointer type from the opaque handle that get_point_cloud returned.
    vexel_release_point_cloud(static_cast<vexel_point_cloud*>(cloud.handle));
  }
  Matrix4 get_projection_matrix(float near_plane, float far_plane) override {
    return to_matrix(vexel_get_projection_matrix(near_plane, far_plane));
  }
  Matrix4 get_modelview_matrix() override { return to_matrix(vexel_get_modelview_matrix()); }
  int get_state() override { return vexel_get_state(); }
  void start_initialization() override { vexel_start_initialization(); }
  // The engine's success flag is returned as is, so a failed save or load shows up as false.
  bool save_map(const std::string& path) override { return vexel_save_map(path.c_str()); }
  bool load_map(const std::string& path) override { return vexel_load_map(path.c_str()); }
  void add_image_target(const std::string& id, const std::string& path, float width,
                        float height) override {
    vexel_add_image_target(id.c_str(), path.c_str(), width, height);
  }
  void activate_image_target(const std::string& id) override {
    vexel_activate_image_target(id.c_str());
  }
};

}  // namespace

// Each call returns a new, separately owned adapter, but all of them forward to the same engine.
std::unique_ptr<SdkApi> make_vexel_sdk() {
  return std::make_unique<VexelSdk>();
}

}  // namespace replay
