// Closed-form absolute pose of a calibrated camera from 2-D/3-D correspondences: the
// quartic root finder, three-point pose (P3P), two-point pose with a known vertical, and the
// rigid alignment of two point sets. Poses map world points into the camera frame
// (X_cam = R X_world + t, camera looking along +z). Pure functions, no state, never throw.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <vector>

namespace vision {

using PoseList = std::vector<TooN::SE3<double>>;

// Real roots of x^4 + a x^3 + b x^2 + c x + d = 0 (Ferrari); returns how many were written
// to roots: 0, 2 or 4, a double root written twice.
int solve_quartic(double a, double b, double c, double d, double roots[4]);

// Appends 0 to 4 poses that put the world points on the bearings (any positive length);
// returns how many it appended. Poses already in the list stay.
int solve_p3p(const TooN::Vector<3>& p1, const TooN::Vector<3>& p2, const TooN::Vector<3>& p3,
              const TooN::Vector<3>& f1, const TooN::Vector<3>& f2, const TooN::Vector<3>& f3,
              PoseList& poses);

// The rigid motion taking world triangle P onto camera-frame triangle Q. A degenerate
// triangle gives a pose with a non-finite translation.
TooN::SE3<double> pose_from_point_triplets(const TooN::Vector<3>& p1, const TooN::Vector<3>& p2,
                                           const TooN::Vector<3>& p3, const TooN::Vector<3>& q1,
                                           const TooN::Vector<3>& q2, const TooN::Vector<3>& q3);

// Rotation Ry about y and translation t with both world points, mapped by
// Rc Ry X + t, seen at the normalised image points. Clears the list, then appends nothing or
// exactly two partial poses (Ry, t); the caller composes (Rc Ry, t). Points on one image row
// (y1 == y2) give nothing.
void solve_two_point_pose_known_vertical(double x1, double y1, double x2, double y2,
                                         const TooN::Vector<3>& world1,
                                         const TooN::Vector<3>& world2, const TooN::Matrix<3>& rc,
                                         PoseList& poses);

// Least-squares rigid motion (no scale) taking the world set onto the camera set; both sets
// hold the same number of points. A non-finite input gives a non-finite translation.
TooN::SE3<double> align_point_sets(const std::vector<TooN::Vector<3>>& world_points,
                                   const std::vector<TooN::Vector<3>>& camera_points);

// Gram-Schmidt on the rows of m. False, leaving out unchanged, when m is not finite or the
// result would be a reflection (a rotation cannot be formed).
bool orthonormalise_rotation(const TooN::Matrix<3>& m, TooN::SO3<double>& out);

// True when every rotation and translation entry is finite.
bool is_finite_pose(const TooN::SE3<double>& pose);

}  // namespace vision
