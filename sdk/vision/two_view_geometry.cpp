#include "sdk/vision/two_view_geometry.h"

#include <TooN/SVD.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vision {

void triangulate_point(TooN::Vector<3>& out, const TooN::Vector<3>& ray1,
                       const TooN::Vector<3>& ray2, const TooN::SE3<double>& second_from_first) {
  const TooN::Vector<2> p1 = TooN::makeVector(ray1[0] / ray1[2], ray1[1] / ray1[2]);
  const TooN::Vector<2> p2 = TooN::makeVector(ray2[0] / ray2[2], ray2[1] / ray2[2]);
  triangulate_dlt(out, p1, p2, second_from_first);
}

void triangulate_dlt(TooN::Vector<3>& out, const TooN::Vector<2>& p1, const TooN::Vector<2>& p2,
                     const TooN::SE3<double>& second_from_first) {
  const TooN::Matrix<3>& r = second_from_first.get_rotation().get_matrix();
  const TooN::Vector<3>& t = second_from_first.get_translation();
  TooN::Matrix<4> a;
  a[0] = TooN::makeVector(-1.0, 0.0, p1[0], 0.0);
  a[1] = TooN::makeVector(0.0, -1.0, p1[1], 0.0);
  for (int j = 0; j < 3; ++j) {
    a[2][j] = p2[0] * r[2][j] - r[0][j];
    a[3][j] = p2[1] * r[2][j] - r[1][j];
  }
  a[2][3] = p2[0] * t[2] - t[0];
  a[3][3] = p2[1] * t[2] - t[1];
  TooN::SVD<4, 4> svd(a);
  const TooN::Vector<4> x = svd.get_VT()[3];
  out = TooN::makeVector(x[0] / x[3], x[1] / x[3], x[2] / x[3]);
}

bool clip_segment_to_rect(double width, double height, TooN::Vector<2>& a, TooN::Vector<2>& b) {
  const double dx = b[0] - a[0];
  if (dx == 0 && (a[0] < 0 || a[0] > width)) return false;
  const double dy = b[1] - a[1];
  if (dy == 0 && (a[1] < 0 || a[1] > height)) return false;
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a[0], width - a[0], a[1], height - a[1]};
  for (int edge = 0; edge < 4; ++edge) {
    if (p[edge] == 0) continue;
    const double r = q[edge] / p[edge];
    if (p[edge] < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
  }
  const TooN::Vector<2> start = a;
  b = start + t1 * TooN::makeVector(dx, dy);
  a = start + t0 * TooN::makeVector(dx, dy);
  return true;
}

namespace {

// Angle between two directions in a plane. acos of the normalised dot product is NaN when
// rounding pushes the cosine of equal directions past 1, and near 1 it turns an error of one
// unit in the last place into an angle of 1e-8; atan2 of cross and dot is exact there (equal
// directions give 0). A zero direction keeps its undefined (NaN) angle.
double planar_angle(double u1, double v1, double u2, double v2) {
  if ((u1 == 0 && v1 == 0) || (u2 == 0 && v2 == 0)) return std::numeric_limits<double>::quiet_NaN();
  return std::atan2(std::abs(u1 * v2 - v1 * u2), u1 * u2 + v1 * v2);
}

}  // namespace

double view_overlap(const TooN::SE3<double>& pose_a, const TooN::SE3<double>& pose_b, double fov_x,
                    double fov_y) {
  // The viewing axis in world coordinates is R^T (0, 0, 1), the rotation's third row.
  // The angles do not depend on the axes' lengths, so they need no normalising.
  const TooN::Vector<3> axis_a = pose_a.get_rotation().get_matrix()[2];
  const TooN::Vector<3> axis_b = pose_b.get_rotation().get_matrix()[2];
  const double dh = fov_x - planar_angle(axis_a[0], axis_a[2], axis_b[0], axis_b[2]);
  if (dh < 0) return 0;
  const double dv = fov_y - planar_angle(axis_a[1], axis_a[2], axis_b[1], axis_b[2]);
  if (dv < 0) return 0;
  return (std::tan(dh) / std::tan(fov_x)) * (std::tan(dv) / std::tan(fov_y));
}

double view_overlap(const TooN::SE3<double>& pose_a, const TooN::SE3<double>& pose_b,
                    const CameraModel& camera) {
  return view_overlap(pose_a, pose_b, camera.fov_x, camera.fov_y);
}

}  // namespace vision
