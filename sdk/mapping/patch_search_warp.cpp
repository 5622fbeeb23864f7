#include "sdk/mapping/patch_search_warp.h"

#include <cmath>
#include <limits>

namespace slam {

TooN::Vector<2> level_zero_position(double x, double y, int level) {
  const double scale = std::ldexp(1.0, level);
  const double offset = (scale - 1) / 2;
  return TooN::makeVector(x * scale + offset, y * scale + offset);
}

TooN::Vector<2> level_position(const TooN::Vector<2>& level_zero, int level) {
  const double scale = std::ldexp(1.0, level);
  const double offset = (scale - 1) / 2;
  return TooN::makeVector((level_zero[0] - offset) / scale, (level_zero[1] - offset) / scale);
}

PatchSearchWarp patch_search_warp(const TooN::SE3<double>& pose_world_to_camera,
                                  const TooN::Vector<2>& predicted, const Measurement& source,
                                  const vision::CameraModel& camera) {
  PatchSearchWarp warp;
  TooN::Vector<3> right = pose_world_to_camera * TooN::Vector<3>(source.warp_right);
  TooN::Vector<3> down = pose_world_to_camera * TooN::Vector<3>(source.warp_down);
  if (!(right[2] > 0) || !(down[2] > 0)) {
    warp.area_ratio = std::numeric_limits<double>::quiet_NaN();
    return warp;
  }
  const TooN::Vector<2> r = camera.project(right) - predicted;
  const TooN::Vector<2> d = camera.project(down) - predicted;
  double m[4] = {r[0], d[0], r[1], d[1]};
  const int level = source.level();
  double a = std::ldexp(1.0, 2 * level) * (m[0] * m[3] - m[1] * m[2]);
  int search = 0;
  while (a > 1.5 && search < 4) {
    a *= 0.25;
    ++search;
  }
  int from = level;
  while (a > 2.83 && from > 0) {
    --from;
    a *= 0.25;
  }
  while (a < 0.37 && from < 4) {
    ++from;
    a *= 4;
  }
  const double scale = std::ldexp(1.0, from - search);
  for (int i = 0; i < 4; ++i) warp.matrix[i] = m[i] * scale;
  warp.area_ratio = a;
  warp.search_level = search;
  warp.source_level = from;
  const TooN::Vector<2> centre =
      level_position(level_zero_position(source.x, source.y, level), from);
  warp.source_x = centre[0];
  warp.source_y = centre[1];
  return warp;
}

}  // namespace slam
