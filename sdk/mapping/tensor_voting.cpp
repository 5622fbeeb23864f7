#include "sdk/mapping/tensor_voting.h"

#include <algorithm>
#include <cmath>

#include "sdk/mapping/map_point.h"

namespace slam {

TensorVotingContext::TensorVotingContext(const PointTree& tree, const std::vector<MapPoint>& points)
    : tree(tree), points(points) {}

TensorVotingContext TensorVotingContext::from_config(vision::ConfigStore& config,
                                                     const PointTree& tree,
                                                     const std::vector<MapPoint>& points) {
  TensorVotingContext context(tree, points);
  context.max_results = config.get_int("slam.tv.num_neighbours", 40) + 1;
  context.eps = config.get_double("slam.tv.eps_boundary", 0.08);
  const double min_scale = config.get_double("slam.tv.min_search_scale_factor", 1.0);
  context.min_scale_squared = min_scale * min_scale;
  context.scale = config.get_double("slam.tv.search_scale_factor", 8.0);
  context.confidence_threshold = config.get_double("slam.tv.confidence_threshold", 0.8);
  return context;
}

void tensor_vote(Tensor& out, const double offset[3], double sigma2, double r2) {
  if (r2 == 0) return;
  const double w = std::exp(-r2 / sigma2);
  const double inv = 1.0 / std::sqrt(r2);
  const double u[3] = {offset[0] * inv, offset[1] * inv, offset[2] * inv};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[3 * r + c] += w * ((r == c ? 1.0 : 0.0) - u[r] * u[c]);
  }
}

void accumulate_tensor_votes(TensorVotingContext& context, int j, Tensor& tensor) {
  const MapPoint& point = context.points[j];
  const double radius = context.scale * point.uncertainty_radius();
  const double radius2 = radius * radius;
  // The distance at which the weight falls to eps bounds the search.
  context.tree.radius_search(point.position, radius2 * std::log(1.0 / context.eps), context.results,
                             false);
  std::vector<PointTree::Result>& results = context.results;
  const int n = std::min(static_cast<int>(results.size()), std::max(0, context.max_results));
  if (n < 2) return;
  // Only the nearest n take part; their order does not matter to the sum, so they are sorted
  // only when the limit cuts the list. The point itself (distance 0) votes nothing.
  if (n < static_cast<int>(results.size())) {
    std::nth_element(
        results.begin(), results.begin() + (n - 1), results.end(),
        [](const PointTree::Result& a, const PointTree::Result& b) { return a.second < b.second; });
  }
  const double min_r2 = context.min_scale_squared * radius2;
  for (int i = 0; i < n; ++i) {
    const PointTree::Result& result = results[i];
    if (result.second < min_r2) continue;
    if (result.first >= context.points.size()) continue;
    const MapPoint& q = context.points[result.first];
    if (q.observations.size() < 3 || q.deleted || q.is_protected) continue;
    const TooN::Vector<3> v = point.position - q.position;
    const double offset[3] = {v[0], v[1], v[2]};
    tensor_vote(tensor, offset, radius2, result.second);
  }
}

namespace {

TooN::Vector<3> cross(const double* a, const double* b) {
  return TooN::makeVector(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                          a[0] * b[1] - a[1] * b[0]);
}

// A unit vector in the null space of the symmetric matrix m = T - lambda1 I, whose rank is at
// most 2. The cross product of two independent rows spans it; of the three row pairs the one
// with the longest product is the best conditioned. When every pair is parallel (lambda1
// repeated) any vector orthogonal to the strongest row will do, and any vector at all when
// m vanishes (all three eigenvalues equal).
TooN::Vector<3> null_vector(const double m[9]) {
  const TooN::Vector<3> candidates[3] = {cross(m, m + 3), cross(m, m + 6), cross(m + 3, m + 6)};
  int best = 0;
  for (int i = 1; i < 3; ++i) {
    if (candidates[i] * candidates[i] > candidates[best] * candidates[best]) best = i;
  }
  // The product of the first two rows is preferred while it is well conditioned, so that
  // the sign follows one rule for ordinary tensors.
  if (candidates[0] * candidates[0] >= 0.01 * (candidates[best] * candidates[best])) best = 0;
  const double best_sq = candidates[best] * candidates[best];
  double row_sq[3];
  int strongest = 0;
  for (int r = 0; r < 3; ++r) {
    row_sq[r] = m[3 * r] * m[3 * r] + m[3 * r + 1] * m[3 * r + 1] + m[3 * r + 2] * m[3 * r + 2];
    if (row_sq[r] > row_sq[strongest]) strongest = r;
  }
  // Products of rows that are parallel to rounding are rounding noise themselves.
  if (best_sq > 1e-24 * row_sq[strongest] * row_sq[strongest] && best_sq > 0) {
    return candidates[best] / std::sqrt(best_sq);
  }
  if (!(row_sq[strongest] > 0)) return TooN::makeVector(0.0, 0.0, 1.0);
  const double* row = m + 3 * strongest;
  // Crossed with the axis it is least aligned with.
  int axis = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::abs(row[k]) < std::abs(row[axis])) axis = k;
  }
  double e[3] = {0, 0, 0};
  e[axis] = 1;
  return TooN::unit(cross(row, e));
}

}  // namespace

void tensor_eigenvalues(TensorEigen& out, Tensor& t) {
  const double a = t[0], b = t[4], c = t[8], e = t[1], g = t[2], l = t[5];
  const double m = -(a + b + c);
  const double r = a * b + a * c + b * c - e * e - g * g - l * l;
  const double det = a * (b * c - l * l) - e * (e * c - l * g) + g * (e * l - b * g);
  const double s = -det;
  const double p = r - m * m / 3.0;
  const double q = m * (2.0 * m * m - 9.0 * r) / 27.0 + s;
  // Never positive for a symmetric tensor; rounding makes it slightly so when eigenvalues
  // repeat, and its root must not turn into NaN.
  const double d = std::min(0.0, p * p * p / 27.0 + q * q / 4.0);
  const double theta = std::atan2(std::sqrt(-d), -q / 2.0) / 3.0;
  const double k = std::pow(std::max(0.0, q * q / 4.0 - d), 1.0 / 6.0);
  const double g2 = 2.0 * k * std::cos(theta);
  const double h = -2.0 * k * std::sin(theta) * std::sqrt(3.0);
  double values[3] = {g2 - m / 3.0, -g2 / 2.0 + h / 2.0 - m / 3.0, -g2 / 2.0 - h / 2.0 - m / 3.0};
  std::sort(values, values + 3);
  const double lambda1 = values[2], lambda2 = values[1];
  out.gap = lambda1 - lambda2;
  double shifted[9];
  for (int i = 0; i < 9; ++i) shifted[i] = t[i];
  for (int i = 0; i < 3; ++i) shifted[4 * i] -= lambda1;
  out.vector = null_vector(shifted);
  for (double& v : t) v /= lambda1;
}

}  // namespace slam
