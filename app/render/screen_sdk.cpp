/*
 * Binds the screen readings to vexel_ functions. The lambdas read g_vexel_instance on each call
 * rather than once at construction, so they follow whichever instance is current.
 */
#include "app/render/screen_sdk.h"

#include "sdk/engine/vexel.h"

ScreenSdk::ScreenSdk()
    : state(vexel_get_state),
      map_progress([] { return vexel_get_map_progress(g_vexel_instance); }),
      main_plane_horizontal([] { return vexel_is_main_plane_horizontal(g_vexel_instance); }),
      keyframe_positions([] {
        std::vector<KeyframePosition> positions;
        for (const auto& [id, camera_to_plane] : vexel_get_keyframe_poses(g_vexel_instance)) {
          (void)id;
          // Only the translation of each camera-to-plane pose is kept, as x, y, z. The key frame
          // id is dropped.
          const TooN::Vector<3> centre = camera_to_plane.get_translation();
          positions.push_back({centre[0], centre[1], centre[2]});
        }
        return positions;
      }) {}
