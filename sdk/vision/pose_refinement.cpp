/*
 * Builds and solves the 6 x 6 normal equations of pose refinement. measurement_term projects one
 * world point into the camera and gives its scaled residual and 2 x 6 Jacobian. accumulate adds
 * Tukey-weighted terms to the upper triangle, add_gravity_prior optionally adds a rotation-only
 * term, damp scales the diagonal, and solve_pose_normal_equations mirrors the triangle and solves
 * by Cholesky. refine_pose repeats such steps under a fixed cut-off, while robust_pose_update
 * takes one step with the cut-off that robust_scale derives from the residual median.
 */
#include "sdk/vision/pose_refinement.h"

#include <TooN/Cholesky.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vision {

namespace {

const double kInfinity = std::numeric_limits<double>::infinity();
// This is the fixed weight of the gravity term, set against the measurement weights, which are
// Tukey weights times PoseMeasurement::weight.
const double kGravityPriorWeight = 0.0075;

// The residual and Jacobian of one measurement; false for a point that cannot be projected
// (missing, at or behind the camera, or not finite), whose residual is then infinite.
bool measurement_term(const PoseMeasurement& m, const TooN::SE3<double>& pose,
                      TooN::Vector<2>& residual, PoseJacobian& jacobian) {
  const TooN::Vector<3> x = pose * m.point_world;
  // Written as !(z > 0) so that a NaN depth fails as well; the NaN coordinates of a missing point
  // end up here.
  if (!(x[2] > 0) || !std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) {
    residual = TooN::makeVector(kInfinity, kInfinity);
    jacobian = TooN::Zeros;
    return false;
  }
  const double inv_z = 1 / x[2];
  const double xn = x[0] * inv_z, yn = x[1] * inv_z;
  const double s = m.residual_scale;
  // These are the derivatives of the projection under a left update, translation columns first and
  // rotation columns after. For a point at camera (0, 0, 2), row 0 is s (0.5, 0, 0, 0, 1, 0);
  // scaling by s keeps the Jacobian and the residual in the same unit.
  jacobian[0] = s * TooN::makeVector(inv_z, 0, -xn * inv_z, -xn * yn, 1 + xn * xn, -yn);
  jacobian[1] = s * TooN::makeVector(0, inv_z, -yn * inv_z, -(1 + yn * yn), xn * yn, xn);
  // With s = 500, an error of 0.2 on the normalised plane becomes 100.
  residual = s * TooN::makeVector(xn - m.x, yn - m.y);
  return true;
}

// Adds w J^T J to the upper triangle of a and w J^T (-e) to b.
void accumulate(const PoseJacobian& j, const TooN::Vector<2>& e, double w, TooN::Matrix<6>& a,
                TooN::Vector<6>& b) {
  for (int r = 0; r < 6; ++r) {
    // Only c >= r is written; the lower triangle stays zero until solve_pose_normal_equations
    // mirrors it.
    for (int c = r; c < 6; ++c) a[r][c] += w * (j[0][r] * j[0][c] + j[1][r] * j[1][c]);
    // b holds -J^T e, so the solution is the step that moves the residuals towards zero.
    b[r] -= w * (j[0][r] * e[0] + j[1][r] * e[1]);
  }
}

void damp(TooN::Matrix<6>& a, double lambda) {
  // The diagonal is scaled rather than added to: lambda 0 gives plain Gauss-Newton, and a zero
  // diagonal entry stays zero.
  for (int i = 0; i < 6; ++i) a[i][i] *= 1 + lambda;
}

bool is_finite_step(const TooN::Vector<6>& v) {
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The measured direction in world coordinates, R^T g / |R^T g|.
TooN::Vector<3> world_gravity(const TooN::SE3<double>& pose, const TooN::Vector<3>& g) {
  // A rotation's inverse is its transpose, so this is R^T g before normalising.
  return TooN::unit(pose.get_rotation().inverse() * g);
}

// Adds the gravity prior to the normal equations, by finite differences of the measured
// direction over the rotational components of the pose's logarithm.
void add_gravity_prior(const GravityPrior& prior, const TooN::SE3<double>& pose, TooN::Matrix<6>& a,
                       TooN::Vector<6>& b) {
  const TooN::Vector<3> v = world_gravity(pose, prior.camera_direction);
  // rp is zero exactly when the prior holds, v = -h.
  const TooN::Vector<3> rp = v + prior.world_direction;
  const TooN::Vector<6> log = pose.ln();
  // The step below is 0.001 times the largest log component; for example, 0.5 gives 5e-4.
  double largest = 0;
  for (int i = 0; i < 6; ++i) largest = std::max(largest, std::fabs(log[i]));
  // The step scales with the pose, but at (or near) the identity a step of 0 would divide
  // 0 by 0: keep it at least 1e-6.
  const double step = std::max(0.001 * largest, 1e-6);
  TooN::Matrix<3, 6> jp = TooN::Zeros;
  // Only the rotational log components 3 to 5 are moved, so jp's translation columns stay zero and
  // the prior adds nothing to the translation rows of a or b.
  for (int k = 3; k < 6; ++k) {
    TooN::Vector<6> moved = log;
    moved[k] += step;
    const TooN::Vector<3> vk = world_gravity(TooN::SE3<double>::exp(moved), prior.camera_direction);
    jp.T()[k] = (vk - v) / step;
  }
  for (int r = 0; r < 6; ++r) {
    for (int c = r; c < 6; ++c) a[r][c] += kGravityPriorWeight * (jp.T()[r] * jp.T()[c]);
    b[r] -= kGravityPriorWeight * (jp.T()[r] * rp);
  }
}

}  // namespace

double tukey_weight(double r2, double c2) {
  // The negated comparison sends a NaN r2 to 0. An infinite r2 passes it under an infinite c2 and
  // is caught by isfinite, while a finite r2 under an infinite c2 gives u = 1 and weight 1.
  if (!(r2 <= c2) || !std::isfinite(r2)) return 0;
  if (c2 == 0) return 1;  // r2 is 0 too: the limit of (1 - r2 / c2)^2 as c2 shrinks to r2 = 0
  // For r2 = 1 and c2 = 4, u = 0.75 and the weight is 0.5625; r2 = c2 gives 0.
  const double u = 1 - r2 / c2;
  return u * u;
}

double robust_scale(RobustErrors& errors, double sigma2_min, double sigma2_max) {
  if (errors.squared_errors.empty()) {
    errors.cutoff = 0;
    return 0;
  }
  // Sorting a copy keeps squared_errors in measurement order, which callers index by measurement.
  // A NaN becomes infinity so that nth_element gets a consistent order and the NaN counts as the
  // largest.
  std::vector<double> sorted = errors.squared_errors;
  for (double& e : sorted)
    if (std::isnan(e)) e = kInfinity;
  // n/2 is the upper median for even counts: {4, 1, 3, 2} gives element 2 of 1, 2, 3, 4, that is
  // 3.
  const size_t middle = sorted.size() / 2;
  std::nth_element(sorted.begin(), sorted.begin() + middle, sorted.end());
  double sigma2 = sorted[middle] / 0.45495025;
  if (sigma2 < sigma2_min) sigma2 = sigma2_min;
  if (sigma2 > sigma2_max) sigma2 = sigma2_max;
  // 4 sigma^2 is the square of 2 sigma. An infinite median with an infinite sigma2_max leaves an
  // infinite cut-off, while {inf, inf, 1} with a maximum of 7 gives 28.
  errors.cutoff = 4 * sigma2;
  return errors.cutoff;
}

TooN::Vector<6> solve_pose_normal_equations(TooN::Matrix<6> a, const TooN::Vector<6>& b) {
  // a is a copy, so the caller's matrix is untouched and whatever its lower triangle held is
  // ignored.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < r; ++c) a[r][c] = a[c][r];
  const TooN::Cholesky<6> cholesky(a);
  // A rank below 6 yields a NaN vector, which is_finite_step turns into no update.
  if (cholesky.rank() < 6) return TooN::Ones * std::numeric_limits<double>::quiet_NaN();
  return cholesky.backsub(b);
}

TooN::Vector<6> refine_pose_step(const std::vector<PoseMeasurement>& measurements,
                                 const TooN::SE3<double>& pose, double lambda, double cutoff) {
  TooN::Matrix<6> a = TooN::Zeros;
  TooN::Vector<6> b = TooN::Zeros;
  TooN::Vector<2> e;
  PoseJacobian j;
  for (const PoseMeasurement& m : measurements) {
    // Unprojectable points add nothing; e * e is TooN's dot product, the squared residual norm.
    if (!measurement_term(m, pose, e, j)) continue;
    const double w = m.weight * tukey_weight(e * e, cutoff);
    // w > 0 also rejects a NaN weight.
    if (w > 0) accumulate(j, e, w, a, b);
  }
  damp(a, lambda);
  return solve_pose_normal_equations(a, b);
}

void refine_pose(const std::vector<PoseMeasurement>& measurements, TooN::SE3<double>& pose,
                 double lambda, double cutoff) {
  if (measurements.empty()) return;
  const TooN::Vector<3>& t = pose.get_translation();
  const double largest = std::max({std::fabs(t[0]), std::fabs(t[1]), std::fabs(t[2])});
  // The bound is fixed from the incoming translation: a largest component of 10 gives (1e-7)^2 =
  // 1e-14, and a zero translation gives 0, so that only an exactly zero rotational step stops
  // early.
  const double rotation_bound = (1e-8 * largest) * (1e-8 * largest);
  for (int iteration = 0; iteration < 40; ++iteration) {
    const TooN::Vector<6> delta = refine_pose_step(measurements, pose, lambda, cutoff);
    if (!is_finite_step(delta)) return;
    // The step is applied before the convergence checks, so the final small step is kept.
    pose = TooN::SE3<double>::exp(delta) * pose;
    // Translation is components 0 to 2; while its step is large, the loop continues without
    // testing rotation.
    if (TooN::norm_sq(delta.slice<0, 3>()) > 1e-10) continue;
    if (TooN::norm_sq(delta.slice<3, 3>()) <= rotation_bound) return;
  }
}

double robust_pose_update(const std::vector<PoseMeasurement>& measurements, double lambda,
                          double sigma2_min, double sigma2_max,
                          const std::optional<GravityPrior>& prior, TooN::SE3<double>& pose,
                          std::vector<TooN::Vector<2>>& residuals,
                          std::vector<PoseJacobian>& jacobians, RobustErrors& errors) {
  residuals.clear();
  errors.squared_errors.clear();
  errors.cutoff = 0;
  // jacobians grows but never shrinks, so entries past measurements.size() keep their older
  // contents.
  if (jacobians.size() < measurements.size()) jacobians.resize(measurements.size());

  for (size_t i = 0; i < measurements.size(); ++i) {
    TooN::Vector<2> e;
    // The false return needs no check: the infinite residual gives an infinite r2, and
    // tukey_weight gives that 0.
    measurement_term(measurements[i], pose, e, jacobians[i]);
    residuals.push_back(e);
    errors.squared_errors.push_back(e * e);
  }
  // The return value is unused because errors.cutoff carries it.
  robust_scale(errors, sigma2_min, sigma2_max);

  TooN::Matrix<6> a = TooN::Zeros;
  TooN::Vector<6> b = TooN::Zeros;
  double total = 0, sum = 0;
  for (size_t i = 0; i < measurements.size(); ++i) {
    const double r2 = errors.squared_errors[i];
    const double w = measurements[i].weight * tukey_weight(r2, errors.cutoff);
    // Skips zero and NaN weights alike.
    if (!(w > 0)) continue;
    accumulate(jacobians[i], residuals[i], w, a, b);
    total += w * r2;
    sum += w;
  }
  // The prior is added after the measurements and before damping, so damp scales the prior's
  // diagonal too.
  if (prior) add_gravity_prior(*prior, pose, a, b);
  damp(a, lambda);
  const TooN::Vector<6> delta = solve_pose_normal_equations(a, b);
  if (is_finite_step(delta)) pose = TooN::SE3<double>::exp(delta) * pose;
  // With no weighted measurement, sum is 0 and this is 0 / 0, NaN.
  return total / sum;
}

}  // namespace vision
