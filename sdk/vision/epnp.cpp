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

// Control point j's three coordinates in a 12-vector.
TooN::Vector<3> control_part(const TooN::Vector<12>& v, int j) {
  return TooN::makeVector(v[3 * j], v[3 * j + 1], v[3 * j + 2]);
}

// Householder QR of B independent 6xN systems (a, b), column by column, each column first
// scaled by its largest entry. Leaves R's strict upper triangle in a, its diagonal in
// diagonal and Q^T b in b. A column that is all zero gets diagonal 0 and no reflector, and
// sets the system's zero_column. The systems advance a column at a time together so that
// their chains of divisions and roots overlap.
template <int N, int B>
void householder_qr(double (&a)[B][6][N], double (&b)[B][6], double (&diagonal)[B][N],
                    bool (&zero_column)[B]) {
  // Sums over the six rows are taken as a tree, with the rows above k as zeros, rather than
  // as one running sum: the column steps are chains of dependent operations, and the tree
  // shortens them.
  auto sum6 = [](const double (&x)[6]) { return ((x[0] + x[1]) + (x[2] + x[3])) + (x[4] + x[5]); };
  for (int s = 0; s < B; ++s) zero_column[s] = false;
  for (int k = 0; k < N; ++k) {
    for (int s = 0; s < B; ++s) {
      double(&m)[6][N] = a[s];
      double v[6];
      for (int i = 0; i < 6; ++i) v[i] = i >= k ? m[i][k] : 0;
      const double eta = std::max(std::max(std::max(std::fabs(v[0]), std::fabs(v[1])),
                                           std::max(std::fabs(v[2]), std::fabs(v[3]))),
                                  std::max(std::fabs(v[4]), std::fabs(v[5])));
      if (eta == 0) {
        zero_column[s] = true;
        diagonal[s][k] = 0;
        continue;
      }
      const double inv_eta = 1 / eta;
      double squares[6];
      for (int i = 0; i < 6; ++i) {
        v[i] *= inv_eta;
        squares[i] = v[i] * v[i];
      }
      double sigma = std::sqrt(sum6(squares));
      if (v[k] < 0) sigma = -sigma;
      v[k] += sigma;
      // v.v / 2 of the reflector's vector v, the rows k..5 of column k.
      const double inv_scale = 1 / (sigma * v[k]);
      diagonal[s][k] = -eta * sigma;
      for (int i = k; i < 6; ++i) m[i][k] = v[i];
      for (int j = k + 1; j < N; ++j) {
        double products[6];
        for (int i = 0; i < 6; ++i) products[i] = v[i] * m[i][j];
        const double tau = sum6(products) * inv_scale;
        for (int i = k; i < 6; ++i) m[i][j] -= tau * v[i];
      }
      double products[6];
      for (int i = 0; i < 6; ++i) products[i] = v[i] * b[s][i];
      const double tau = sum6(products) * inv_scale;
      for (int i = k; i < 6; ++i) b[s][i] -= tau * v[i];
    }
  }
}

// Solves R x = (Q^T b)[0..N) after householder_qr, for each system.
template <int N, int B>
void back_substitute(const double (&a)[B][6][N], const double (&b)[B][6],
                     const double (&diagonal)[B][N], double (&x)[B][N]) {
  for (int i = N - 1; i >= 0; --i) {
    for (int s = 0; s < B; ++s) {
      double sum = 0;
      for (int j = i + 1; j < N; ++j) sum += a[s][i][j] * x[s][j];
      x[s][i] = (b[s][i] - sum) / diagonal[s][i];
    }
  }
}

// True when the triangular factor left by householder_qr certainly has a condition number
// below kCondition: |R|_F |R^-1|_F bounds it from above.
template <int N>
bool certainly_well_conditioned(const double (&a)[6][N], const double (&diagonal)[N]) {
  double r_norm = 0, inverse_norm = 0;
  for (int i = 0; i < N; ++i) {
    if (diagonal[i] == 0) return false;
    r_norm += diagonal[i] * diagonal[i];
    for (int j = i + 1; j < N; ++j) r_norm += a[i][j] * a[i][j];
  }
  // Column c of R^-1 by back substitution on the unit vector e_c.
  for (int c = 0; c < N; ++c) {
    double column[N];
    for (int i = c; i >= 0; --i) {
      double sum = i == c ? 1 : 0;
      for (int j = i + 1; j <= c; ++j) sum -= a[i][j] * column[j];
      column[i] = sum / diagonal[i];
      inverse_norm += column[i] * column[i];
    }
  }
  // Half the limit leaves room for the rounding in R.
  return std::sqrt(r_norm * inverse_norm) < 0.5 * kCondition;
}

