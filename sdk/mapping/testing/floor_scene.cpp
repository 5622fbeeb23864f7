#include "sdk/mapping/testing/floor_scene.h"

#include <cmath>
#include <map>
#include <utility>

#include "sdk/vision/testing/noise_texture.h"

namespace slam::testing {

namespace {

constexpr double kFloorMetres = 4;
// Corners whose floor points fall in one cell of this size measure one map point.
constexpr double kSamePointMetres = 0.01;

}  // namespace

// Dark beyond the square, so that no two places of the floor look alike.
FloorScene::FloorScene(std::uint32_t seed)
    : floor_(vision::testing::floor_plane(seed, kFloorMetres, 0)) {
  // Shapes of flat grey make every rectangle corner look alike; a fine mottle over them, as
  // on printed or grained surfaces, gives each corner its own neighbourhood.
  const int size = floor_.texture_size;
  vision::Image<unsigned char> mottle(size, size);
  vision::testing::fill_noise_texture(mottle, 5, seed + 1);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      unsigned char& t = floor_.texture[static_cast<std::size_t>(y) * size + x];
      t = static_cast<unsigned char>((3 * t + mottle(x, y) + 2) / 4);
    }
  }
}

std::shared_ptr<SIFT::Pyramid> FloorScene::render(const TooN::SE3<double>& pose_world_to_camera,
                                                  const vision::CameraModel& camera) const {
  return vision::testing::render_plane_pyramid(floor_, camera, pose_world_to_camera, false);
}

int FloorScene::add_keyframe(Map& map, const TooN::SE3<double>& pose_world_to_camera,
                             const vision::CameraModel& camera, int corner_count) const {
  const std::shared_ptr<SIFT::Pyramid> pyramid = render(pose_world_to_camera, camera);
  const TooN::Vector<3> gravity_camera =
      pose_world_to_camera.get_rotation() * TooN::makeVector(0.0, -9.81, 0.0);
  const int id =
      map.add_keyframe(KeyFrame(pose_world_to_camera, camera, pyramid, false, gravity_camera, 0.0));
  std::vector<SIFT::DetectedCorner> corners;
  pyramid->best_corners(corners, static_cast<unsigned>(corner_count),
                        SIFT::Pyramid::default_thresholds(), true);
  const TooN::SE3<double> camera_to_world = pose_world_to_camera.inverse();
  const TooN::Vector<3> origin = camera_to_world.get_translation();
  // A corner on the floor where a live point already lies measures that point, as the mapper
  // would after matching, so a place seen from many key frames is one point.
  const auto cell_of = [](const TooN::Vector<3>& p) {
    return std::make_pair(std::lround(p[0] / kSamePointMetres),
                          std::lround(p[2] / kSamePointMetres));
  };
  std::map<std::pair<long, long>, int> point_at;
  for (const MapPoint& p : map.points) {
    if (map.point_by_id(p.id) == &p) point_at[cell_of(p.position)] = p.id;
  }
  for (const SIFT::DetectedCorner& c : corners) {
    const double scale = std::ldexp(1.0, c.level);
    const TooN::Vector<2> pixel =
        TooN::makeVector(c.x * scale + (scale - 1) / 2, c.y * scale + (scale - 1) / 2);
    const TooN::Vector<3> ray = camera_to_world.get_rotation() * camera.unproject(pixel);
    const double t = -origin[1] / ray[1];
    if (!(t > 0)) continue;
    const TooN::Vector<3> floor_point = origin + t * ray;
    const auto cell = cell_of(floor_point);
    auto known = point_at.find(cell);
    const int point =
        known != point_at.end() ? known->second : map.add_point(MapPoint(floor_point));
    point_at[cell] = point;
    map.keyframe_by_id(id).add_measurement(Measurement(c, static_cast<std::uint16_t>(point)));
  }
  return id;
}

}  // namespace slam::testing
