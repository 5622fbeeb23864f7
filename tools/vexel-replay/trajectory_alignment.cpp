/*
 * Fits a similarity (scale, rotation, translation) that carries estimated points onto true ones
 * and measures what is left. align_similarity centres both point sets, decomposes their
 * cross-covariance by SVD, corrects the rotation's sign so it is never a mirror, and derives the
 * scale from the singular values. rms_error applies a similarity and averages the squared
 * residuals. format_similarity and parse_similarity turn a similarity into one line of seven
 * numbers and back, storing the rotation as its logarithm.
 */
#include "tools/vexel-replay/trajectory_alignment.h"

#include <TooN/SVD.h>
#include <TooN/determinant.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace replay {

// The rotation is written as its rotation vector (ln), and %.17g keeps enough digits for
// parse_similarity's exp to give back the same transform.
std::string format_similarity(const Similarity& s) {
  const TooN::Vector<3> w = s.rotation.ln();
  char line[300];
  std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", s.scale, w[0],
                w[1], w[2], s.translation[0], s.translation[1], s.translation[2]);
  return line;
}

Similarity parse_similarity(const std::string& text) {
  std::istringstream in(text);
  double v[7];
  for (double& x : v) {
    // Stops at the first missing, non-numeric, NaN or infinite value, so "1 2 3 4 5 6" and "1 nan
    // 0 0 0 0 0" both throw.
    if (!(in >> x) || !std::isfinite(x)) {
      throw std::invalid_argument("an alignment is seven finite numbers");
    }
  }
  std::string rest;
  // Any eighth token is refused, as in "1 0 0 0 0 0 0 extra".
  if (in >> rest) throw std::invalid_argument("an alignment is seven finite numbers");
  // Written as !(v > 0) so that both zero and negative scales are refused.
  if (!(v[0] > 0)) throw std::invalid_argument("an alignment's scale must be positive");
  Similarity s;
  s.scale = v[0];
  s.rotation = TooN::SO3<double>::exp(TooN::makeVector(v[1], v[2], v[3]));
  s.translation = TooN::makeVector(v[4], v[5], v[6]);
  return s;
}

std::optional<Similarity> align_similarity(const std::vector<TooN::Vector<3>>& estimated,
                                           const std::vector<TooN::Vector<3>>& truth) {
  if (estimated.size() != truth.size()) {
    throw std::invalid_argument("align_similarity: the point lists differ in length");
  }
  const std::size_t n = estimated.size();
  // Fewer than three pairs cannot fix a rotation, so the function returns no alignment.
  if (n < 3) return std::nullopt;
  TooN::Vector<3> mean_x = TooN::Zeros, mean_y = TooN::Zeros;
  for (std::size_t i = 0; i < n; ++i) {
    mean_x += estimated[i];
    mean_y += truth[i];
  }
  mean_x /= static_cast<double>(n);
  mean_y /= static_cast<double>(n);
  TooN::Matrix<3> covariance = TooN::Zeros;
  double variance_x = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const TooN::Vector<3> dx = estimated[i] - mean_x, dy = truth[i] - mean_y;
    // Accumulates dy·dxᵀ, truth by estimate, so U·Vᵀ rotates estimated offsets onto true ones.
    covariance += dy.as_col() * dx.as_row();
    variance_x += dx * dx;
  }
  covariance /= static_cast<double>(n);
  variance_x /= static_cast<double>(n);

  TooN::SVD<3> svd(covariance);
  const TooN::Vector<3> d = svd.get_diagonal();
  // Points on a line leave the rotation about it open; the decomposition still picks one of
  // the equally good fits, so only points in one spot give nothing.
  if (!(variance_x > 1e-18) || !(d[0] > 0)) return std::nullopt;
  const TooN::Matrix<3> u = svd.get_U(), vt = svd.get_VT();
  TooN::Matrix<3> s = TooN::Identity;
  // When det(U)·det(Vᵀ) is negative, U·Vᵀ would be a reflection; negating the smallest singular
  // direction gives the closest proper rotation. For a path mirrored in x, this leaves a residual
  // error rather than fitting it away.
  if (TooN::determinant(u) * TooN::determinant(vt) < 0) s(2, 2) = -1;

  Similarity result;
  result.rotation = TooN::SO3<double>(u * s * vt);
  // The scale is trace(D·S) / variance_x. For exact data truth = c·R·x, the singular values sum to
  // c·variance_x, so the scale is c.
  result.scale = (d[0] * s(0, 0) + d[1] * s(1, 1) + d[2] * s(2, 2)) / variance_x;
  // Chosen so that the estimated centroid maps exactly onto the true centroid.
  result.translation = mean_y - result.scale * (result.rotation * mean_x);
  return result;
}

double rms_error(const Similarity& s, const std::vector<TooN::Vector<3>>& estimated,
                 const std::vector<TooN::Vector<3>>& truth) {
  if (estimated.empty() || estimated.size() != truth.size()) {
    throw std::invalid_argument("rms_error: needs equally long, non-empty point lists");
  }
  double sum = 0;
  for (std::size_t i = 0; i < estimated.size(); ++i) {
    const TooN::Vector<3> e = truth[i] - s.apply(estimated[i]);
    sum += e * e;
  }
  // For example, one point out of 20 off by 0.2 with no other error gives sqrt(0.04/20) ≈ 0.045.
  return std::sqrt(sum / static_cast<double>(estimated.size()));
}

}  // namespace replay
