/*
 * Builds measurements from detected corners and fills in their patch warps. The patch warps are
 * the world points that project one pixel right of and below the measured point. They are found by
 * unprojecting the two neighbouring pixels and cutting those rays at the point's depth or on its
 * plane.
 */
#include "sdk/mapping/measurement.h"

#include "sdk/mapping/map_point.h"

namespace slam {

// Level 3 packs to 3 << 11 = 0x1800, and ORing in 0x7FF (no key frame) gives 0x1FFF. Level 9 keeps
// only its low three bits, so it reads back as 1.
Measurement::Measurement(const SIFT::DetectedCorner& corner, std::uint16_t point_id)
    : x(corner.x),
      y(corner.y),
      map_point_id(point_id),
      flags(static_cast<std::uint16_t>(((corner.level & 7) << kLevelShift) | kNoKeyframeIndex)) {}

void Measurement::update_patch_warp(const TooN::SE3<double>& camera_to_world,
                                    const TooN::SE3<double>& world_to_camera, const MapPoint& point,
                                    const vision::CameraModel& camera) {
  compute_patch_warp(*this, camera_to_world, world_to_camera, point.position, point.normal, camera);
}

void compute_patch_warp(Measurement& out, const TooN::SE3<double>& camera_to_world,
                        const TooN::SE3<double>& world_to_camera,
                        const TooN::Vector<3>& position_world,
                        const std::optional<TooN::Vector<3>>& normal_world,
                        const vision::CameraModel& camera) {
  const TooN::Vector<3> point_camera = world_to_camera * position_world;
  const TooN::Vector<2> pixel = camera.project(point_camera);
  const TooN::Vector<3> ray_right = camera.unproject(pixel + TooN::makeVector(1.0, 0.0));
  const TooN::Vector<3> ray_down = camera.unproject(pixel + TooN::makeVector(0.0, 1.0));
  // Without a normal the surface is taken to face the camera, so both rays end at the
  // point's own depth; with one, they end where they meet the point's plane.
  double depth_right = point_camera[2];
  double depth_down = point_camera[2];
  if (normal_world) {
    const TooN::Vector<3> normal_camera = world_to_camera.get_rotation() * *normal_world;
    // The plane through the point is n·X = offset. Scaling each ray by offset / (n·ray) puts its
    // end on that plane.
    const double offset = normal_camera * point_camera;
    depth_right = offset / (normal_camera * ray_right);
    depth_down = offset / (normal_camera * ray_down);
  }
  const TooN::Vector<3> right_world = camera_to_world * (depth_right * ray_right);
  const TooN::Vector<3> down_world = camera_to_world * (depth_down * ray_down);
  // The results are narrowed to float and kept in world coordinates, so any later pose can
  // reproject them, as patch_search_warp does.
  for (int i = 0; i < 3; ++i) {
    out.warp_right[i] = static_cast<float>(right_world[i]);
    out.warp_down[i] = static_cast<float>(down_world[i]);
  }
}

}  // namespace slam
