/*
 * Fills every entry of the call table with the SDK's public functions. Plain function names are
 * used where the signatures already match. Lambdas pass the global g_vexel_instance, turn
 * std::string arguments into C strings, or derive answers from SDK poses. Each entry is a separate
 * std::function, so a caller can replace any single one after construction.
 */
#include "app/render/vexel_calls.h"

#include <TooN/TooN.h>

#include <cmath>

#include "app/render/point_sprites.h"

VexelCalls::VexelCalls()
    : create(vexel_create),
      get_context(vexel_get_context),
      get_state(vexel_get_state),
      on_device_motion_update(vexel_on_device_motion_update),
      on_accelerometer_update(vexel_on_accelerometer_update),
      on_camera_frame(vexel_on_camera_frame),
      get_map_progress([] { return vexel_get_map_progress(g_vexel_instance); }),
      disable_map_expansion(vexel_disable_map_expansion),
      get_map_revision(vexel_get_map_revision),
      get_point_cloud(vexel_get_point_cloud),
      release_point_cloud(vexel_release_point_cloud),
      get_projection_matrix(vexel_get_projection_matrix),
      get_modelview_matrix(vexel_get_modelview_matrix),
      reset(vexel_reset),
      start_initialization(vexel_start_initialization),
      load_map([](const std::string& path) { return vexel_load_map(path.c_str()); }),
      save_map([](const std::string& path) { return vexel_save_map(path.c_str()); }),
      add_image_target([](const std::string& id, const std::string& path, float a, float b) {
        vexel_add_image_target(id.c_str(), path.c_str(), a, b);
      }),
      activate_image_target([](const std::string& id) { vexel_activate_image_target(id.c_str()); }),
      remove_image_target([](const std::string& id) { vexel_remove_image_target(id.c_str()); }),
      get_coverage_gaps([] { return vexel_get_coverage_gaps(g_vexel_instance); }),
      plane_distance([] {
        // TooN's vector product t * t is the dot product, so this is the length of the plane
        // pose's translation. For example, (3, 4, 0) gives 5.
        const TooN::Vector<3> t = vexel_get_plane_pose(g_vexel_instance).get_translation();
        return std::sqrt(t * t);
      }),
      target_extent([] { return image_target_extent(); }),
      is_main_plane_horizontal([] { return vexel_is_main_plane_horizontal(g_vexel_instance); }),
      keyframe_positions([] {
        std::vector<KeyframePosition> positions;
        // Only each key frame pose's translation is kept, in the order the SDK returns them; the
        // id is unused.
        for (const auto& [id, camera_to_plane] : vexel_get_keyframe_poses(g_vexel_instance)) {
          (void)id;
          const TooN::Vector<3> centre = camera_to_plane.get_translation();
          positions.push_back({centre[0], centre[1], centre[2]});
        }
        return positions;
      }) {}
