/*
 * Closed-form pose solvers built on a few shared helpers. solve_p3p turns three bearings into a
 * monic quartic and solves it with solve_quartic, which uses the largest root of a resolvent
 * cubic. It then refines each positive root with Newton steps and passes the camera-frame triangle
 * to pose_from_point_triplets. That function and align_point_sets both clean their raw rotation
 * with orthonormalise_rotation, and on failure they return identity rotation with a NaN
 * translation, which is_finite_pose rejects. The two-point solver reduces its constraints to one
 * equation in the angle about y and returns both solutions.
 */
#include "sdk/vision/pose_solvers.h"

#include <TooN/GR_SVD.h>
#include <TooN/gaussian_elimination.h>

#include <cmath>
#include <iostream>
#include <limits>

namespace vision {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Failure value: an identity rotation with a NaN translation, so is_finite_pose rejects it.
TooN::SE3<double> non_finite_pose() {
  return TooN::SE3<double>(TooN::SO3<double>(), TooN::makeVector(kNaN, kNaN, kNaN));
}

bool is_finite(const TooN::Vector<3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Scalar triple product of the rows, m0 · (m1 × m2), which equals the determinant.
double determinant3(const TooN::Matrix<3>& m) {
  return m[0] * (m[1] ^ m[2]);
}

// Largest real root of the depressed resolvent cubic w^3 + P w + Q = 0.
double largest_cubic_root(double P, double Q) {
  const double third_p = P / 3;
  // delta >= 0 means one real root (or a repeated one) and Cardano's formula applies; below 0 all
  // three roots are real and the trigonometric form is used. Example: P = -3, Q = 0 gives delta =
  // -4 and the result 2 cos(pi/6) = sqrt(3), the largest of 0 and ±sqrt(3).
  const double delta = 4 * third_p * third_p * third_p + Q * Q;
  if (delta >= 0) {
    // s takes the sign of Q so that Q and sqrt(delta) add rather than cancel.
    const double s = Q < 0 ? Q - std::sqrt(delta) : Q + std::sqrt(delta);
    const double u = std::cbrt(-s / 2);
    // u is 0 only for P = Q = 0, the triple root w = 0; dividing would make it NaN.
    return u == 0 ? 0 : u - third_p / u;
  }
  // The atan2 angle lies in [0, pi], so a third of it gives the largest cosine of the three
  // trigonometric roots.
  return 2 * std::sqrt(-third_p) * std::cos(std::atan2(std::sqrt(-delta) / 2, -Q / 2) / 3);
}

// Monic quartic in Horner form; c holds the coefficients of x^3 down to x^0.
double quartic_value(const double c[4], double x) {
  return (((x + c[0]) * x + c[1]) * x + c[2]) * x + c[3];
}

// Derivative of quartic_value, used for the Newton steps in solve_p3p.
double quartic_slope(const double c[4], double x) {
  return ((4 * x + 3 * c[0]) * x + 2 * c[1]) * x + c[2];
}

}  // namespace

bool is_finite_pose(const TooN::SE3<double>& pose) {
  const TooN::Matrix<3>& r = pose.get_rotation().get_matrix();
  return is_finite(r[0]) && is_finite(r[1]) && is_finite(r[2]) && is_finite(pose.get_translation());
}

bool orthonormalise_rotation(const TooN::Matrix<3>& m, TooN::SO3<double>& out) {
  TooN::Matrix<3> r = m;
  // Rows are normalised in order, and each later row has its projections on the earlier rows
  // removed, so row 0 keeps its direction.
  r[0] = TooN::unit(r[0]);
  r[1] -= r[0] * (r[0] * r[1]);
  r[1] = TooN::unit(r[1]);
  r[2] -= r[0] * (r[0] * r[2]);
  r[2] -= r[1] * (r[1] * r[2]);
  r[2] = TooN::unit(r[2]);
  // A zero row divides by zero in unit and leaves non-finite entries.
  if (!is_finite(r[0]) || !is_finite(r[1]) || !is_finite(r[2])) return false;
  // The negated test also rejects a NaN determinant; a negative one means a reflection.
  if (!(determinant3(r) > 0)) return false;
  out = TooN::SO3<double>(r);
  return true;
}

int solve_quartic(double a, double b, double c, double d, double roots[4]) {
  const double a2 = a * a;
  // p, q and r are the coefficients of the depressed quartic in y = x + a/4, and shift maps each y
  // back to x.
  const double p = b - 3 * a2 / 8;
  const double q = c - a * b / 2 + a2 * a / 8;
  const double r = d - a * c / 4 + a2 * b / 16 - 3 * a2 * a2 / 256;
  const double shift = -a / 4;

  int n = 0;
  // With |q| < 1e-9 the quartic is biquadratic in y and is solved for y^2, the larger y^2 first.
  // Example: x^4 + 4x^3 + x^2 - 6x has q = 0, p = -5, r = 4 and shift -1, so y^2 = 4 or 1, written
  // as -3, 1, -2, 0.
  if (q * q < 1e-18) {
    const double disc = p * p - 4 * r;
    if (disc < 0) return 0;
    const double big = -p + std::sqrt(disc);
    // big is the larger y^2; if even it is negative, no y is real.
    if (big < 0) return 0;
    const double y1 = std::sqrt(big / 2);
    roots[n++] = -y1 + shift;
    roots[n++] = y1 + shift;
    const double small = -p - std::sqrt(disc);
    if (small >= 0) {
      const double y2 = std::sqrt(small / 2);
      roots[n++] = -y2 + shift;
      roots[n++] = y2 + shift;
    }
    return n;
  }

  // Ferrari's resolvent cubic in depressed form; m undoes that depression and splits the quartic
  // into two real quadratic factors in y.
  const double P = -p * p / 12 - r;
  const double Q = p * r / 3 - p * p * p / 108 - q * q / 8;
  const double m = largest_cubic_root(P, Q) - p / 3;
  // k = sqrt(2m) is the linear coefficient of the factors y^2 ∓ k y + ...; f divides by it, so m
  // <= 0 or NaN returns no roots.
  const double k = std::sqrt(2 * m);
  if (!(k > 0)) return 0;
  const double e = 2 * p + 2 * m;
  const double f = 2 * q / k;
  // Each factor gives its two real roots only when its discriminant -(e ± f) is at least 0; at
  // exactly 0 the double root is written twice.
  if (e + f <= 0) {
    const double s = std::sqrt(-e - f);
    roots[n++] = (k - s) / 2 + shift;
    roots[n++] = (k + s) / 2 + shift;
  }
  if (e - f <= 0) {
    const double s = std::sqrt(f - e);
    roots[n++] = -(k + s) / 2 + shift;
    roots[n++] = -(k - s) / 2 + shift;
  }
  return n;
}

TooN::SE3<double> pose_from_point_triplets(const TooN::Vector<3>& p1, const TooN::Vector<3>& p2,
                                           const TooN::Vector<3>& p3, const TooN::Vector<3>& q1,
                                           const TooN::Vector<3>& q2, const TooN::Vector<3>& q3) {
  TooN::Matrix<3> w, u;
  // Two edges from vertex 1 plus their cross product form a basis, and a rotation carries each of
  // them, so three equations fix R.
  w[0] = p2 - p1;
  w[1] = p3 - p1;
  w[2] = w[1] ^ w[0];
  u[0] = q2 - q1;
  u[1] = q3 - q1;
  u[2] = u[1] ^ u[0];
  // Rows w_k and u_k: W R^T = U, so R^T is the solution of the system.
  const TooN::Matrix<3> rt = TooN::gaussian_elimination(w, u);
  TooN::SO3<double> rotation;
  // Collinear points make w singular, and the non-finite result fails the rotation check.
  if (!orthonormalise_rotation(rt.T(), rotation)) return non_finite_pose();
  // The translation makes R p1 + t = q1.
  return TooN::SE3<double>(rotation, q1 - rotation * p1);
}

int solve_p3p(const TooN::Vector<3>& p1, const TooN::Vector<3>& p2, const TooN::Vector<3>& p3,
              const TooN::Vector<3>& f1_in, const TooN::Vector<3>& f2_in,
              const TooN::Vector<3>& f3_in, PoseList& poses) {
  // The cosines below are dot products of the bearings, so they need unit length; only the
  // directions of the inputs matter.
  const TooN::Vector<3> f1 = TooN::unit(f1_in), f2 = TooN::unit(f2_in), f3 = TooN::unit(f3_in);
  // Squared sides of the world triangle. Side a = p2p3 is seen under the angle between f2 and f3
  // (ca), and likewise for b and c.
  const double c2 = TooN::norm_sq(p2 - p1);
  const double b2 = TooN::norm_sq(p3 - p1);
  const double a2 = TooN::norm_sq(p3 - p2);
  const double ca = f2 * f3, cb = f1 * f3, cg = f1 * f2;
  const double k1 = a2 / b2, k2 = a2 / c2, k3 = k1 * k2;

  const double s = k3 - k1 - k2;
  const double t = k1 + k3 - k2;
  const double a4 = s * s - 4 * k3 * ca * ca;
  const double a3 =
      4 * s * cg * k2 * (1 - k1) + 4 * k1 * ca * (cb * (k2 + k3 - k1) + 2 * k2 * ca * cg);
  const double a2c =
      4 * k1 * (cb * cb * k1 * (1 - k2) + ca * ca * (k1 - k2) - 2 * k2 * (k1 + 1) * ca * cb * cg) +
      2 * t * s + 4 * cg * cg * k2 * k2 * (1 - k1) * (1 - k1);
  const double a1 =
      4 * t * cg * k2 * (1 - k1) + 4 * k1 * (ca * cb * (k2 + k3 - k1) + 2 * k3 * cb * cb * cg);
  const double a0 = t * t - 4 * k1 * k3 * cb * cb;

  // Dividing by a4 makes the quartic monic; its unknown x is the depth ratio d2 / d1.
  const double coeffs[4] = {a3 / a4, a2c / a4, a1 / a4, a0 / a4};
  double roots[4];
  const int n = solve_quartic(coeffs[0], coeffs[1], coeffs[2], coeffs[3], roots);

  int appended = 0;
  for (int i = 0; i < n; ++i) {
    double x = roots[i];
    // A depth ratio must be positive; the negated test also drops NaN roots.
    if (!(x > 0)) continue;
    // At most three Newton steps on the monic quartic; a zero slope stops them.
    for (int step = 0; step < 3; ++step) {
      const double slope = quartic_slope(coeffs, x);
      if (slope == 0) break;
      x -= quartic_value(coeffs, x) / slope;
    }
    // dd = |f1 - x f2|^2. The first two camera-frame points are d1 sqrt(dd) apart, which must
    // equal sqrt(c2), and that gives d1 below.
    const double dd = 1 + x * x - 2 * x * cg;
    const double l = x * x - k2 * dd;
    // y, the ratio d3 / d1, is linear once x is known; den == 0 leaves it undefined, so that root
    // is skipped.
    const double den = (1 - k1) * l - (x * x - k1);
    if (den == 0) {
      std::cerr << "skipped" << std::endl;
      continue;
    }
    const double y = -2 * ((k1 * cb - x * ca) * l + x * ca * (x * x - k1)) / den;
    const double d1 = std::sqrt(c2 / dd);
    const TooN::SE3<double> pose =
        pose_from_point_triplets(p1, p2, p3, d1 * f1, x * d1 * f2, y * d1 * f3);
    // A degenerate triangle gives no usable pose; dropping it here keeps NaN rotations out of
    // every consumer.
    if (!is_finite_pose(pose)) continue;
    poses.push_back(pose);
    ++appended;
  }
  return appended;
}

void solve_two_point_pose_known_vertical(double x1, double y1, double x2, double y2,
                                         const TooN::Vector<3>& world1,
                                         const TooN::Vector<3>& world2, const TooN::Matrix<3>& rc,
                                         PoseList& poses) {
  poses.clear();
  const double dy = y1 - y2, dx = x1 - x2;
  // The depth comes from the difference of the two y equations; on one image row it is
  // undetermined by them.
  if (dy == 0 || !std::isfinite(dy) || !std::isfinite(dx)) return;

  // With Z = Ry X = c (X.x, 0, X.z) + s (X.z, 0, -X.x) + (0, X.y, 0), each point gives
  // a_i.Z + tx - x_i tz = 0 and b_i.Z + ty - y_i tz = 0.
  const TooN::Vector<3> a1 = rc[0] - x1 * rc[2], b1 = rc[1] - y1 * rc[2];
  const TooN::Vector<3> a2 = rc[0] - x2 * rc[2], b2 = rc[1] - y2 * rc[2];
  // Eliminating t: g1.Z1 - g2.Z2 = 0, i.e. alpha cos + beta sin + gamma = 0.
  const TooN::Vector<3> g1 = dy * a1 - dx * b1, g2 = dy * a2 - dx * b2;
  const double alpha =
      g1[0] * world1[0] + g1[2] * world1[2] - g2[0] * world2[0] - g2[2] * world2[2];
  const double beta = g1[0] * world1[2] - g1[2] * world1[0] - g2[0] * world2[2] + g2[2] * world2[0];
  const double gamma = g1[1] * world1[1] - g2[1] * world2[1];

  const double rho2 = alpha * alpha + beta * beta;
  // No real angle exists when gamma^2 > rho^2, and rho2 = 0 leaves phi undefined; the negated test
  // also rejects NaN.
  if (!(rho2 - gamma * gamma >= 0) || rho2 == 0) return;
  const double rho = std::sqrt(rho2);
  const double phi = std::atan2(beta, alpha);
  // The clamp absorbs rounding just past ±1. theta = phi ± spread solves rho cos(theta - phi) =
  // -gamma; for example gamma = 0 gives spread pi/2 and two angles pi apart, and spread 0 pushes
  // the same pose twice.
  const double spread = std::acos(std::max(-1.0, std::min(1.0, -gamma / rho)));

  for (double theta : {phi + spread, phi - spread}) {
    const double c = std::cos(theta), s = std::sin(theta);
    TooN::Matrix<3> ry = TooN::Data(c, 0, s, 0, 1, 0, -s, 0, c);
    const TooN::Vector<3> z1 = ry * world1, z2 = ry * world2;
    // tz comes from the difference of the two b equations, with dy nonzero; tx and ty then follow
    // from point 1's equations.
    const double tz = (b1 * z1 - b2 * z2) / dy;
    const TooN::Vector<3> t = TooN::makeVector(x1 * tz - a1 * z1, y1 * tz - b1 * z1, tz);
    poses.push_back(TooN::SE3<double>(TooN::SO3<double>(ry), t));
  }
}

TooN::SE3<double> align_point_sets(const std::vector<TooN::Vector<3>>& world_points,
                                   const std::vector<TooN::Vector<3>>& camera_points) {
  const size_t n = world_points.size();
  // Empty or unequal-length inputs return the failure pose.
  if (n == 0 || camera_points.size() != n) return non_finite_pose();
  TooN::Vector<3> w0 = TooN::Zeros, q0 = TooN::Zeros;
  for (size_t i = 0; i < n; ++i) {
    w0 += world_points[i];
    q0 += camera_points[i];
  }
  w0 /= double(n);
  q0 /= double(n);
  if (!is_finite(w0) || !is_finite(q0)) return non_finite_pose();

  TooN::Matrix<3> h = TooN::Zeros;
  for (size_t i = 0; i < n; ++i) {
    // Cross-covariance of the centred points with camera on the left, so U V^T maps world
    // directions onto camera ones.
    h += (camera_points[i] - q0).as_col() * (world_points[i] - w0).as_row();
  }
  // The in-header Golub-Reinsch SVD is several times faster than LAPACK's on 3x3.
  TooN::GR_SVD<3, 3> svd(h);
  // Sorting the singular values puts the smallest last, which the flip below relies on.
  svd.reorder();
  TooN::Matrix<3> u = svd.get_U();
  const TooN::Matrix<3> vt = svd.get_V().T();
  // A reflection is corrected by flipping the singular vector of the smallest singular
  // value; flipping a row of R instead goes badly wrong for planar point sets.
  if (determinant3(u * vt) < 0) u.T()[2] = -u.T()[2];
  TooN::SO3<double> rotation;
  if (!orthonormalise_rotation(u * vt, rotation)) return non_finite_pose();
  // The translation maps the world centroid onto the camera centroid: R w0 + t = q0.
  return TooN::SE3<double>(rotation, q0 - rotation * w0);
}

}  // namespace vision