// Products of the betas in the column order of L.
TooN::Vector<10> beta_products(const Betas& b) {
  return TooN::makeVector(b[0] * b[0], b[0] * b[1], b[1] * b[1], b[0] * b[2], b[1] * b[2],
                          b[2] * b[2], b[0] * b[3], b[1] * b[3], b[2] * b[3], b[3] * b[3]);
}

// Five Gauss-Newton steps on the six distance equations for each of the three estimates,
// side by side.
void gauss_newton(const TooN::Matrix<6, 10>& l, const TooN::Vector<6>& rho, Betas (&betas)[3]) {
  for (int iteration = 0; iteration < 5; ++iteration) {
    double a[3][6][4], b[3][6], diagonal[3][4], step[3][4];
    bool zero_column[3];
    for (int s = 0; s < 3; ++s) {
      const Betas& x = betas[s];
      const TooN::Vector<10> products = beta_products(x);
      for (int i = 0; i < 6; ++i) {
        const TooN::Vector<10>& li = l[i];
        a[s][i][0] = 2 * li[0] * x[0] + li[1] * x[1] + li[3] * x[2] + li[6] * x[3];
        a[s][i][1] = li[1] * x[0] + 2 * li[2] * x[1] + li[4] * x[2] + li[7] * x[3];
        a[s][i][2] = li[3] * x[0] + li[4] * x[1] + 2 * li[5] * x[2] + li[8] * x[3];
        a[s][i][3] = li[6] * x[0] + li[7] * x[1] + li[8] * x[2] + 2 * li[9] * x[3];
        b[s][i] = rho[i] - li * products;
      }
    }
    householder_qr<4, 3>(a, b, diagonal, zero_column);
    back_substitute<4, 3>(a, b, diagonal, step);
    for (int s = 0; s < 3; ++s)
      for (int k = 0; k < 4; ++k) betas[s][k] += step[s][k];
  }
}

// Least squares of the chosen columns of L against rho, with singular values below the
// largest over kCondition taken as zero. Below that condition number no value is dropped
// and the result is the plain least-squares solution, which QR gives at a fraction of the
// cost of the SVD; the SVD serves the rest.
template <int N>
TooN::Vector<N> solve_columns(const TooN::Matrix<6, 10>& l, const TooN::Vector<6>& rho,
                              const int (&columns)[N]) {
  double a[1][6][N], b[1][6], diagonal[1][N], x[1][N];
  bool zero_column[1];
  for (int i = 0; i < 6; ++i) {
    b[0][i] = rho[i];
    for (int j = 0; j < N; ++j) a[0][i][j] = l[i][columns[j]];
  }
  householder_qr<N, 1>(a, b, diagonal, zero_column);
  if (!zero_column[0] && certainly_well_conditioned<N>(a[0], diagonal[0])) {
    back_substitute<N, 1>(a, b, diagonal, x);
    TooN::Vector<N> result;
    for (int j = 0; j < N; ++j) result[j] = x[0][j];
    return result;
  }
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
bool null_space_basis(const TooN::Matrix<12>& mtm, const bool used[4], Null4& v) {
  int dropped = -1, dropped_count = 0;
  for (int j = 1; j < 4; ++j) {
    if (!used[j]) {
      dropped = j;
      ++dropped_count;
    }
  }
  if (dropped_count != 1) {
    TooN::Vector<4> values;
    TooN::Matrix<4, 12> vectors;
    if (!smallest_symmetric_eigen<12, 4>(mtm, values, vectors)) return false;
    for (int k = 0; k < 4; ++k) v[k] = vectors[k];
    return true;
  }
  int kept[9];
  for (int c = 0, i = 0; c < 12; ++c)
    if (c / 3 != dropped) kept[i++] = c;
  TooN::Matrix<9> reduced;
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c) reduced[r][c] = mtm[kept[r]][kept[c]];
  TooN::Vector<1> values;
  TooN::Matrix<1, 9> vectors;
  if (!smallest_symmetric_eigen<9, 1>(reduced, values, vectors)) return false;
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

// Mean squared pixel distance between the image points and the world points seen from pose.
double reprojection_error(const TooN::SE3<double>& pose,
                          const std::vector<TooN::Vector<3>>& world_points,
                          const std::vector<TooN::Vector<2>>& image_points,
                          const CameraModel& camera) {
  const size_t n = world_points.size();
  const TooN::Matrix<3>& r = pose.get_rotation().get_matrix();
  const TooN::Vector<3>& t = pose.get_translation();
  const double r00 = r[0][0], r01 = r[0][1], r02 = r[0][2], r10 = r[1][0], r11 = r[1][1],
               r12 = r[1][2], r20 = r[2][0], r21 = r[2][1], r22 = r[2][2];
  const double t0 = t[0], t1 = t[1], t2 = t[2];
  double sum = 0;
  if (camera.omega != 0) {
    for (size_t i = 0; i < n; ++i) {
      sum += TooN::norm_sq(camera.project(pose * world_points[i]) - image_points[i]);
    }
    return sum / double(n);
  }
  // The camera model's projection without distortion, written out: called per point it would
  // be most of the cost of this loop.
  const double fx = camera.fx, fy = camera.fy, cx = camera.cx, cy = camera.cy;
  for (size_t i = 0; i < n; ++i) {
    const double px = world_points[i][0], py = world_points[i][1], pz = world_points[i][2];
    const double x = r00 * px + r01 * py + r02 * pz + t0;
    const double y = r10 * px + r11 * py + r12 * pz + t1;
    const double z = r20 * px + r21 * py + r22 * pz + t2;
    const double inverse_z = 1 / z;
    const double du = cx + x * inverse_z * fx - image_points[i][0];
    const double dv = cy + y * inverse_z * fy - image_points[i][1];
    sum += du * du + dv * dv;
  }
  return sum / double(n);
}

}  // namespace

