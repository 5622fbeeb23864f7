// Intrinsics of one camera image: pinhole plus a one-parameter arctangent radial
// distortion. A plain value type; this header holds the fields and the pixel-intrinsics
// constructor only, and grows with the camera-model work.
#pragma once

#include <cmath>

namespace vision {

struct CameraModel {
  double width = 0, height = 0;
  double cx = 0, cy = 0;
  double fx = 1, fy = 1;
  double inv_fx = 1, inv_fy = 1;
  double omega = 0;
  double inv_omega = 0;
  double two_tan_half_omega = 0;
  double inv_two_tan_half_omega = 1;
  double fov_x = 0, fov_y = 0;

  static CameraModel from_intrinsics(int width, int height, double fx, double fy, double cx,
                                     double cy, double omega) {
    CameraModel m;
    m.width = width;
    m.height = height;
    m.fx = fx;
    m.fy = fy;
    m.cx = cx;
    m.cy = cy;
    m.inv_fx = 1 / fx;
    m.inv_fy = 1 / fy;
    m.omega = omega;
    if (omega != 0) {
      m.inv_omega = 1 / omega;
      m.two_tan_half_omega = 2 * std::tan(omega / 2);
      m.inv_two_tan_half_omega = 1 / m.two_tan_half_omega;
    }
    m.fov_x = 2 * std::atan((m.width - cx) * m.inv_fx);
    m.fov_y = 2 * std::atan((m.height - cy) * m.inv_fy);
    return m;
  }
};

}  // namespace vision
