/*
 * Records each SDK call as one text line in calls, keeps the sensor values and frame stamps handed
 * over, and answers queries from per-frame scripts. The frames_ counter, advanced only by
 * on_camera_frame, picks the script entry, so answers change between frames; get_map_progress
 * looks one frame ahead. Point clouds are handed out in the order of cloud_sizes, and live_clouds
 * counts those not yet released.
 */
#include "tools/vexel-replay/recording_sdk.h"

#include <cstdio>

#include "tools/vexel-replay/replay.h"

namespace replay {

template <class T>
T RecordingSdk::answer(const std::vector<T>& script, T otherwise) const {
  if (script.empty()) return otherwise;
  // Entry frames_ - 1 answers, clamped at both ends: for script {1, 3, 4}, zero or one frame seen
  // gives 1, two give 3, and five give 4, the last entry repeating.
  const std::size_t k = frames_ > 0 ? static_cast<std::size_t>(frames_ - 1) : 0;
  return script[k < script.size() ? k : script.size() - 1];
}

void RecordingSdk::load_profiles(const std::string& device_model) {
  calls.push_back("vexel_load_profiles " + device_model);
}
void RecordingSdk::set_config_value(const std::string& key, const std::string& value) {
  calls.push_back("vexel_set_config_value " + key + " " + value);
}
void RecordingSdk::create(int viewport_width, int viewport_height, int video_width,
                          int video_height, int video_format, const std::string& device_model) {
  char text[200];
  std::snprintf(text, sizeof text, "vexel_create %d %d %d %d %d ", viewport_width, viewport_height,
                video_width, video_height, video_format);
  calls.push_back(text + device_model);
}
void RecordingSdk::get_context() {
  calls.push_back("vexel_get_context");
}
void RecordingSdk::on_device_motion_update(float ux, float uy, float uz, float rx, float ry,
                                           float rz, float gx, float gy, float gz) {
  calls.push_back("vexel_on_device_motion_update");
  device_motion.push_back({ux, uy, uz, rx, ry, rz, gx, gy, gz});
}
void RecordingSdk::on_accelerometer_update(float x, float y, float z) {
  calls.push_back("vexel_on_accelerometer_update");
  accelerometer.push_back({x, y, z});
}
float RecordingSdk::get_map_progress() {
  calls.push_back("vexel_get_map_progress");
  // Asked before the frame: the answer belongs to the frame about to come.
  ++frames_;
  const float p = answer(progress, 0.0f);
  --frames_;
  return p;
}
void RecordingSdk::disable_map_expansion() {
  calls.push_back("vexel_disable_map_expansion");
}
void RecordingSdk::on_camera_frame(const void* pixels, double time_seconds) {
  calls.push_back(pixels != nullptr ? "vexel_on_camera_frame" : "vexel_on_camera_frame null");
  frame_times.push_back(time_seconds);
  ++frames_;
}
int RecordingSdk::get_map_revision() {
  calls.push_back("vexel_get_map_revision");
  // Before any camera frame the answer is -1 whatever the script holds.
  return frames_ == 0 ? -1 : answer(revisions, -1);
}
PointCloud RecordingSdk::get_point_cloud() {
  calls.push_back("vexel_get_point_cloud");
  // Once cloud_sizes is used up, a default PointCloud is returned and live_clouds is not raised.
  if (clouds_made_ >= cloud_sizes.size()) return {};
  // A deque keeps earlier elements at fixed addresses as it grows, so each handle, which points at
  // its own stored size, stays distinct and valid.
  cloud_store_.push_back(cloud_sizes[clouds_made_++]);
  ++live_clouds;
  return {&cloud_store_.back(), cloud_store_.back()};
}
void RecordingSdk::release_point_cloud(PointCloud cloud) {
  calls.push_back(cloud.handle != nullptr ? "vexel_release_point_cloud"
                                          : "vexel_release_point_cloud null");
  if (cloud.handle != nullptr) --live_clouds;
}
Matrix4 RecordingSdk::get_projection_matrix(float near_plane, float far_plane) {
  char text[100];
  std::snprintf(text, sizeof text, "vexel_get_projection_matrix %g %g", near_plane, far_plane);
  calls.push_back(text);
  return Matrix4{};
}
Matrix4 RecordingSdk::get_modelview_matrix() {
  calls.push_back("vexel_get_modelview_matrix");
  // In states 4 and 7 the scripted model-view is returned; in any other state, the identity, with
  // ones at m[0], m[5], m[10] and m[15].
  if (is_tracked_state(answer(states, 0))) return answer(modelviews, Matrix4{});
  Matrix4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[5 * i] = 1;
  return identity;
}
int RecordingSdk::get_state() {
  calls.push_back("vexel_get_state");
  // Before any camera frame the state is 1 whatever the script holds.
  return frames_ == 0 ? 1 : answer(states, 0);
}
void RecordingSdk::start_initialization() {
  calls.push_back("vexel_start_initialization");
}
bool RecordingSdk::save_map(const std::string& path) {
  calls.push_back("vexel_save_map " + path);
  return map_files_work;
}
bool RecordingSdk::load_map(const std::string& path) {
  calls.push_back("vexel_load_map " + path);
  return map_files_work;
}
void RecordingSdk::add_image_target(const std::string& id, const std::string& path, float width,
                                    float height) {
  calls.push_back("vexel_add_image_target " + id + " " + path + " " + std::to_string(width) + " " +
                  std::to_string(height));
}
void RecordingSdk::activate_image_target(const std::string& id) {
  calls.push_back("vexel_activate_image_target " + id);
}

}  // namespace replay
