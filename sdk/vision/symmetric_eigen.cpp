#include "sdk/vision/symmetric_eigen.h"

#include <algorithm>
#include <cmath>

namespace vision {

namespace {

// Householder reduction of the symmetric z to tridiagonal form: on return z holds the
// orthogonal transformation, d the diagonal and e the sub-diagonal (e[0] = 0).
template <int N>
void tridiagonalise(double z[N][N], double d[N], double e[N]) {
  for (int i = N - 1; i > 0; --i) {
    const int l = i - 1;
    double h = 0;
    if (l > 0) {
      double scale = 0;
      for (int k = 0; k <= l; ++k) scale += std::fabs(z[i][k]);
      if (scale == 0) {
        e[i] = z[i][l];
      } else {
        for (int k = 0; k <= l; ++k) {
          z[i][k] /= scale;
          h += z[i][k] * z[i][k];
        }
        double f = z[i][l];
        double g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        z[i][l] = f - g;
        f = 0;
        for (int j = 0; j <= l; ++j) {
          z[j][i] = z[i][j] / h;
          g = 0;
          for (int k = 0; k <= j; ++k) g += z[j][k] * z[i][k];
          for (int k = j + 1; k <= l; ++k) g += z[k][j] * z[i][k];
          e[j] = g / h;
          f += e[j] * z[i][j];
        }
        const double hh = f / (h + h);
        for (int j = 0; j <= l; ++j) {
          f = z[i][j];
          e[j] = g = e[j] - hh * f;
          for (int k = 0; k <= j; ++k) z[j][k] -= f * e[k] + g * z[i][k];
        }
      }
    } else {
      e[i] = z[i][l];
    }
    d[i] = h;
  }
  d[0] = 0;
  e[0] = 0;
  for (int i = 0; i < N; ++i) {
    const int l = i - 1;
    if (d[i] != 0) {
      for (int j = 0; j <= l; ++j) {
        double g = 0;
        for (int k = 0; k <= l; ++k) g += z[i][k] * z[k][j];
        for (int k = 0; k <= l; ++k) z[k][j] -= g * z[k][i];
      }
    }
    d[i] = z[i][i];
    z[i][i] = 1;
    for (int j = 0; j <= l; ++j) z[j][i] = z[i][j] = 0;
  }
}

// Implicit QL with Wilkinson shifts on the tridiagonal (d, e), rotating the columns of z.
template <int N>
bool diagonalise(double d[N], double e[N], double z[N][N]) {
  for (int i = 1; i < N; ++i) e[i - 1] = e[i];
  e[N - 1] = 0;
  for (int l = 0; l < N; ++l) {
    int iterations = 0;
    int m;
    do {
      for (m = l; m < N - 1; ++m) {
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        if (std::fabs(e[m]) <= 1e-16 * dd) break;
      }
      if (m == l) break;
      if (iterations++ == 60) return false;
      double g = (d[l + 1] - d[l]) / (2 * e[l]);
      double r = std::sqrt(g * g + 1);
      g = d[m] - d[l] + e[l] / (g + (g >= 0 ? r : -r));
      double s = 1, c = 1, p = 0;
      int i;
      for (i = m - 1; i >= l; --i) {
        double f = s * e[i];
        const double b = c * e[i];
        // Entries stay far from overflow at the sizes used here, so the plain root serves.
        r = std::sqrt(f * f + g * g);
        e[i + 1] = r;
        if (r == 0) {
          d[i + 1] -= p;
          e[m] = 0;
          break;
        }
        s = f / r;
        c = g / r;
        g = d[i + 1] - p;
        r = (d[i] - g) * s + 2 * c * b;
        p = s * r;
        d[i + 1] = g + p;
        g = c * r - b;
        for (int k = 0; k < N; ++k) {
          f = z[k][i + 1];
          z[k][i + 1] = s * z[k][i] + c * f;
          z[k][i] = c * z[k][i] - s * f;
        }
      }
      if (r == 0 && i >= l) continue;
      d[l] -= p;
      e[l] = g;
      e[m] = 0;
    } while (m != l);
  }
  return true;
}

}  // namespace

template <int N>
bool symmetric_eigen(const TooN::Matrix<N>& a, TooN::Vector<N>& values, TooN::Matrix<N>& vectors) {
  double z[N][N], d[N], e[N];
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      if (!std::isfinite(a[r][c])) return false;
      z[r][c] = a[r][c];
    }
  tridiagonalise<N>(z, d, e);
  if (!diagonalise<N>(d, e, z)) return false;
  int order[N];
  for (int i = 0; i < N; ++i) order[i] = i;
  std::sort(order, order + N, [&](int x, int y) { return d[x] < d[y]; });
  for (int i = 0; i < N; ++i) {
    values[i] = d[order[i]];
    for (int k = 0; k < N; ++k) vectors[i][k] = z[k][order[i]];
  }
  return true;
}

template bool symmetric_eigen<3>(const TooN::Matrix<3>&, TooN::Vector<3>&, TooN::Matrix<3>&);
template bool symmetric_eigen<9>(const TooN::Matrix<9>&, TooN::Vector<9>&, TooN::Matrix<9>&);
template bool symmetric_eigen<12>(const TooN::Matrix<12>&, TooN::Vector<12>&, TooN::Matrix<12>&);

}  // namespace vision
