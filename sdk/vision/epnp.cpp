#include "sdk/vision/epnp.h"

#include <TooN/GR_SVD.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/core/camera_model.h"
#include "sdk/vision/pose_solvers.h"
#include "sdk/vision/symmetric_eigen.h"

namespace vision {

namespace {

const double kCondition = 1e9;
const double kFlat = 1e-6;  // relative spread below which a direction counts as flat

// The six control-point pairs, in the order the distance equations use.
const int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

using Betas = TooN::Vector<4>;
using Null4 = TooN::Vector<12>[4];  // V1..V4: null-space vectors, smallest eigenvalue first

// Products of the betas in the column order of L.
TooN::Vector<10> beta_products(const Betas& b) {
  return TooN::makeVector(b[0] * b[0], b[0] * b[1], b[1] * b[1], b[0] * b[2], b[1] * b[2],
                          b[2] * b[2], b[0] * b[3], b[1] * b[3], b[2] * b[3], b[3] * b[3]);
}

void gauss_newton(const TooN::Matrix<6, 10>& l, const TooN::Vector<6>& rho, Betas& betas) {
  for (int iteration = 0; iteration < 5; ++iteration) {
    TooN::Matrix<6, 4> a;
    TooN::Vector<6> b;
    const TooN::Vector<10> products = beta_products(betas);
    for (int i = 0; i < 6; ++i) {
      const TooN::Vector<10>& li = l[i];
      a[i][0] = 2 * li[0] * betas[0] + li[1] * betas[1] + li[3] * betas[2] + li[6] * betas[3];
      a[i][1] = li[1] * betas[0] + 2 * li[2] * betas[1] + li[4] * betas[2] + li[7] * betas[3];
      a[i][2] = li[3] * betas[0] + li[4] * betas[1] + 2 * li[5] * betas[2] + li[8] * betas[3];
      a[i][3] = li[6] * betas[0] + li[7] * betas[1] + li[8] * betas[2] + 2 * li[9] * betas[3];
      b[i] = rho[i] - li * products;
    }
    TooN::Vector<4> step;
    epnp_qr_solve(a, b, step);
    betas += step;
  }
}

// Least squares of the chosen columns of L against rho.
template <int N>
TooN::Vector<N> solve_columns(const TooN::Matrix<6, 10>& l, const TooN::Vector<6>& rho,
                              const int (&columns)[N]) {
  TooN::Matrix<6, N> sub;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < N; ++j) sub[i][j] = l[i][columns[j]];
  TooN::GR_SVD<6, N> svd(sub);
  return svd.backsub(rho, kCondition);
}

void first_two_betas(const TooN::Vector<3>& b, Betas& betas) {
  if (b[0] < 0) {
    betas[0] = std::sqrt(-b[0]);
    betas[1] = b[2] < 0 ? std::sqrt(-b[2]) : 0;
  } else {
    betas[0] = std::sqrt(b[0]);
    betas[1] = b[2] > 0 ? std::sqrt(b[2]) : 0;
  }
  if (b[1] < 0) betas[0] = -betas[0];
}

// V1..V4 of M^T M, the eigenvectors of its four smallest eigenvalues: M^T M is symmetric
// positive semi-definite, so they are its singular vectors of the smallest singular values. For
// planar world points the pseudo-inverse drops the fourth control point: its three coordinates
// never enter M and make exact null vectors of their own, which an eigen-solver mixes arbitrarily
// with the one that carries the pose; the estimates then start far off and five Gauss-Newton steps
// do not recover. There V1 is taken from the other nine coordinates and V2..V4 are the dropped
// point's unit vectors, which leaves the distance equations to place that point.
bool null_space_basis(const TooN::Matrix<12>& mtm, const std::vector<TooN::Vector<4>>& alphas,
                      Null4& v) {
  int dropped = -1, dropped_count = 0;
  for (int j = 1; j < 4; ++j) {
    bool used = false;
    for (const TooN::Vector<4>& a : alphas) used = used || a[j] != 0;
    if (!used) {
      dropped = j;
      ++dropped_count;
    }
  }
  if (dropped_count != 1) {
    TooN::Vector<12> values;
    TooN::Matrix<12> vectors;
    if (!symmetric_eigen<12>(mtm, values, vectors)) return false;
    for (int k = 0; k < 4; ++k) v[k] = vectors[k];
    return true;
  }
  int kept[9];
  for (int c = 0, i = 0; c < 12; ++c)
    if (c / 3 != dropped) kept[i++] = c;
  TooN::Matrix<9> reduced;
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c) reduced[r][c] = mtm[kept[r]][kept[c]];
  TooN::Vector<9> values;
  TooN::Matrix<9> vectors;
  if (!symmetric_eigen<9>(reduced, values, vectors)) return false;
  v[0] = TooN::Zeros;
  for (int i = 0; i < 9; ++i) v[0][kept[i]] = vectors[0][i];
  for (int k = 1; k < 4; ++k) {
    v[k] = TooN::Zeros;
    v[k][3 * dropped + k - 1] = 1;
  }
  return true;
}

