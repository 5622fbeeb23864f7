/*
 * Builds small synthetic maps: a fixed pinhole camera, look-at poses, key frames without images
 * that carry world gravity in camera coordinates, and measurements placed exactly at each point's
 * projection on a pyramid level. build_ring_map chains these with a seeded generator, so the same
 * seed gives the same map.
 */
#include "sdk/mapping/testing/map_builder.h"

#include <TooN/so3.h>

#include <cmath>
#include <random>

namespace slam::testing {

vision::CameraModel test_camera() {
  return vision::CameraModel::from_intrinsics(640, 480, 500, 500, 319.5, 239.5, 0);
}

TooN::SE3<double> look_at(const TooN::Vector<3>& centre_world,
                          const TooN::Vector<3>& target_world) {
  const TooN::Vector<3> z = TooN::unit(target_world - centre_world);
  TooN::Vector<3> down = TooN::makeVector(0.0, -1.0, 0.0);
  // Looking nearly along world y makes down × z degenerate, so world z serves as the reference
  // instead.
  if (std::abs(z * down) > 0.99) down = TooN::makeVector(0.0, 0.0, 1.0);
  // The rows of r are the camera axes in world coordinates, which makes r the world-to-camera
  // rotation. y = z × x is the image-down direction closest to world -y.
  const TooN::Vector<3> x = TooN::unit(down ^ z);
  const TooN::Vector<3> y = z ^ x;
  TooN::Matrix<3> r;
  r[0] = x;
  r[1] = y;
  r[2] = z;
  const TooN::SO3<double> rotation(r);
  // A translation of -R c sends the camera centre to the camera origin.
  return TooN::SE3<double>(rotation, -(rotation * centre_world));
}

KeyFrame make_keyframe(const TooN::SE3<double>& pose_world_to_camera,
                       std::shared_ptr<SIFT::Pyramid> pyramid) {
  const TooN::Vector<3> gravity_camera =
      pose_world_to_camera.get_rotation() * TooN::makeVector(0.0, -9.81, 0.0);
  return KeyFrame(pose_world_to_camera, test_camera(), std::move(pyramid), false, gravity_camera,
                  0.0);
}

int measure(Map& map, int keyframe_id, int point_id, int level) {
  KeyFrame& k = map.keyframe_by_id(keyframe_id);
  const MapPoint* p = map.point_by_id(point_id);
  SIFT::DetectedCorner corner;
  corner.level = level;
  const TooN::Vector<3> c = p != nullptr ? k.pose * p->position : TooN::Zeros;
  // Points behind the camera, or not live, keep the corner's default position.
  if (c[2] > 0) {
    const TooN::Vector<2> pixel = k.camera.project(c);
    const double scale = std::ldexp(1.0, level);
    // This inverts level-0 pixel = x · scale + (scale - 1) / 2. At level 1, pixel 100.5 gives
    // (100.5 - 0.5) / 2 = 50.
    corner.x = static_cast<float>((pixel[0] - (scale - 1) / 2) / scale);
    corner.y = static_cast<float>((pixel[1] - (scale - 1) / 2) / scale);
  }
  return k.add_measurement(Measurement(corner, static_cast<std::uint16_t>(point_id)));
}

void build_ring_map(Map& map, int keyframe_count, int point_count, int views_per_point,
                    std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-0.5, 0.5);
  std::vector<int> keyframe_ids;
  for (int i = 0; i < keyframe_count; ++i) {
    const double angle = 2 * M_PI * i / keyframe_count;
    const TooN::Vector<3> centre = TooN::makeVector(3 * std::cos(angle), 0.5, 3 * std::sin(angle));
    keyframe_ids.push_back(map.add_keyframe(make_keyframe(look_at(centre, TooN::Zeros))));
  }
  for (int i = 0; i < point_count; ++i) {
    const int id =
        map.add_point(MapPoint(TooN::makeVector(unit(random), unit(random), unit(random))));
    // The guard avoids a modulo by zero when there are no key frames.
    const int first = keyframe_count > 0 ? static_cast<int>(random() % keyframe_count) : 0;
    for (int v = 0; v < views_per_point && v < keyframe_count; ++v) {
      // Successive views cycle through levels 0, 1 and 2.
      measure(map, keyframe_ids[(first + v) % keyframe_count], id, v % 3);
    }
  }
}

}  // namespace slam::testing
