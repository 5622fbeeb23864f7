/*
 * Takes one damped, weighted Gauss-Newton step on the nine entries of H. refine first fills each
 * match's residuals, squared error and Jacobian rows. It asks robust_scale for a cut-off, sums the
 * Tukey-weighted normal equations and solves them by Cholesky. The flags and variance are derived
 * from residuals computed before the step, so they describe the H passed in.
 */
#include "sdk/vision/homography_refiner.h"

#include <TooN/Cholesky.h>
#include <TooN/SVD.h>

#include <cmath>

namespace vision {

HomographyRefiner::HomographyRefiner(const std::vector<PointMatch>& matches)
    : matches_(&matches), jacobian_rows_(2 * matches.size()), residuals_(2 * matches.size()) {
  errors_.squared_errors.reserve(matches.size());
}

void HomographyRefiner::refine(TooN::Matrix<3>& h, std::vector<bool>* inliers,
                               double* error_variance, double* condition, double sigma2_min,
                               double sigma2_max) {
  const std::vector<PointMatch>& matches = *matches_;
  const size_t n = matches.size();
  errors_.squared_errors.clear();
  for (size_t i = 0; i < n; ++i) {
    const PointMatch& m = matches[i];
    // A prediction with third component 0 makes the residuals infinite or NaN; such rows are later
    // dropped through their weight.
    const TooN::Vector<3> p = h * m.reference;
    const double o = p[2];
    const double px = p[0] / o, py = p[1] / o;
    const double rx = m.error_scale * (px - m.current[0] / m.current[2]);
    const double ry = m.error_scale * (py - m.current[1] / m.current[2]);
    residuals_[2 * i] = rx;
    residuals_[2 * i + 1] = ry;
    errors_.squared_errors.push_back(rx * rx + ry * ry);
    // Derivatives of the scaled residual by H's entries in row-major order: d rx / d h0j = s ref_j
    // / o and d rx / d h2j = -px s ref_j / o. Applied to H itself this Jacobian gives zero, so
    // only eight directions are observable.
    const TooN::Vector<3> q = (m.error_scale / o) * m.reference;
    jacobian_rows_[2 * i] =
        TooN::makeVector(q[0], q[1], q[2], 0, 0, 0, -px * q[0], -px * q[1], -px * q[2]);
    jacobian_rows_[2 * i + 1] =
        TooN::makeVector(0, 0, 0, q[0], q[1], q[2], -py * q[0], -py * q[1], -py * q[2]);
  }
  const double cutoff = robust_scale(errors_, sigma2_min, sigma2_max);

  // H's overall scale carries no information: the small diagonal keeps the system regular.
  normal_ = TooN::Zeros;
  for (int i = 0; i < 9; ++i) normal_[i][i] = 0.005;
  rhs_ = TooN::Zeros;
  for (size_t i = 0; i < n; ++i) {
    const double w = tukey_weight(errors_.squared_errors[i], cutoff);
    // The negated test also skips a NaN weight.
    if (!(w > 0)) continue;
    const TooN::Vector<9>& jx = jacobian_rows_[2 * i];
    const TooN::Vector<9>& jy = jacobian_rows_[2 * i + 1];
    normal_ += w * (jx.as_col() * jx.as_row() + jy.as_col() * jy.as_row());
    rhs_ -= w * (jx * residuals_[2 * i] + jy * residuals_[2 * i + 1]);
  }
  const TooN::Cholesky<9> cholesky(normal_);
  // Solves (J^T W J + 0.005 I) delta = -J^T W r.
  const TooN::Vector<9> delta = cholesky.backsub(rhs_);
  bool finite = cholesky.rank() == 9;
  for (int i = 0; i < 9; ++i) finite = finite && std::isfinite(delta[i]);
  if (finite) {
    // delta uses the same row-major order as the Jacobian columns.
    for (int i = 0; i < 9; ++i) h[i / 3][i % 3] += delta[i];
  }

  if (inliers) {
    inliers->resize(n);
    for (size_t i = 0; i < n; ++i) {
      // A NaN residual fails both comparisons, so it is never an inlier.
      const double r2 = errors_.squared_errors[i];
      (*inliers)[i] = r2 < cutoff || (r2 == 0 && cutoff == 0);
    }
  }
  if (error_variance) *error_variance = cutoff / 4;
  if (condition) {
    TooN::Matrix<9> weighted = TooN::Zeros;
    for (size_t i = 0; i < n; ++i) {
      const double w = tukey_weight(errors_.squared_errors[i], cutoff);
      if (!(w > 0)) continue;
      // Rows are scaled by w before the outer product, so this sum carries w squared, not w as in
      // normal_.
      const TooN::Vector<9> jx = w * jacobian_rows_[2 * i];
      const TooN::Vector<9> jy = w * jacobian_rows_[2 * i + 1];
      weighted += jx.as_col() * jx.as_row() + jy.as_col() * jy.as_row();
    }
    // Without damping the ninth singular value belongs to the unobservable scale direction, hence
    // the ratio uses the eighth.
    TooN::SVD<9, 9> svd(weighted);
    *condition = svd.get_diagonal()[0] / svd.get_diagonal()[7];
    // Rows with a non-finite residual have no weight, so weighted is finite whenever H is.
  }
}

}  // namespace vision
