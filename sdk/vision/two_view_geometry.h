// Small two-view routines shared by mapping, initialisation and corner search: point
// triangulation by the direct linear transform, segment clipping to a rectangle, and how much
// two cameras' views overlap. Stateless; poses map a point X to R X + t.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include "sdk/core/camera_model.h"

namespace vision {

// The point seen along homogeneous rays ray1 (first camera) and ray2 (second camera), in the
// first camera's coordinates; the rays' z must not be 0.
void triangulate_point(TooN::Vector<3>& out, const TooN::Vector<3>& ray1,
                       const TooN::Vector<3>& ray2, const TooN::SE3<double>& second_from_first);

// The same from normalised image points (x/z, y/z). A point at infinity gives infinite or
// NaN components; callers reject points by depth.
void triangulate_dlt(TooN::Vector<3>& out, const TooN::Vector<2>& p1, const TooN::Vector<2>& p2,
                     const TooN::SE3<double>& second_from_first);

// Clips segment a-b to [0, width] x [0, height] in place. False, with a and b unchanged, when
// no part of the segment lies inside.
bool clip_segment_to_rect(double width, double height, TooN::Vector<2>& a, TooN::Vector<2>& b);

// Overlap of two cameras' views from their viewing directions only: 1 for the same direction,
// 0 once the directions differ by a full field-of-view angle (radians) horizontally or
// vertically; in [0, 1] when both angles are below 90 degrees.
double view_overlap(const TooN::SE3<double>& pose_a, const TooN::SE3<double>& pose_b, double fov_x,
                    double fov_y);
// The same with the camera's field-of-view angles fov_x and fov_y.
double view_overlap(const TooN::SE3<double>& pose_a, const TooN::SE3<double>& pose_b,
                    const CameraModel& camera);

}  // namespace vision
