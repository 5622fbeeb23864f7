// EPnP: the pose of a calibrated camera from n >= 4 world points and their pixels, through
// four control points, refined by Gauss-Newton on the control-point distances. Poses map
// world points into the camera frame. Pure functions, no state, never throw.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <vector>

namespace vision {

class CameraModel;

// Writes the best pose of the three EPnP estimates to pose and returns its mean squared
// reprojection error in pixels squared, through the full camera model. When no estimate has
// a finite error the pose is left as passed in and +infinity is returned.
double solve_epnp(const std::vector<TooN::Vector<3>>& world_points,
                  const std::vector<TooN::Vector<2>>& image_points, const CameraModel& camera,
                  TooN::SE3<double>& pose);

// Householder least-squares solve of the 6x4 system a x = b. Returns true when a column was
// all zero; x then holds non-finite values.
bool epnp_qr_solve(const TooN::Matrix<6, 4>& a, const TooN::Vector<6>& b, TooN::Vector<4>& x);

}  // namespace vision
