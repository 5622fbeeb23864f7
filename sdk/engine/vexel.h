// The tracking SDK's public interface: flat vexel_ functions over one hidden process-wide
// instance, g_vexel_instance, which vexel_create makes and nothing destroys. Every function
// runs on the caller's thread (the app's main thread) and never throws: a failure is reported
// on standard error and the function returns the same neutral result as without an instance.
// Viewport pixels have their origin top left; the video is shown turned by 90 degrees (video
// x runs down the viewport). Matrices are column-major; poses are world-to-camera.
#pragma once

#include <TooN/se3.h>

#include <utility>
#include <vector>

#include "sdk/engine/vexel_config.h"

struct vexel_context {
  int video_format;
  int video_width;
  int video_height;
  int viewport_width;
  int viewport_height;
  int video_crop_x;  // video pixels hidden on each side
  int video_crop_y;
};

struct vexel_vector_3 {
  float x, y, z;
};

struct vexel_vector_2 {
  float x, y;
};

// A 4x4 matrix in column-major order: elements 12, 13 and 14 are the translation.
struct vexel_matrix_4 {
  float m[16];
};

// Made by the SDK, freed only by vexel_release_point_cloud. ids is null or holds the map
// point id of each point.
struct vexel_point_cloud {
  vexel_vector_3* points;
  int* ids;
  unsigned size;
};

// Video formats of vexel_create.
enum {
  VEXEL_VIDEO_RGB565 = 0,
  VEXEL_VIDEO_GREY = 1,
  VEXEL_VIDEO_BGRA = 2,
  VEXEL_VIDEO_GREY_IN_PLACE = 3,
};

class VexelInstance;
extern VexelInstance* g_vexel_instance;

// Makes a new instance and makes it the current one; an earlier instance stays alive.
void vexel_create(int viewport_width, int viewport_height, int video_width, int video_height,
                  int video_format, const char* device_model);
vexel_context vexel_get_context();

// Samples in g (accelerations) and rad/s (rotation rate); a vector holding a NaN counts as
// absent until a clean sample arrives.
void vexel_on_device_motion_update(float user_acceleration_x, float user_acceleration_y,
                                   float user_acceleration_z, float rotation_rate_x,
                                   float rotation_rate_y, float rotation_rate_z, float gravity_x,
                                   float gravity_y, float gravity_z);
void vexel_on_accelerometer_update(float x, float y, float z);
// pixels: one frame of the video format and size given at creation; null only advances the
// time base. time_seconds: the frame's time stamp.
void vexel_on_camera_frame(const void* pixels, double time_seconds);

// 0 no instance, 1 no frame yet, 2 idle (no map, no target search), 3 initialising a map,
// 4 map tracked, 5 map not tracked, 6 scanning for image targets, 7 image target tracked.
int vexel_get_state();
// Revision of the tracked map, -1 without one.
int vexel_get_map_revision();

vexel_vector_2 vexel_viewport_to_video(float x, float y);
// Camera-frame direction (z = 1) of the undistorted ray through a video pixel.
vexel_vector_3 vexel_video_point_to_ray(float x, float y);
vexel_matrix_4 vexel_get_projection_matrix(float near_plane, float far_plane);
// Plane frame to camera frame while tracking is good, else the identity.
vexel_matrix_4 vexel_get_modelview_matrix();
vexel_vector_3 vexel_camera_to_plane(float x, float y, float z);

vexel_point_cloud* vexel_get_point_cloud();
vexel_point_cloud* vexel_get_initial_point_cloud();
void vexel_release_point_cloud(vexel_point_cloud* cloud);

// The handle functions take the instance (g_vexel_instance); a null handle gives the neutral
// result.
TooN::SE3<double> vexel_get_plane_pose(VexelInstance* instance);  // plane to world
std::vector<std::pair<int, TooN::SE3<double>>> vexel_get_keyframe_poses(
    VexelInstance* instance);  // key-frame camera poses in the plane frame
bool vexel_is_main_plane_horizontal(VexelInstance* instance);
const double* vexel_get_coverage_gaps(VexelInstance* instance);  // four values
float vexel_get_map_progress(VexelInstance* instance);           // 0..1

vexel_vector_2 vexel_get_map_image_size();
// Saves the tracked map to the path; false when there is no map or the file could not be
// written (a file already there is then left as it was).
bool vexel_save_map(const char* path);
// Loads a map file and starts tracking in it; false, with "Error loading map from <path>" on
// standard output, when the file is missing or not a readable map (the SDK then carries on
// as before).
bool vexel_load_map(const char* path);
void vexel_start_initialization();
void vexel_reset();
void vexel_disable_map_expansion();

void vexel_add_image_target(const char* id, const char* path, float size_a, float size_b);
void vexel_activate_image_target(const char* id);
void vexel_remove_image_target(const char* id);
