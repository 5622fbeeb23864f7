/*
 * Converts positions between pyramid levels and level 0 using pixel centres. It also turns a
 * measurement's world warp points, seen from a pose, into the 2×2 warp used to search for its
 * patch. For example, level 2 with x = 3 maps to 3·4 + 1.5 = 13.5, and 13.5 maps back to 3.
 */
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

PatchSearchWarp patch_search_warp(const TooN::SE3<double>& pose, double u, double v,
                                  const Measurement& m, const vision::CameraModel& camera) {
  PatchSearchWarp out;
  const TooN::Vector<3> right =
      pose * TooN::makeVector<double>(m.warp_right[0], m.warp_right[1], m.warp_right[2]);
  const TooN::Vector<3> down =
      pose * TooN::makeVector<double>(m.warp_down[0], m.warp_down[1], m.warp_down[2]);
  // If either warp point is behind the camera, or its depth is NaN, the function returns before
  // filling any field except a NaN determinant.
  if (!(right[2] > 0) || !(down[2] > 0)) {
    out.determinant = std::numeric_limits<double>::quiet_NaN();
    return out;
  }
  const TooN::Vector<2> pr = camera.project(right), pd = camera.project(down);
  double a[4] = {pr[0] - u, pd[0] - u, pr[1] - v, pd[1] - v};

  const int source = m.level();
  // The determinant is the area of one source-level pixel in the search image, since a source
  // pixel spans 2^source level-0 pixels each way. Each extra search level divides it by 4. For
  // example, source 0 with an area of 8 gives d = 2 and det = 0.5.
  double det = std::ldexp(a[0] * a[3] - a[1] * a[2], 2 * source);
  int d = 0;
  while (det > 1.5 && d < 4) {
    det *= 0.25;
    ++d;
  }
  int i = source;
  while (det > 2.83 && i > 0) {
    det *= 0.25;
    --i;
  }
  while (det < 0.37 && i < 4) {
    det *= 4;
    ++i;
  }
  const double scale = std::ldexp(1.0, i - d);
  for (int k = 0; k < 4; ++k) out.warp[k] = a[k] * scale;
  const double to_source = std::ldexp(1.0, source - i);
  // Rescales to level i using pixel centres. For example, source 1 with x = 10 at i = 0 gives 10.5
  // · 2 − 0.5 = 20.5.
  out.source_x = (m.x + 0.5) * to_source - 0.5;
  out.source_y = (m.y + 0.5) * to_source - 0.5;
  out.determinant = det;
  out.search_level = d;
  out.source_level = i;
  return out;
}

}  // namespace slam
