// Maps with real key-frame images for the map file's tests, fuzz seeds and benchmarks: key
// frames on a ring looking at points in the unit cube, each with a textured pyramid of the
// size asked for and a camera of that size, and measurements where the points project.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/mapping/map.h"

namespace slam::testing {

struct ImagedMapShape {
  int keyframes = 3;
  int points = 12;
  int views_per_point = 2;  // consecutive key frames measuring each point
  int width = 64;
  int height = 48;
  int first_point_id = 0;  // ids then step by point_id_step, leaving gaps when above 1
  int point_id_step = 1;
  bool normals = false;       // every other point gets one
  int virtual_keyframe = -1;  // index of a key frame marked virtual, -1 for none
  std::uint32_t seed = 1;
};

// A map of that shape; the main plane pose is a fixed non-trivial pose.
std::shared_ptr<Map> build_imaged_map(const ImagedMapShape& shape);

// The bytes save_map_to_thrift writes for build_imaged_map(shape) under the name "map".
std::vector<std::uint8_t> saved_imaged_map(const ImagedMapShape& shape);

}  // namespace slam::testing