bool epnp_qr_solve(const TooN::Matrix<6, 4>& a_in, const TooN::Vector<6>& b_in,
                   TooN::Vector<4>& x) {
  double a[1][6][4], b[1][6], diagonal[1][4], solution[1][4];
  bool zero_column[1];
  for (int i = 0; i < 6; ++i) {
    b[0][i] = b_in[i];
    for (int j = 0; j < 4; ++j) a[0][i][j] = a_in[i][j];
  }
  householder_qr<4, 1>(a, b, diagonal, zero_column);
  back_substitute<4, 1>(a, b, diagonal, solution);
  for (int j = 0; j < 4; ++j) x[j] = solution[0][j];
  return zero_column[0];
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
  TooN::Vector<3> offset_sum = TooN::Zeros;  // zero but for rounding
  for (const TooN::Vector<3>& p : world_points) {
    const TooN::Vector<3> d = p - control[0];
    spread += d.as_col() * d.as_row();
    offset_sum += d;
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
  // alpha (x) (0, fy, cy - v), so the 3x3 block (p, q) of M^T M is the sum of
  // alpha_p alpha_q [[fx^2, 0, fx du], [0, fy^2, fy dv], [fx du, fy dv, du^2 + dv^2]]: the
  // sums of alpha alpha^T weighted by 1, du, dv and du^2 + dv^2. With h = (1, d), d the point's
  // offset from the centroid, alpha = B h is affine in d, so each of those sums is B G B^T for
  // the weighted sum G of h h^T; the unweighted G is known from the spread already. Summing
  // in h rather than alpha saves the per-point alphas and a quarter of the products. A control
  // point whose direction was dropped has a zero row in B.
  TooN::Matrix<4> to_alpha;  // B
  to_alpha[0] = TooN::makeVector(1, 0, 0, 0);
  for (int j = 1; j < 4; ++j) {
    to_alpha[j][0] = 0;
    to_alpha[j].slice<1, 3>() = cc_pinv[j - 1];
    to_alpha[0].slice<1, 3>() -= cc_pinv[j - 1];
  }
  bool used[4] = {true};
  for (int j = 1; j < 4; ++j) used[j] = cc_pinv[j - 1] != TooN::Zeros;
  // Upper triangle of h h^T in the order 00 01 02 03 11 12 13 22 23 33; per weight du, dv, dd.
  // One pass per weight keeps the ten running sums in registers.
  double weighted[3][10];
  const double c0x = control[0][0], c0y = control[0][1], c0z = control[0][2];
  for (int m = 0; m < 3; ++m) {
    double sum[10] = {};
    for (size_t i = 0; i < n; ++i) {
      const double dx = world_points[i][0] - c0x, dy = world_points[i][1] - c0y,
                   dz = world_points[i][2] - c0z;
      const double du = camera.cx - image_points[i][0], dv = camera.cy - image_points[i][1];
      const double weight = m == 0 ? du : m == 1 ? dv : du * du + dv * dv;
      const double hh[10] = {1, dx, dy, dz, dx * dx, dx * dy, dx * dz, dy * dy, dy * dz, dz * dz};
      for (int k = 0; k < 10; ++k) sum[k] += weight * hh[k];
    }
    std::copy(sum, sum + 10, weighted[m]);
  }
  TooN::Matrix<4> moments[4];  // G for the weights 1, du, dv, dd
  moments[0][0][0] = double(n);
  moments[0][0].slice<1, 3>() = offset_sum;
  moments[0].T()[0].slice<1, 3>() = offset_sum;
  moments[0].slice<1, 1, 3, 3>() = spread;
  for (int m = 1; m < 4; ++m) {
    for (int p = 0, k = 0; p < 4; ++p)
      for (int q = p; q < 4; ++q, ++k) moments[m][p][q] = moments[m][q][p] = weighted[m - 1][k];
  }
  double sums[4][4][4];  // [p][q][weight]
  for (int m = 0; m < 4; ++m) {
    const TooN::Matrix<4> alpha_moment = to_alpha * moments[m] * to_alpha.T();
    for (int p = 0; p < 4; ++p)
      for (int q = 0; q < 4; ++q) sums[p][q][m] = alpha_moment[p][q];
  }
  const TooN::Vector<3> first_offset = world_points[0] - control[0];
  const TooN::Vector<4> first_alpha =
      to_alpha * TooN::makeVector(1, first_offset[0], first_offset[1], first_offset[2]);
  TooN::Matrix<12> mtm;
  const double fx = camera.fx, fy = camera.fy;
  for (int p = 0; p < 4; ++p) {
    for (int q = 0; q < 4; ++q) {
      const double* sum = sums[p][q];
      const double block[3][3] = {{fx * fx * sum[0], 0, fx * sum[1]},
                                  {0, fy * fy * sum[0], fy * sum[2]},
                                  {fx * sum[1], fy * sum[2], sum[3]}};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) mtm[3 * p + r][3 * q + c] = block[r][c];
    }
  }

  Null4 v;
  if (!null_space_basis(mtm, used, v)) return infinity;

  TooN::Matrix<6, 10> l;
  TooN::Vector<6> rho;
  for (int row = 0; row < 6; ++row) {
    const int a = kPairs[row][0], b = kPairs[row][1];
    TooN::Vector<3> dv[4];
    for (int k = 0; k < 4; ++k) dv[k] = control_part(v[k], a) - control_part(v[k], b);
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

  // Every camera point is the alpha-weighted sum of the camera control points, so the
  // centroid and cross-covariance that the alignment needs follow from four sums over the
  // world points fixed above: with d_i the offset of world point i from the centroid,
  // sum_i alpha_ij d_i is S times row j of the pseudo-inverse for j = 1..3, and the rest of
  // sum_i d_i for j = 0. This spares building and summing the n camera points per estimate.
  TooN::Vector<3> alpha_offset_sums[4];
  alpha_offset_sums[0] = offset_sum;
  for (int j = 1; j < 4; ++j) {
    alpha_offset_sums[j] = spread * cc_pinv[j - 1];
    alpha_offset_sums[0] -= alpha_offset_sums[j];
  }
  const TooN::Vector<3> mean_a = cc_pinv * offset_sum / double(n);
  const double mean_alpha[4] = {1 - mean_a[0] - mean_a[1] - mean_a[2], mean_a[0], mean_a[1],
                                mean_a[2]};

  gauss_newton(l, rho, estimates);
  TooN::SE3<double> candidates[3];
  for (int e = 0; e < 3; ++e) {
    const Betas& betas = estimates[e];
    TooN::Vector<3> camera_control[4];
    for (int j = 0; j < 4; ++j) {
      camera_control[j] = TooN::Zeros;
      for (int k = 0; k < 4; ++k) camera_control[j] += betas[k] * control_part(v[k], j);
    }
    double first_depth = 0;
    for (int j = 0; j < 4; ++j) first_depth += first_alpha[j] * camera_control[j][2];
    if (first_depth < 0) {
      for (TooN::Vector<3>& c : camera_control) c = -c;
    }
    TooN::Vector<3> camera_centroid = TooN::Zeros;
    TooN::Matrix<3> cross = TooN::Zeros;
    for (int j = 0; j < 4; ++j) {
      camera_centroid += mean_alpha[j] * camera_control[j];
      cross += camera_control[j].as_col() * alpha_offset_sums[j].as_row();
    }
    cross -= camera_centroid.as_col() * offset_sum.as_row();
    candidates[e] = rigid_motion_from_cross_covariance(cross, control[0], camera_centroid);
  }
  double best_error = infinity;
  for (const TooN::SE3<double>& candidate : candidates) {
    const double error = reprojection_error(candidate, world_points, image_points, camera);
    if (error < best_error) {
      best_error = error;
      pose = candidate;
    }
  }
  return best_error;
}

}  // namespace vision