bool all_finite(const std::vector<TooN::Vector<3>>& world,
                const std::vector<TooN::Vector<2>>& image) {
  for (const TooN::Vector<3>& p : world)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
  for (const TooN::Vector<2>& p : image)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
  return true;
}

}  // namespace

bool epnp_qr_solve(const TooN::Matrix<6, 4>& a_in, const TooN::Vector<6>& b_in,
                   TooN::Vector<4>& x) {
  double a[6][4], b[6];
  for (int i = 0; i < 6; ++i) {
    b[i] = b_in[i];
    for (int j = 0; j < 4; ++j) a[i][j] = a_in[i][j];
  }
  double diagonal[4];
  double reflector_scale[4];  // v.v / 2 of each Householder vector, 0 for a skipped column
  bool zero_column = false;

  for (int k = 0; k < 4; ++k) {
    double eta = 0;
    for (int i = k; i < 6; ++i) eta = std::max(eta, std::fabs(a[i][k]));
    if (eta == 0) {
      zero_column = true;
      diagonal[k] = 0;
      reflector_scale[k] = 0;
      continue;
    }
    const double inv_eta = 1 / eta;
    double sum = 0;
    for (int i = k; i < 6; ++i) {
      a[i][k] *= inv_eta;
      sum += a[i][k] * a[i][k];
    }
    double sigma = std::sqrt(sum);
    if (a[k][k] < 0) sigma = -sigma;
    a[k][k] += sigma;
    reflector_scale[k] = sigma * a[k][k];
    diagonal[k] = -eta * sigma;
    for (int j = k + 1; j < 4; ++j) {
      double dot = 0;
      for (int i = k; i < 6; ++i) dot += a[i][k] * a[i][j];
      const double tau = dot / reflector_scale[k];
      for (int i = k; i < 6; ++i) a[i][j] -= tau * a[i][k];
    }
    double dot = 0;
    for (int i = k; i < 6; ++i) dot += a[i][k] * b[i];
    const double tau = dot / reflector_scale[k];
    for (int i = k; i < 6; ++i) b[i] -= tau * a[i][k];
  }

  for (int i = 3; i >= 0; --i) {
    double sum = 0;
    for (int j = i + 1; j < 4; ++j) sum += a[i][j] * x[j];
    x[i] = (b[i] - sum) / diagonal[i];
  }
  return zero_column;
}

