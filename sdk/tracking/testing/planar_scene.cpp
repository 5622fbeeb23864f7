/*
 * Renders the two-plane room by casting rays. The constructor builds the wall and the floor from
 * one noise texture, and first_hit picks which valid plane a ray meets first. render casts one ray
 * per pixel and samples that plane's texture. build_map renders a key frame for each pose and
 * casts rays through random pixels to place points on the surfaces. It then measures each point in
 * every key frame that sees it well inside the image. All randomness comes from the seeds passed
 * in.
 */
#include "sdk/tracking/testing/planar_scene.h"

#include <cmath>
#include <random>
#include <utility>

#include "sdk/mapping/testing/map_builder.h"
#include "sdk/vision/testing/noise_texture.h"

namespace slam::testing {

namespace {

std::vector<unsigned char> noise_texture(int size, std::uint32_t seed) {
  std::vector<unsigned char> texture(std::size_t(size) * size);
  vision::testing::fill_noise_texture(vision::ImageSlice<unsigned char>(texture.data(), size, size),
                                      4, seed);
  return texture;
}

// The texture square spans [-extent/2, extent/2] along each axis from the plane's origin.
vision::testing::TexturedPlane room_plane(const TooN::Vector<3>& centre, const TooN::Vector<3>& u,
                                          const TooN::Vector<3>& v, double extent_m, int size,
                                          std::vector<unsigned char> texture) {
  // Texels are spaced extent/size apart, and the first texel's centre sits half a texel in from
  // the corner. Example: with extent 4 and size 1024, the texel is about 0.0039 and the first
  // texel lies about -1.998 along u and v.
  const double texel = extent_m / size;
  const TooN::Vector<3> first_texel = centre + (texel / 2 - extent_m / 2) * (u + v);
  return vision::testing::TexturedPlane(first_texel, u, v, texel, std::move(texture), size);
}

// The first of the two that the ray meets, false when none: t and texture coordinates.
// Inlined into the render loop, as the planes' look-ups are: under sanitizers out-parameters
// of a call live in checked stack memory, which doubled the rendering time.
__attribute__((always_inline)) inline bool first_hit(const vision::testing::PlaneRays& wall,
                                                     const vision::testing::PlaneRays& floor,
                                                     const double o[3], const double d[3],
                                                     double& t, double& u, double& v,
                                                     bool& on_floor) {
  double t_wall = 0, u_wall = 0, v_wall = 0;
  // A wall hit counts only at or above the floor's height; below it, the floor hides the wall.
  const bool on_wall =
      wall.hit(o, d, t_wall, u_wall, v_wall) && o[1] + t_wall * d[1] >= PlanarScene::kFloorY;
  // The floor counts only on the cameras' side of the wall (z <= 0), and only when it is nearer
  // than any valid wall hit.
  on_floor = floor.hit(o, d, t, u, v) && (!on_wall || t < t_wall) && o[2] + t * d[2] <= 0;
  // The floor wins when it is valid, the wall is used next, and a ray that meets neither gives
  // false.
  if (on_floor || !on_wall) return on_floor;
  t = t_wall;
  u = u_wall;
  v = v_wall;
  return true;
}

}  // namespace

// The floor is centred at z = -0.37*extent; with extent 4 that is -1.48, so its square spans z
// from -3.48 to 0.52, and the part behind the wall is cut off at 675. It reads a copy of the
// wall's texture along x and z.
PlanarScene::PlanarScene(std::uint32_t seed, double extent_m, int texture_size)
    : wall_(room_plane(TooN::makeVector(0.0, 0.0, 0.0), TooN::makeVector(1.0, 0.0, 0.0),
                       TooN::makeVector(0.0, 1.0, 0.0), extent_m, texture_size,
                       noise_texture(texture_size, seed))),
      floor_(room_plane(TooN::makeVector(0.0, kFloorY, -0.37 * extent_m),
                        TooN::makeVector(1.0, 0.0, 0.0), TooN::makeVector(0.0, 0.0, 1.0), extent_m,
                        texture_size, wall_.texture)) {}

TooN::SE3<double> PlanarScene::facing_pose(const TooN::Vector<3>& centre_world) {
  // Looks one metre ahead along +z and 0.35 down, a tilt of atan(0.35), about 19 degrees.
  return look_at(centre_world, centre_world + TooN::makeVector(0.0, -0.35, 1.0));
}

bool PlanarScene::intersect(const TooN::Vector<3>& origin, const TooN::Vector<3>& direction,
                            double& t, TooN::Vector<3>& normal) const {
  const double o[3] = {origin[0], origin[1], origin[2]};
  const double d[3] = {direction[0], direction[1], direction[2]};
  double u, v;
  bool floor;
  const bool met = first_hit(vision::testing::PlaneRays(wall_), vision::testing::PlaneRays(floor_),
                             o, d, t, u, v, floor);
  // The normal is +y on the floor and -z on the wall, facing the cameras. A ray that meets nothing
  // still gets the wall's normal, and false is returned.
  normal = floor ? TooN::makeVector(0.0, 1.0, 0.0) : TooN::makeVector(0.0, 0.0, -1.0);
  return met;
}

void PlanarScene::render(const TooN::SE3<double>& pose, const vision::CameraModel& camera,
                         const vision::ImageSlice<unsigned char>& out) const {
  // The pose maps world to camera, so its inverse gives the camera centre and the rotation that
  // turns rays into the world frame.
  const TooN::SE3<double> to_world = pose.inverse();
  const TooN::Matrix<3> rotation = to_world.get_rotation().get_matrix();
  // The rotation is copied into a plain array, so the per-pixel loop multiplies plain doubles.
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = rotation[i][j];
  const TooN::Vector<3> origin = to_world.get_translation();
  const double o[3] = {origin[0], origin[1], origin[2]};
  const vision::testing::PlaneRays wall(wall_), floor_rays(floor_);
  const vision::testing::PlaneTexture wall_texture(wall_), floor_texture(floor_);
  for (int y = 0; y < out.height; ++y) {
    unsigned char* row = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      // A pinhole ray with z = 1. When omega is non-zero, the camera's unproject replaces it.
      double c[3] = {(x - camera.cx) * camera.inv_fx, (y - camera.cy) * camera.inv_fy, 1.0};
      if (camera.omega != 0) {
        const TooN::Vector<3> ray = camera.unproject(TooN::makeVector<double>(x, y));
        c[0] = ray[0];
        c[1] = ray[1];
        c[2] = ray[2];
      }
      // In the pinhole branch the ray has camera z = 1, so t is the depth along the camera's axis.
      const double d[3] = {r[0][0] * c[0] + r[0][1] * c[1] + r[0][2] * c[2],
                           r[1][0] * c[0] + r[1][1] * c[1] + r[1][2] * c[2],
                           r[2][0] * c[0] + r[2][1] * c[1] + r[2][2] * c[2]};
      double t, u, v;
      bool floor;
      if (!first_hit(wall, floor_rays, o, d, t, u, v, floor)) {
        row[x] = 128;
        continue;
      }
      const double value = floor ? floor_texture.sample(u, v) : wall_texture.sample(u, v);
      row[x] = static_cast<unsigned char>(value + 0.5);
    }
  }
}

