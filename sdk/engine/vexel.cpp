/*
 * Provides C entry points over one global VexelInstance. Each call reads g_vexel_instance once
 * into a local and returns a fixed fallback value when there is none. Otherwise it runs the
 * instance call through util::guarded, passing the call's name and the same fallback. Calls taking
 * a VexelInstance* use that pointer instead of the global. vexel_create replaces the global
 * without deleting the earlier instance, and vexel_release_point_cloud frees the clouds handed
 * out.
 */
#include "sdk/engine/vexel.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "sdk/core/guarded.h"
#include "sdk/engine/vexel_instance.h"

// Null until vexel_create. It is replaced by later calls but never deleted in this file.
VexelInstance* g_vexel_instance = nullptr;

namespace {

using util::guarded;

// Turns a C string into std::string. A null pointer throws invalid_argument naming what was
// missing, such as "no path given", from inside the guarded call.
std::string text(const char* s, const char* what) {
  if (s == nullptr) throw std::invalid_argument(std::string("no ") + what + " given");
  return s;
}

// All-zero projection returned when no instance exists.
vexel_matrix_4 zero_matrix() {
  return vexel_matrix_4{};
}

// Entries 0, 5, 10 and 15 of the 16 form the diagonal of a 4x4 matrix in either storage order,
// giving the identity modelview fallback.
vexel_matrix_4 identity_matrix() {
  vexel_matrix_4 m{};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
  return m;
}

// Static storage, so the pointer handed out as the fallback stays valid after the call returns.
const double kNoCoverageGaps[4] = {0, 0, 0, 0};

}  // namespace

void vexel_create(int viewport_width, int viewport_height, int video_width, int video_height,
                  int video_format, const char* device_model) {
  guarded("vexel_create", [&] {
    // The global is reassigned only after construction succeeds, so a throwing constructor leaves
    // the earlier instance in place.
    VexelInstance* earlier = g_vexel_instance;
    g_vexel_instance = new VexelInstance(viewport_width, viewport_height, video_width, video_height,
                                         video_format, device_model);
    // The earlier instance stays alive, as callers may still hold its handle, but no frame
    // reaches it any more: its threads end now rather than run on beside the new one's.
    if (earlier != nullptr) earlier->analyzer.shut_down();
  });
}

vexel_context vexel_get_context() {
  // Reading the global once means the rest of the call uses a single instance.
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return vexel_context{};
  return guarded("vexel_get_context", vexel_context{}, [&] { return instance->context(); });
}

void vexel_on_device_motion_update(float user_acceleration_x, float user_acceleration_y,
                                   float user_acceleration_z, float rotation_rate_x,
                                   float rotation_rate_y, float rotation_rate_z, float gravity_x,
                                   float gravity_y, float gravity_z) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return;
  guarded("vexel_on_device_motion_update", [&] {
    instance->on_device_motion_update(
        TooN::makeVector(user_acceleration_x, user_acceleration_y, user_acceleration_z),
        TooN::makeVector(rotation_rate_x, rotation_rate_y, rotation_rate_z),
        TooN::makeVector(gravity_x, gravity_y, gravity_z));
  });
}

void vexel_on_accelerometer_update(float x, float y, float z) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return;
  guarded("vexel_on_accelerometer_update",
          [&] { instance->on_accelerometer_update(TooN::makeVector(x, y, z)); });
}

void vexel_on_camera_frame(const void* pixels, double time_seconds) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return;
  guarded("vexel_on_camera_frame", [&] { instance->on_camera_frame(pixels, time_seconds); });
}

int vexel_get_state() {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return 0;
  // 0 when no instance exists; -1 is the map revision fallback below.
  return guarded("vexel_get_state", 0, [&] { return instance->state_code(); });
}

int vexel_get_map_revision() {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return -1;
  return guarded("vexel_get_map_revision", -1, [&] { return instance->map_revision(); });
}

vexel_vector_2 vexel_viewport_to_video(float x, float y) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return vexel_vector_2{0, 0};
  return guarded("vexel_viewport_to_video", vexel_vector_2{0, 0},
                 [&] { return instance->viewport_to_video(x, y); });
}

vexel_vector_3 vexel_video_point_to_ray(float x, float y) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return vexel_vector_3{0, 0, 0};
  return guarded("vexel_video_point_to_ray", vexel_vector_3{0, 0, 0},
                 [&] { return instance->video_point_to_ray(x, y); });
}

vexel_matrix_4 vexel_get_projection_matrix(float near_plane, float far_plane) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return zero_matrix();
  return guarded("vexel_get_projection_matrix", zero_matrix(),
                 [&] { return instance->projection_matrix(near_plane, far_plane); });
}