double solve_epnp(const std::vector<TooN::Vector<3>>& world_points,
                  const std::vector<TooN::Vector<2>>& image_points, const CameraModel& camera,
                  TooN::SE3<double>& pose) {
  const double infinity = std::numeric_limits<double>::infinity();
  const size_t n = world_points.size();
  if (n == 0 || image_points.size() != n || !all_finite(world_points, image_points)) {
    return infinity;
  }

  // Control points: the centroid and the principal directions of the world points.
  TooN::Vector<3> control[4];
  control[0] = TooN::Zeros;
  for (const TooN::Vector<3>& p : world_points) control[0] += p;
  control[0] /= double(n);
  TooN::Matrix<3> spread = TooN::Zeros;
  for (const TooN::Vector<3>& p : world_points) {
    const TooN::Vector<3> d = p - control[0];
    spread += d.as_col() * d.as_row();
  }
  // Eigenvalues of the symmetric S are its singular values; the solver gives them smallest
  // first.
  TooN::Vector<3> spread_values;
  TooN::Matrix<3> spread_vectors;
  if (!symmetric_eigen<3>(spread, spread_values, spread_vectors)) return infinity;
  double singular[3];
  TooN::Vector<3> direction[3];
  for (int k = 0; k < 3; ++k) {
    singular[k] = std::max(0.0, spread_values[2 - k]);
    direction[k] = spread_vectors[2 - k];
  }
  // CC, the matrix of the control offsets, has orthogonal columns: its SVD is known, the
  // directions with singular values sqrt(s_k / n), and its pseudo-inverse scales each
  // direction by the reciprocal singular value. Directions are dropped below a millionth of
  // the largest rather than a billionth: points on a plane that is not aligned with the axes
  // keep a rounding-level spread across it of about 1e-8, and a control point that close to
  // the centroid carries amplified rounding noise that throws the pose far off.
  TooN::Matrix<3> cc_pinv;
  const double largest = std::sqrt(singular[0] / double(n));
  for (int k = 0; k < 3; ++k) {
    const double sigma = std::sqrt(singular[k] / double(n));
    control[k + 1] = control[0] + sigma * direction[k];
    cc_pinv[k] = sigma <= kFlat * largest ? TooN::Vector<3>(TooN::Zeros)
                                          : TooN::Vector<3>(direction[k] / sigma);
  }

  // Barycentric coordinates and M^T M. A point's two rows are alpha (x) (fx, 0, cx - u) and
  // alpha (x) (0, fy, cy - v), so the 3x3 block (i, j) of M^T M is the sum of
  // alpha_i alpha_j [[fx^2, 0, fx du], [0, fy^2, fy dv], [fx du, fy dv, du^2 + dv^2]]: four
  // sums per pair of control points.
  std::vector<TooN::Vector<4>> alphas(n);
  double sum_aa[4][4] = {}, sum_du[4][4] = {}, sum_dv[4][4] = {}, sum_dd[4][4] = {};
  for (size_t i = 0; i < n; ++i) {
    const TooN::Vector<3> a = cc_pinv * (world_points[i] - control[0]);
    alphas[i] = TooN::makeVector(1 - a[0] - a[1] - a[2], a[0], a[1], a[2]);
    const double du = camera.cx - image_points[i][0], dv = camera.cy - image_points[i][1];
    const double dd = du * du + dv * dv;
    for (int p = 0; p < 4; ++p) {
      for (int q = p; q < 4; ++q) {
        const double aa = alphas[i][p] * alphas[i][q];
        sum_aa[p][q] += aa;
        sum_du[p][q] += aa * du;
        sum_dv[p][q] += aa * dv;
        sum_dd[p][q] += aa * dd;
      }
    }
  }
  TooN::Matrix<12> mtm;
  const double fx = camera.fx, fy = camera.fy;
  for (int p = 0; p < 4; ++p) {
    for (int q = 0; q < 4; ++q) {
      const int i = std::min(p, q), j = std::max(p, q);
      const double block[3][3] = {{fx * fx * sum_aa[i][j], 0, fx * sum_du[i][j]},
                                  {0, fy * fy * sum_aa[i][j], fy * sum_dv[i][j]},
                                  {fx * sum_du[i][j], fy * sum_dv[i][j], sum_dd[i][j]}};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) mtm[3 * p + r][3 * q + c] = block[r][c];
    }
  }

  Null4 v;
  if (!null_space_basis(mtm, alphas, v)) return infinity;

  TooN::Matrix<6, 10> l;
  TooN::Vector<6> rho;
  for (int row = 0; row < 6; ++row) {
    const int a = kPairs[row][0], b = kPairs[row][1];
    TooN::Vector<3> dv[4];
    for (int k = 0; k < 4; ++k) dv[k] = v[k].slice(3 * a, 3) - v[k].slice(3 * b, 3);
    l[row] = TooN::makeVector(dv[0] * dv[0], 2 * dv[0] * dv[1], dv[1] * dv[1], 2 * dv[0] * dv[2],
                              2 * dv[1] * dv[2], dv[2] * dv[2], 2 * dv[0] * dv[3],
                              2 * dv[1] * dv[3], 2 * dv[2] * dv[3], dv[3] * dv[3]);
    rho[row] = TooN::norm_sq(control[a] - control[b]);
  }

  Betas estimates[3];
  {
    const int columns[4] = {0, 1, 3, 6};
    const TooN::Vector<4> b = solve_columns(l, rho, columns);
    Betas& betas = estimates[0];
    if (b[0] < 0) {
      betas[0] = std::sqrt(-b[0]);
      for (int k = 1; k < 4; ++k) betas[k] = -b[k] / betas[0];
    } else {
      betas[0] = std::sqrt(b[0]);
      for (int k = 1; k < 4; ++k) betas[k] = b[k] / betas[0];
    }
  }
  {
    const int columns[3] = {0, 1, 2};
    const TooN::Vector<3> b = solve_columns(l, rho, columns);
    estimates[1] = TooN::Zeros;
    first_two_betas(b, estimates[1]);
  }
  {
    const int columns[5] = {0, 1, 2, 3, 4};
    const TooN::Vector<5> b = solve_columns(l, rho, columns);
    estimates[2] = TooN::Zeros;
    first_two_betas(b.slice<0, 3>(), estimates[2]);
    estimates[2][2] = b[3] / estimates[2][0];
  }

  double best_error = infinity;
  std::vector<TooN::Vector<3>> camera_points(n);
  for (Betas& betas : estimates) {
    gauss_newton(l, rho, betas);
    TooN::Vector<3> camera_control[4];
    for (int j = 0; j < 4; ++j) {
      camera_control[j] = TooN::Zeros;
      for (int k = 0; k < 4; ++k) camera_control[j] += betas[k] * v[k].slice(3 * j, 3);
    }
    for (size_t i = 0; i < n; ++i) {
      camera_points[i] = TooN::Zeros;
      for (int j = 0; j < 4; ++j) camera_points[i] += alphas[i][j] * camera_control[j];
    }
    if (camera_points[0][2] < 0) {
      for (TooN::Vector<3>& p : camera_points) p = -p;
    }
    const TooN::SE3<double> candidate = align_point_sets(world_points, camera_points);
    double error = 0;
    for (size_t i = 0; i < n; ++i) {
      error += TooN::norm_sq(camera.project(candidate * world_points[i]) - image_points[i]);
    }
    error /= double(n);
    if (error < best_error) {
      best_error = error;
      pose = candidate;
    }
  }
  return best_error;
}

}  // namespace vision