std::shared_ptr<SIFT::Pyramid> PlanarScene::render_pyramid(
    const TooN::SE3<double>& pose, const vision::CameraModel& camera) const {
  // The image has the camera's size, so it matches the ray grid render walks.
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
    // World gravity (0, -9.81, 0), expressed in each key frame's camera frame.
    const TooN::Vector<3> gravity = pose.get_rotation() * TooN::makeVector(0.0, -9.81, 0.0);
    ids.push_back(map->add_keyframe(
        KeyFrame(pose, camera, render_pyramid(pose, camera), false, gravity, 0.0)));
  }
  // Without key frames no point can be placed.
  if (ids.empty()) return map;
  std::mt19937 random(seed);
  // Random pixels stay 24 pixels inside the image on every side.
  std::uniform_real_distribution<double> px(24, camera.width - 24), py(24, camera.height - 24);
  for (int i = 0; i < point_count; ++i) {
    const TooN::SE3<double>& pose = keyframe_poses[random() % keyframe_poses.size()];
    const TooN::SE3<double> to_world = pose.inverse();
    const TooN::Vector<3> ray =
        to_world.get_rotation() * camera.unproject(TooN::makeVector(px(random), py(random)));
    const TooN::Vector<3> origin = to_world.get_translation();
    double t;
    TooN::Vector<3> normal;
    // Rays that miss both planes place no point, so the map can hold fewer than point_count
    // points. i still advances, so levels keep following i.
    if (!intersect(origin, ray, t, normal)) continue;
    const int id = map->add_point(MapPoint(origin + t * ray, normal));
    // Levels cycle 0, 1, 2, 3 by the point's draw index.
    const int level = i % 4;
    for (int k : ids) {
      const KeyFrame& kf = map->keyframe_by_id(k);
      const TooN::Vector<3> c = kf.pose * map->point_by_id(id)->position;
      // Points behind or on a key frame's camera plane are not measured there.
      if (!(c[2] > 0)) continue;
      const TooN::Vector<2> p = camera.project(c);
      // Projections within 12 pixels of the image border are not measured.
      if (p[0] < 12 || p[1] < 12 || p[0] > camera.width - 12 || p[1] > camera.height - 12) continue;
      measure(*map, k, id, level);
    }
  }
  // The patch warps are updated once per key frame, after all of its measurements have been added.
  for (KeyFrame& kf : map->keyframes) kf.update_patch_warps();
  return map;
}

}  // namespace slam::testing
