// The tracking SDK's functions as the application object calls them, one replaceable entry
// each: the public vexel_ functions by default, a scripted stand-in in tests that need exact
// SDK answers (map revisions, point-cloud records, matrices). Main thread only, like the SDK.
#pragma once

#include <functional>

#include "sdk/engine/vexel.h"

struct VexelCalls {
  std::function<void(int, int, int, int, int, const char*)> create = vexel_create;
  std::function<vexel_context()> get_context = vexel_get_context;
  std::function<int()> get_state = vexel_get_state;
  std::function<void(float, float, float, float, float, float, float, float, float)>
      on_device_motion_update = vexel_on_device_motion_update;
  std::function<void(float, float, float)> on_accelerometer_update = vexel_on_accelerometer_update;
  std::function<void(const void*, double)> on_camera_frame = vexel_on_camera_frame;
  std::function<float()> get_map_progress = [] { return vexel_get_map_progress(g_vexel_instance); };
  std::function<void()> disable_map_expansion = vexel_disable_map_expansion;
  std::function<int()> get_map_revision = vexel_get_map_revision;
  std::function<vexel_point_cloud*()> get_point_cloud = vexel_get_point_cloud;
  // Takes null too.
  std::function<void(vexel_point_cloud*)> release_point_cloud = vexel_release_point_cloud;
  std::function<vexel_matrix_4(float, float)> get_projection_matrix = vexel_get_projection_matrix;
  std::function<vexel_matrix_4()> get_modelview_matrix = vexel_get_modelview_matrix;
};
