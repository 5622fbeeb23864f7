#include "sdk/mapping/testing/planar_scene.h"

#include <cmath>
#include <map>
#include <utility>

#include "sdk/vision/testing/noise_texture.h"
#include "sdk/vision/testing/textured_image.h"

namespace slam::testing {

namespace {

constexpr double kFloorMetres = 4;
// Corners whose floor points fall in one cell of this size measure one map point.
constexpr double kSamePointMetres = 0.01;

}  // namespace

PlanarScene::PlanarScene(std::uint32_t seed)
    : texture_(vision::testing::render_textured_image(1024, 1024, seed)) {
  // Shapes of flat grey make every rectangle corner look alike; a fine mottle over them, as
  // on printed or grained surfaces, gives each corner its own neighbourhood.
  vision::Image<unsigned char> mottle(size_, size_);
  vision::testing::fill_noise_texture(mottle, 5, seed + 1);
  for (int y = 0; y < size_; ++y) {
    for (int x = 0; x < size_; ++x) {
      unsigned char& t = texture_[static_cast<std::size_t>(y) * size_ + x];
      t = static_cast<unsigned char>((3 * t + mottle(x, y) + 2) / 4);
    }
  }
}

std::shared_ptr<SIFT::Pyramid> PlanarScene::render(const TooN::SE3<double>& pose_world_to_camera,
                                                   const vision::CameraModel& camera) const {
  const int width = static_cast<int>(camera.width), height = static_cast<int>(camera.height);
  vision::Image<unsigned char> image(width, height);
  const TooN::SE3<double> camera_to_world = pose_world_to_camera.inverse();
  const TooN::Matrix<3> r = camera_to_world.get_rotation().get_matrix();
  const TooN::Vector<3> origin = camera_to_world.get_translation();
  const double texels_per_metre = size_ / kFloorMetres;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const TooN::Vector<3> ray = r * camera.unproject(TooN::makeVector(x, y));
      const double t = -origin[1] / ray[1];
      if (!(t > 0)) continue;
      const double u = (origin[0] + t * ray[0] + kFloorMetres / 2) * texels_per_metre;
      const double v = (origin[2] + t * ray[2] + kFloorMetres / 2) * texels_per_metre;
      // Dark beyond the square, so that no two places of the floor look alike.
      if (!(u >= 0 && v >= 0 && u < size_ - 1 && v < size_ - 1)) continue;
      const double fu = std::floor(u), fv = std::floor(v);
      const auto texel = [&](double a, double b) {
        return static_cast<double>(
            texture_[static_cast<std::size_t>(b) * size_ + static_cast<std::size_t>(a)]);
      };
      const double du = u - fu, dv = v - fv;
      const double value = (1 - dv) * ((1 - du) * texel(fu, fv) + du * texel(fu + 1, fv)) +
                           dv * ((1 - du) * texel(fu, fv + 1) + du * texel(fu + 1, fv + 1));
      image(x, y) = static_cast<unsigned char>(std::lround(value));
    }
  }
  auto pyramid = std::make_shared<SIFT::Pyramid>();
  pyramid->allocate_levels(width, height);
  pyramid->set_image(image);
  return pyramid;
}

int PlanarScene::add_keyframe(Map& map, const TooN::SE3<double>& pose_world_to_camera,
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
