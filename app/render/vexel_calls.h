// The tracking SDK's functions as the app calls them, one replaceable entry each: the public
// vexel_ functions on the current instance by default (neutral answers without one); tests and
// tools that need exact SDK answers (map revisions, point-cloud records, matrices, a screen
// driven without a tracking map) hand in their own. The application object holds the table and
// gives copies to its sessions, which give copies to their screens. Main thread only, like the
// SDK.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/engine/vexel.h"

// A key frame's camera centre in the main plane's frame, SDK units.
using KeyframePosition = std::array<double, 3>;

struct VexelCalls {
  // The public functions.
  VexelCalls();

  // The instance, frames and what is drawn with them (the application object).
  std::function<void(int, int, int, int, int, const char*)> create;
  std::function<vexel_context()> get_context;
  std::function<int()> get_state;
  std::function<void(float, float, float, float, float, float, float, float, float)>
      on_device_motion_update;
  std::function<void(float, float, float)> on_accelerometer_update;
  std::function<void(const void*, double)> on_camera_frame;
  // How far the map has grown, 0..1.
  std::function<float()> get_map_progress;
  std::function<void()> disable_map_expansion;
  std::function<int()> get_map_revision;
  std::function<vexel_point_cloud*()> get_point_cloud;
  // Takes null too.
  std::function<void(vexel_point_cloud*)> release_point_cloud;
  std::function<vexel_matrix_4(float, float)> get_projection_matrix;
  std::function<vexel_matrix_4()> get_modelview_matrix;

  // Maps and image targets (the session). Neither map answer is acted on: a map that does
  // not load never becomes tracked.
  std::function<void()> reset;
  std::function<void()> start_initialization;
  std::function<bool(const std::string&)> load_map;
  std::function<bool(const std::string&)> save_map;
  std::function<void(const std::string& id, const std::string& path, float, float)>
      add_image_target;
  std::function<void(const std::string&)> activate_image_target;
  std::function<void(const std::string&)> remove_image_target;
  // Left, top, right and bottom of the camera image; null for none.
  std::function<const double*()> get_coverage_gaps;
  // Distance from the camera to the origin of the main plane, SDK units.
  std::function<double()> plane_distance;
  // The image target's normalised extent (1 and height / width), or (0, 0) without a size.
  std::function<std::pair<double, double>()> target_extent;

  // What the mode screens show.
  std::function<bool()> is_main_plane_horizontal;
  // One per key frame of the current map; empty without one.
  std::function<std::vector<KeyframePosition>()> keyframe_positions;
};