vexel_matrix_4 vexel_get_modelview_matrix() {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return identity_matrix();
  return guarded("vexel_get_modelview_matrix", identity_matrix(),
                 [&] { return instance->modelview_matrix(); });
}

vexel_vector_3 vexel_camera_to_plane(float x, float y, float z) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return vexel_vector_3{0, 0, 0};
  return guarded("vexel_camera_to_plane", vexel_vector_3{0, 0, 0},
                 [&] { return instance->camera_to_plane(TooN::makeVector<double>(x, y, z)); });
}

vexel_point_cloud* vexel_get_point_cloud() {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return nullptr;
  return guarded("vexel_get_point_cloud", static_cast<vexel_point_cloud*>(nullptr),
                 [&] { return instance->point_cloud(); });
}

vexel_point_cloud* vexel_get_initial_point_cloud() {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return nullptr;
  return guarded("vexel_get_initial_point_cloud", static_cast<vexel_point_cloud*>(nullptr),
                 [&] { return instance->initial_point_cloud(); });
}

// Releases a cloud from the point cloud getters: both arrays, then the struct. Null does nothing.
void vexel_release_point_cloud(vexel_point_cloud* cloud) {
  if (cloud == nullptr) return;
  delete[] cloud->points;
  delete[] cloud->ids;
  delete cloud;
}

// Uses the given instance, not the global. The plane pose is refreshed before the member is read.
TooN::SE3<double> vexel_get_plane_pose(VexelInstance* instance) {
  if (!instance) return TooN::SE3<double>();
  return guarded("vexel_get_plane_pose", TooN::SE3<double>(), [&] {
    instance->refresh_plane_pose();
    return instance->plane_pose;
  });
}

std::vector<std::pair<int, TooN::SE3<double>>> vexel_get_keyframe_poses(VexelInstance* instance) {
  using Poses = std::vector<std::pair<int, TooN::SE3<double>>>;
  if (!instance) return Poses();
  return guarded("vexel_get_keyframe_poses", Poses(), [&] { return instance->keyframe_poses(); });
}

bool vexel_is_main_plane_horizontal(VexelInstance* instance) {
  if (!instance) return false;
  return guarded("vexel_is_main_plane_horizontal", false,
                 [&] { return instance->analyzer.is_main_plane_horizontal(); });
}

const double* vexel_get_coverage_gaps(VexelInstance* instance) {
  // Without an instance, the static zero array is returned.
  if (!instance) return kNoCoverageGaps;
  return guarded("vexel_get_coverage_gaps", kNoCoverageGaps,
                 [&] { return instance->analyzer.coverage_gaps(); });
}

float vexel_get_map_progress(VexelInstance* instance) {
  if (!instance) return 0.0f;
  return guarded("vexel_get_map_progress", 0.0f, [&] { return instance->map_progress(); });
}

vexel_vector_2 vexel_get_map_image_size() {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return vexel_vector_2{0, 0};
  return guarded("vexel_get_map_image_size", vexel_vector_2{0, 0},
                 [&] { return instance->map_image_size(); });
}

bool vexel_save_map(const char* path) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return false;
  // A null path throws inside the guarded call rather than reaching save_map.
  return guarded("vexel_save_map", false, [&] { return instance->save_map(text(path, "path")); });
}

bool vexel_load_map(const char* path) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return false;
  return guarded("vexel_load_map", false, [&] { return instance->load_map(text(path, "path")); });
}

void vexel_start_initialization() {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return;
  guarded("vexel_start_initialization", [&] { instance->analyzer.request_initialization(); });
}

void vexel_reset() {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return;
  guarded("vexel_reset", [&] { instance->analyzer.reset(); });
}

void vexel_disable_map_expansion() {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return;
  guarded("vexel_disable_map_expansion", [&] { instance->analyzer.set_map_expansion(false); });
}

void vexel_add_image_target(const char* id, const char* path, float size_a, float size_b) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return;
  guarded("vexel_add_image_target", [&] {
    instance->add_image_target(text(id, "target id"), text(path, "path"), size_a, size_b);
  });
}

void vexel_activate_image_target(const char* id) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return;
  guarded("vexel_activate_image_target",
          [&] { instance->activate_image_target(text(id, "target id")); });
}

void vexel_remove_image_target(const char* id) {
  VexelInstance* instance = g_vexel_instance;
  if (!instance) return;
  guarded("vexel_remove_image_target",
          [&] { instance->remove_image_target(text(id, "target id")); });
}
