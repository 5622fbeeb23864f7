#include "sdk/tracking/testing/planar_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "sdk/mapping/testing/map_builder.h"
#include "sdk/vision/testing/noise_texture.h"

namespace slam::testing {

PlanarScene::PlanarScene(std::uint32_t seed, double extent_m, int texture_size)
    : extent_m_(extent_m), size_(texture_size), texture_(std::size_t(texture_size) * texture_size) {
  vision::testing::fill_noise_texture(
      vision::ImageSlice<unsigned char>(texture_.data(), size_, size_), 4, seed);
}

TooN::SE3<double> PlanarScene::facing_pose(const TooN::Vector<3>& centre_world) {
  return look_at(centre_world, centre_world + TooN::makeVector(0.0, -0.35, 1.0));
}

namespace {

// The first surface along o + t d in plain doubles (TooN's checked element access dominates
// rendering under sanitizers): the ray parameter, or infinity; `floor` tells which surface.
double first_hit(const double o[3], const double d[3], bool& floor) {
  double t = std::numeric_limits<double>::infinity();
  floor = false;
  const double t_wall = -o[2] / d[2];
  if (t_wall > 0 && std::isfinite(t_wall) && o[1] + t_wall * d[1] >= PlanarScene::kFloorY)
    t = t_wall;
  const double t_floor = (PlanarScene::kFloorY - o[1]) / d[1];
  if (t_floor > 0 && std::isfinite(t_floor) && t_floor < t && o[2] + t_floor * d[2] <= 0) {
    t = t_floor;
    floor = true;
  }
  return t;
}

}  // namespace

bool PlanarScene::intersect(const TooN::Vector<3>& origin, const TooN::Vector<3>& direction,
                            double& t, TooN::Vector<3>& normal) const {
  const double o[3] = {origin[0], origin[1], origin[2]};
  const double d[3] = {direction[0], direction[1], direction[2]};
  bool floor;
  t = first_hit(o, d, floor);
  normal = floor ? TooN::makeVector(0.0, 1.0, 0.0) : TooN::makeVector(0.0, 0.0, -1.0);
  return std::isfinite(t);
}

void PlanarScene::render(const TooN::SE3<double>& pose, const vision::CameraModel& camera,
                         const vision::ImageSlice<unsigned char>& out) const {
  const TooN::SE3<double> to_world = pose.inverse();
  const TooN::Matrix<3> rotation = to_world.get_rotation().get_matrix();
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = rotation[i][j];
  const TooN::Vector<3> origin = to_world.get_translation();
  const double o[3] = {origin[0], origin[1], origin[2]};
  const double texels_per_metre = size_ / extent_m_;
  const unsigned char* texture = texture_.data();
  const auto at = [&](int a, int b) { return double(texture[std::size_t(b) * size_ + a]); };
  for (int y = 0; y < out.height; ++y) {
    unsigned char* row = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      double c[3] = {(x - camera.cx) * camera.inv_fx, (y - camera.cy) * camera.inv_fy, 1.0};
      if (camera.omega != 0) {
        const TooN::Vector<3> u = camera.unproject(TooN::makeVector<double>(x, y));
        c[0] = u[0];
        c[1] = u[1];
        c[2] = u[2];
      }
      const double d[3] = {r[0][0] * c[0] + r[0][1] * c[1] + r[0][2] * c[2],
                           r[1][0] * c[0] + r[1][1] * c[1] + r[1][2] * c[2],
                           r[2][0] * c[0] + r[2][1] * c[1] + r[2][2] * c[2]};
      bool floor;
      const double t = first_hit(o, d, floor);
      if (!std::isfinite(t)) {
        row[x] = 128;
        continue;
      }
      // Texture coordinates with texel centres at integers, wrapped into the texture; the
      // floor reads the texture with an offset so that it does not mirror the wall.
      const double hx = o[0] + t * d[0];
      const double hv = floor ? o[2] + t * d[2] + 0.37 * extent_m_ : o[1] + t * d[1];
      double u = (hx + extent_m_ / 2) * texels_per_metre - 0.5;
      double v = (hv + extent_m_ / 2) * texels_per_metre - 0.5;
      u -= std::floor(u / size_) * size_;
      v -= std::floor(v / size_) * size_;
      const int iu = std::min(int(u), size_ - 1), iv = std::min(int(v), size_ - 1);
      const double fu = u - iu, fv = v - iv;
      const int iu1 = (iu + 1) % size_, iv1 = (iv + 1) % size_;
      const double top = at(iu, iv) * (1 - fu) + at(iu1, iv) * fu;
      const double bottom = at(iu, iv1) * (1 - fu) + at(iu1, iv1) * fu;
      row[x] = static_cast<unsigned char>(top * (1 - fv) + bottom * fv + 0.5);
    }
  }
}

std::shared_ptr<SIFT::Pyramid> PlanarScene::render_pyramid(
    const TooN::SE3<double>& pose, const vision::CameraModel& camera) const {
  vision::Image<unsigned char> image(int(camera.width), int(camera.height));
  render(pose, camera, image);
  auto pyramid = std::make_shared<SIFT::Pyramid>();
  pyramid->set_image(image);
  return pyramid;
}

std::shared_ptr<Map> PlanarScene::build_map(const std::vector<TooN::SE3<double>>& keyframe_poses,
                                            const vision::CameraModel& camera, int point_count,
                                            std::uint32_t seed) const {
  auto map = std::make_shared<Map>();
  std::vector<int> ids;
  for (const TooN::SE3<double>& pose : keyframe_poses) {
    const TooN::Vector<3> gravity = pose.get_rotation() * TooN::makeVector(0.0, -9.81, 0.0);
    ids.push_back(map->add_keyframe(
        KeyFrame(pose, camera, render_pyramid(pose, camera), false, gravity, 0.0)));
  }
  if (ids.empty()) return map;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> px(24, camera.width - 24), py(24, camera.height - 24);
  for (int i = 0; i < point_count; ++i) {
    const TooN::SE3<double>& pose = keyframe_poses[random() % keyframe_poses.size()];
    const TooN::SE3<double> to_world = pose.inverse();
    const TooN::Vector<3> ray =
        to_world.get_rotation() * camera.unproject(TooN::makeVector(px(random), py(random)));
    const TooN::Vector<3> origin = to_world.get_translation();
    double t;
    TooN::Vector<3> normal;
    if (!intersect(origin, ray, t, normal)) continue;
    const int id = map->add_point(MapPoint(origin + t * ray, normal));
    const int level = i % 4;
    for (int k : ids) {
      const KeyFrame& kf = map->keyframe_by_id(k);
      const TooN::Vector<3> c = kf.pose * map->point_by_id(id)->position;
      if (!(c[2] > 0)) continue;
      const TooN::Vector<2> p = camera.project(c);
      if (p[0] < 12 || p[1] < 12 || p[0] > camera.width - 12 || p[1] > camera.height - 12) continue;
      measure(*map, k, id, level);
    }
  }
  for (KeyFrame& kf : map->keyframes) kf.update_patch_warps();
  return map;
}

}  // namespace slam::testing
