#include "sdk/vision/symmetric_eigen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vision {

namespace {

// Householder reduction of the symmetric z to tridiagonal form T = Q^T z Q. On return d holds
// T's diagonal, e its sub-diagonal (e[0] = 0), and h[i] the scale of reflector i, 0 where there
// is none; reflector i, I - u u^T / h[i], acts on indices below i with u in row i of z and
// u / h[i] in column i.
template <int N>
void reduce_to_tridiagonal(double z[N][N], double d[N], double e[N], double h_out[N]) {
  for (int i = N - 1; i > 0; --i) {
    const int l = i - 1;
    double h = 0;
    if (l > 0) {
      double scale = 0;
      for (int k = 0; k <= l; ++k) scale += std::fabs(z[i][k]);
      if (scale == 0) {
        e[i] = z[i][l];
      } else {
        // Reciprocals multiplied rather than divisions in the loops: the divider is the
        // bottleneck at these sizes.
        const double inverse_scale = 1 / scale;
        for (int k = 0; k <= l; ++k) {
          z[i][k] *= inverse_scale;
          h += z[i][k] * z[i][k];
        }
        double f = z[i][l];
        double g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        z[i][l] = f - g;
        f = 0;
        const double inverse_h = 1 / h;
        for (int j = 0; j <= l; ++j) {
          z[j][i] = z[i][j] * inverse_h;
          g = 0;
          for (int k = 0; k <= j; ++k) g += z[j][k] * z[i][k];
          for (int k = j + 1; k <= l; ++k) g += z[k][j] * z[i][k];
          e[j] = g * inverse_h;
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
    h_out[i] = h;
  }
  h_out[0] = 0;
  e[0] = 0;
  for (int i = 0; i < N; ++i) d[i] = z[i][i];
}

// The reduction of reduce_to_tridiagonal, with Q written over z.
template <int N>
void tridiagonalise(double z[N][N], double d[N], double e[N]) {
  double h[N];
  reduce_to_tridiagonal<N>(z, d, e, h);
  for (int i = 0; i < N; ++i) {
    const int l = i - 1;
    if (h[i] != 0) {
      for (int j = 0; j <= l; ++j) {
        double g = 0;
        for (int k = 0; k <= l; ++k) g += z[i][k] * z[k][j];
        for (int k = 0; k <= l; ++k) z[k][j] -= g * z[k][i];
      }
    }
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

// Eigenvalues of the symmetric 2x2 matrix [[a, b], [b, c]]: first the one of larger
// magnitude, then the other from the determinant, which keeps it accurate when it is small.
void eigenvalues_2x2(double a, double b, double c, double& larger, double& smaller) {
  const double sum = a + c, difference = std::fabs(a - c), twice_b = std::fabs(2 * b);
  const double big = std::fabs(a) > std::fabs(c) ? a : c;
  const double small = std::fabs(a) > std::fabs(c) ? c : a;
  double root;
  if (difference > twice_b) {
    const double ratio = twice_b / difference;
    root = difference * std::sqrt(1 + ratio * ratio);
  } else if (difference < twice_b) {
    const double ratio = difference / twice_b;
    root = twice_b * std::sqrt(1 + ratio * ratio);
  } else {
    root = twice_b * std::sqrt(2.0);
  }
  if (sum == 0) {
    larger = 0.5 * root;
    smaller = -0.5 * root;
    return;
  }
  larger = 0.5 * (sum < 0 ? sum - root : sum + root);
  smaller = (big / larger) * small - (b / larger) * b;
}

// Eigenvalues only, in no particular order, of the tridiagonal (d, e) (e[i] joining rows
// i - 1 and i): implicit QL with the same shifts and splitting as diagonalise, in the form
// without square roots that works on the squared off-diagonal (Pal, Walker and Kahan): with
// no vectors to rotate, the chain of roots and divisions in each rotation is the whole cost,
// and this form has one division fewer in it. A 2x2 block left over is solved directly.
template <int N>
bool tridiagonal_eigenvalues(double d[N], const double e[N]) {
  double e2[N];
  for (int i = 0; i + 1 < N; ++i) e2[i] = e[i + 1] * e[i + 1];
  e2[N - 1] = 0;
  for (int l = 0; l < N;) {
    int iterations = 0;
    int m;
    for (;;) {
      for (m = l; m < N - 1; ++m) {
        const double bound = 1e-16 * (std::fabs(d[m]) + std::fabs(d[m + 1]));
        if (e2[m] <= bound * bound) break;
      }
      if (m == l) {
        ++l;
        break;
      }
      if (m == l + 1) {
        double larger, smaller;
        eigenvalues_2x2(d[l], std::sqrt(e2[l]), d[l + 1], larger, smaller);
        d[l] = larger;
        d[l + 1] = smaller;
        e2[l] = 0;
        l += 2;
        break;
      }
      if (iterations++ == 60) return false;
      const double off = std::sqrt(e2[l]);
      double sigma = (d[l + 1] - d[l]) / (2 * off);
      const double r = std::sqrt(sigma * sigma + 1);
      sigma = d[l] - off / (sigma + (sigma >= 0 ? r : -r));
      double c = 1, s = 0;
      double gamma = d[m] - sigma;
      double p = gamma * gamma;
      for (int i = m - 1; i >= l; --i) {
        const double bb = e2[i];
        const double sum = p + bb;
        if (i != m - 1) e2[i + 1] = s * sum;
        const double old_c = c;
        const double inverse = 1 / sum;
        // gamma^2 / c with c = p / sum, as gamma^2 sum / p: the division by p then runs
        // beside the one by sum instead of after it.
        const double growth = sum / p;
        c = p * inverse;
        s = bb * inverse;
        const double old_gamma = gamma;
        const double alpha = d[i];
        gamma = c * (alpha - sigma) - s * old_gamma;
        d[i + 1] = old_gamma + (alpha - gamma);
        p = c != 0 ? gamma * gamma * growth : old_c * bb;
      }
      e2[l] = s * p;
      d[l] = sigma + gamma;
    }
  }
  for (int i = 0; i < N; ++i)
    if (!std::isfinite(d[i])) return false;
  return true;
}

// Eigenvectors of the tridiagonal (d, e) for its eigenvalues lambda[0..K), by inverse
// iteration: the LU factors of T - lambda I with partial pivoting, pivots kept off zero,
// applied twice to fixed start vectors, the vectors orthonormalised in order after each
// step. With lambda accurate to rounding one step already leaves only rounding-level error
// outside the eigenspace, and the second squares what is left where eigenvalues lie close;
// the orthogonalisation separates the vectors of close or equal
// eigenvalues (for which only the span is determined anyway). The K systems are solved side
// by side so that their division chains overlap. False when a vector vanishes or overflows.
template <int N, int K>
bool tridiagonal_eigenvectors(const double d[N], const double e[N], double norm,
                              const double lambda[K], double x[K][N]) {
  // Row i of U: inverse_diagonal[i], upper[i] at i + 1 and second[i] at i + 2 (the fill-in
  // of a row exchange); lower[i] the multiplier that eliminated below row i.
  double lower[N][K], inverse_diagonal[N][K], upper[N][K], second[N][K];
  bool swapped[N][K];
  double diagonal[N][K];
  for (int i = 0; i < N; ++i) {
    for (int k = 0; k < K; ++k) {
      diagonal[i][k] = d[i] - lambda[k];
      upper[i][k] = i + 1 < N ? e[i + 1] : 0;
      lower[i][k] = i + 1 < N ? e[i + 1] : 0;
      second[i][k] = 0;
      swapped[i][k] = false;
    }
  }
  for (int i = 0; i + 1 < N; ++i) {
    for (int k = 0; k < K; ++k) {
      // Rows i and i + 1 hold (p, u, 0) and (l, q, w); the larger of p and l pivots.
      const double p = diagonal[i][k], u = upper[i][k], l = lower[i][k];
      const double q = diagonal[i + 1][k], w = i + 1 < N - 1 ? upper[i + 1][k] : 0;
      const bool exchange = std::fabs(p) < std::fabs(l);
      const double pivot = exchange ? l : p, other = exchange ? p : l;
      const double factor = pivot != 0 ? other / pivot : 0;
      diagonal[i][k] = pivot;
      lower[i][k] = factor;
      upper[i][k] = exchange ? q : u;
      diagonal[i + 1][k] = exchange ? u - factor * q : q - factor * u;
      second[i][k] = exchange ? w : 0;
      if (i + 1 < N - 1) upper[i + 1][k] = exchange ? -factor * w : w;
      swapped[i][k] = exchange;
    }
  }
  const double tiny = std::max(norm, 1e-300) * 2.2e-16;
  for (int i = 0; i < N; ++i) {
    for (int k = 0; k < K; ++k) {
      double pivot = diagonal[i][k];
      if (std::fabs(pivot) < tiny) pivot = pivot < 0 ? -tiny : tiny;
      inverse_diagonal[i][k] = 1 / pivot;
    }
  }

  double y[N][K];
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < N; ++i) {
    for (int k = 0; k < K; ++k) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      y[i][k] = double(state >> 11) * 0x1p-53 - 0.5;
    }
  }
  for (int iteration = 0; iteration < 2; ++iteration) {
    for (int i = 0; i + 1 < N; ++i) {
      for (int k = 0; k < K; ++k) {
        // Selects rather than branches: the exchanges follow no pattern a predictor learns.
        const double top = swapped[i][k] ? y[i + 1][k] : y[i][k];
        const double bottom = swapped[i][k] ? y[i][k] : y[i + 1][k];
        y[i][k] = top;
        y[i + 1][k] = bottom - lower[i][k] * top;
      }
    }
    for (int i = N - 1; i >= 0; --i) {
      for (int k = 0; k < K; ++k) {
        double sum = y[i][k];
        if (i + 1 < N) sum -= upper[i][k] * y[i + 1][k];
        if (i + 2 < N) sum -= second[i][k] * y[i + 2][k];
        y[i][k] = sum * inverse_diagonal[i][k];
      }
    }
    for (int k = 0; k < K; ++k) {
      for (int j = 0; j < k; ++j) {
        double dot = 0;
        for (int i = 0; i < N; ++i) dot += y[i][j] * y[i][k];
        for (int i = 0; i < N; ++i) y[i][k] -= dot * y[i][j];
      }
      double sum = 0;
      for (int i = 0; i < N; ++i) sum += y[i][k] * y[i][k];
      if (!(sum > 0) || !std::isfinite(sum)) return false;
      const double inverse = 1 / std::sqrt(sum);
      for (int i = 0; i < N; ++i) y[i][k] *= inverse;
    }
  }
  for (int k = 0; k < K; ++k)
    for (int i = 0; i < N; ++i) x[k][i] = y[i][k];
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

template <int N, int K>
bool smallest_symmetric_eigen(const TooN::Matrix<N>& a, TooN::Vector<K>& values,
                              TooN::Matrix<K, N>& vectors) {
  static_assert(K >= 1 && K <= N, "between one and N eigenpairs");
  double z[N][N], d[N], e[N], h[N];
  double norm = 0;
  for (int r = 0; r < N; ++r) {
    double row = 0;
    for (int c = 0; c < N; ++c) {
      if (!std::isfinite(a[r][c])) return false;
      z[r][c] = a[r][c];
      row += std::fabs(a[r][c]);
    }
    norm = std::max(norm, row);
  }
  reduce_to_tridiagonal<N>(z, d, e, h);
  double eigenvalues[N];
  std::copy(d, d + N, eigenvalues);
  if (!tridiagonal_eigenvalues<N>(eigenvalues, e)) return false;
  std::partial_sort(eigenvalues, eigenvalues + K, eigenvalues + N);

  double y[K][N];
  if (!tridiagonal_eigenvectors<N, K>(d, e, norm, eigenvalues, y)) return false;
  for (int k = 0; k < K; ++k) {
    values[k] = eigenvalues[k];
    // Back through the reflectors, first to last: Q y.
    double* x = y[k];
    for (int i = 1; i < N; ++i) {
      if (h[i] == 0) continue;
      double g = 0;
      for (int j = 0; j < i; ++j) g += z[i][j] * x[j];
      for (int j = 0; j < i; ++j) x[j] -= g * z[j][i];
    }
    for (int j = 0; j < N; ++j) vectors[k][j] = x[j];
  }
  return true;
}

template bool symmetric_eigen<3>(const TooN::Matrix<3>&, TooN::Vector<3>&, TooN::Matrix<3>&);
template bool symmetric_eigen<9>(const TooN::Matrix<9>&, TooN::Vector<9>&, TooN::Matrix<9>&);
template bool symmetric_eigen<12>(const TooN::Matrix<12>&, TooN::Vector<12>&, TooN::Matrix<12>&);
template bool smallest_symmetric_eigen<9, 1>(const TooN::Matrix<9>&, TooN::Vector<1>&,
                                             TooN::Matrix<1, 9>&);
template bool smallest_symmetric_eigen<12, 4>(const TooN::Matrix<12>&, TooN::Vector<4>&,
                                              TooN::Matrix<4, 12>&);

}  // namespace vision
