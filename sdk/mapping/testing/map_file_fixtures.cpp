/*
 * Builds maps whose key frames have textured pyramids, for saving and loading tests. Cameras on a
 * quarter arc look at seeded points in the unit cube, and each point is measured in consecutive
 * key frames through measure. saved_imaged_map serialises such a map, so equal shapes give equal
 * bytes.
 */
#include "sdk/mapping/testing/map_file_fixtures.h"

#include <TooN/so3.h>

#include <cmath>
#include <random>

#include "sdk/mapping/map_file.h"
#include "sdk/mapping/testing/map_builder.h"
#include "sdk/vision/pyramid.h"
#include "sdk/vision/testing/noise_texture.h"

namespace slam::testing {

std::shared_ptr<Map> build_imaged_map(const ImagedMapShape& shape) {
  auto map = std::make_shared<Map>();
  const vision::CameraModel camera = vision::CameraModel::from_intrinsics(
      shape.width, shape.height, 0.8 * shape.width, 0.8 * shape.width, (shape.width - 1) / 2.0,
      (shape.height - 1) / 2.0, 0);
  std::vector<int> keyframe_ids;
  for (int i = 0; i < shape.keyframes; ++i) {
    // The key frames span a quarter turn. Three key frames sit at 0, π/6 and π/3.
    const double angle = 2 * M_PI * i / std::max(shape.keyframes, 1) * 0.25;
    const TooN::Vector<3> centre = TooN::makeVector(3 * std::sin(angle), 0.5, -3 * std::cos(angle));
    const TooN::SE3<double> pose = look_at(centre, TooN::Zeros);
    // Texture everywhere, as at the corners where real measurements sit.
    vision::Image<unsigned char> image(shape.width, shape.height);
    // Seeding with seed + i gives each key frame its own texture.
    vision::testing::fill_noise_texture(image, 8, shape.seed + i);
    auto pyramid = std::make_shared<SIFT::Pyramid>();
    pyramid->set_image(image);
    const TooN::Vector<3> gravity = pose.get_rotation() * TooN::makeVector(0.0, -9.81, 0.0);
    KeyFrame keyframe(pose, camera, pyramid, i == 0, gravity, 0.0);
    keyframe.is_virtual = i == shape.virtual_keyframe;
    keyframe_ids.push_back(map->add_keyframe(keyframe));
  }
  std::mt19937 random(shape.seed);
  std::uniform_real_distribution<double> unit(-0.5, 0.5);
  for (int i = 0; i < shape.points; ++i) {
    MapPoint point(TooN::makeVector(unit(random), unit(random), unit(random)));
    if (shape.normals && i % 2 == 0) point.normal = TooN::unit(TooN::makeVector(0.2, 1.0, -0.1));
    // Ids run first_point_id + i · point_id_step. First id 5 with step 3 gives 5, 8, 11.
    const int id = map->add_point(point, shape.first_point_id + i * shape.point_id_step);
    // Without key frames the loop skips the modulo by zero, and it also skips the random draw.
    if (shape.keyframes == 0) continue;
    const int first = static_cast<int>(random() % shape.keyframes);
    for (int v = 0; v < shape.views_per_point && v < shape.keyframes; ++v) {
      measure(*map, keyframe_ids[(first + v) % shape.keyframes], id, v % 3);
    }
  }
  // Warps are computed only after every measurement is in place.
  for (KeyFrame& k : map->keyframes) k.update_patch_warps();
  map->saved_main_plane_pose = TooN::SE3<double>(
      TooN::SO3<double>(TooN::makeVector(0.1, -0.2, 0.3)), TooN::makeVector(0.5, -1.0, 2.0));
  return map;
}

std::vector<std::uint8_t> saved_imaged_map(const ImagedMapShape& shape) {
  std::vector<std::uint8_t> bytes;
  save_map_to_thrift(build_imaged_map(shape), "map", bytes);
  return bytes;
}

}  // namespace slam::testing
