// Refinement of one world-to-camera pose from observed map points: damped Gauss-Newton steps
// with Tukey weights, a fixed cut-off (refine_pose) or one estimated from the residuals'
// median (robust_pose_update, optionally pulled towards a measured gravity direction).
// Updates are 6-vectors, translation first, applied on the left: pose <- exp(delta) pose.
// Measurements are on the normalised image plane. Caller's thread, no state.
#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <limits>
#include <optional>
#include <vector>

namespace vision {

struct PoseMeasurement {
  double x = 0, y = 0;                    // observed position on the normalised image plane
  double residual_scale = 1;              // turns normalised errors into the unit of the cut-off
  double weight = 1;                      // factor on the Tukey weight
  // The observed point in the world frame; not finite when the point is missing.
  TooN::Vector<3> point_world = TooN::Ones * std::numeric_limits<double>::quiet_NaN();
};

struct RobustErrors {
  std::vector<double> squared_errors;  // one squared weighted residual norm per measurement
  double cutoff = 0;                   // squared Tukey cut-off, 4 sigma^2
};

// A direction g measured in the camera frame that should be -h in the world frame: the prior
// holds when R^T g / |R^T g| = -h.
struct GravityPrior {
  TooN::Vector<3> camera_direction = TooN::Zeros;  // g
  TooN::Vector<3> world_direction = TooN::Zeros;   // h
};

using PoseJacobian = TooN::Matrix<2, 6>;

// Tukey's biweight (1 - r2 / c2)^2 inside the cut-off, 0 outside and at it. A zero residual
// under a zero cut-off sits exactly on the model and weighs 1; an infinite one weighs 0.
double tukey_weight(double r2, double c2);

// Sets and returns errors.cutoff: 4 sigma^2 with sigma^2 = median / 0.45495025 clamped to
// [sigma2_min, sigma2_max]; the median is the element n/2 of the sorted squared errors (a NaN
// counts as +infinity). 0 without errors.
double robust_scale(RobustErrors& errors, double sigma2_min, double sigma2_max);

// Solves A delta = b for a symmetric A given by its upper triangle. A NaN vector when A is
// singular.
TooN::Vector<6> solve_pose_normal_equations(TooN::Matrix<6> a, const TooN::Vector<6>& b);

// One damped, Tukey-weighted step with the squared cut-off cutoff.
TooN::Vector<6> refine_pose_step(const std::vector<PoseMeasurement>& measurements,
                                 const TooN::SE3<double>& pose, double lambda, double cutoff);

// Up to 40 steps until the translational step is within 1e-10 and the rotational within
// (1e-8 x the largest incoming translation component)^2; a non-finite step ends it with the
// last good pose.
void refine_pose(const std::vector<PoseMeasurement>& measurements, TooN::SE3<double>& pose,
                 double lambda, double cutoff);

// One step with the cut-off from robust_scale. Fills residuals (one per measurement), the
// Jacobian of every measurement (jacobians grows to hold them) and errors; updates pose
// unless the step is not finite. Returns the Tukey-weighted mean squared error (NaN when no
// measurement has weight). A point at or behind the camera gets an infinite residual, a zero
// Jacobian and no weight.
double robust_pose_update(const std::vector<PoseMeasurement>& measurements, double lambda,
                          double sigma2_min, double sigma2_max,
                          const std::optional<GravityPrior>& prior, TooN::SE3<double>& pose,
                          std::vector<TooN::Vector<2>>& residuals,
                          std::vector<PoseJacobian>& jacobians, RobustErrors& errors);

}  // namespace vision
