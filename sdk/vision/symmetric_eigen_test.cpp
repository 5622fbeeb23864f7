#include "sdk/vision/symmetric_eigen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vision {
namespace {

template <int N>
double largest_entry(const TooN::Matrix<N>& a) {
  double scale = 1;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) scale = std::max(scale, std::fabs(a[r][c]));
  return scale;
}

// The K pairs are orthonormal eigenpairs of a, their values in increasing order.
template <int N, int K>
void expect_eigenpairs(const TooN::Matrix<N>& a, const TooN::Vector<K>& values,
                       const TooN::Matrix<K, N>& vectors, double tolerance) {
  const double scale = largest_entry<N>(a);
  for (int i = 0; i < K; ++i) {
    if (i > 0) {
      EXPECT_LE(values[i - 1], values[i]);
    }
    EXPECT_NEAR(TooN::norm(vectors[i]), 1, 1e-12);
    EXPECT_LT(TooN::norm(a * vectors[i] - values[i] * vectors[i]), tolerance * scale) << i;
    for (int j = 0; j < i; ++j) EXPECT_NEAR(vectors[i] * vectors[j], 0, 1e-12);
  }
}

template <int N>
void expect_decomposes(const TooN::Matrix<N>& a, double tolerance) {
  TooN::Vector<N> values;
  TooN::Matrix<N> vectors;
  ASSERT_TRUE(symmetric_eigen<N>(a, values, vectors));
  expect_eigenpairs<N, N>(a, values, vectors, tolerance);
}

// Entries uniform in [-1, 1].
TooN::Matrix<12> random_matrix(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  TooN::Matrix<12> b;
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c) b[r][c] = u(rng);
  return b;
}

TEST(SymmetricEigen, DecomposesRandomAndStructuredMatrices) {
  std::mt19937 rng(71);
  for (int trial = 0; trial < 50; ++trial) {
    const TooN::Matrix<12> b = random_matrix(rng);
    // Positive semi-definite of rank 8 (four exact zero eigenvalues), and a general one.
    TooN::Matrix<12, 8> thin = b.template slice<0, 0, 12, 8>();
    expect_decomposes<12>(thin * thin.T(), 1e-13);
    expect_decomposes<12>(b + b.T(), 1e-13);
    TooN::Matrix<9> c = b.template slice<0, 0, 9, 9>();
    expect_decomposes<9>(c * c.T(), 1e-13);
  }
  // Repeated eigenvalues and an already diagonal matrix.
  expect_decomposes<3>(TooN::Identity, 1e-15);
  expect_decomposes<3>(TooN::Data(2, 1, 0, 1, 2, 0, 0, 0, 3), 1e-14);
  TooN::Matrix<12> diagonal = TooN::Zeros;
  for (int i = 0; i < 12; ++i) diagonal[i][i] = (i * 7) % 5;
  expect_decomposes<12>(diagonal, 1e-15);
}

template <int N, int K>
void expect_smallest_match_full(const TooN::Matrix<N>& a, double tolerance) {
  TooN::Vector<N> all_values;
  TooN::Matrix<N> all_vectors;
  ASSERT_TRUE(symmetric_eigen<N>(a, all_values, all_vectors));
  TooN::Vector<K> values;
  TooN::Matrix<K, N> vectors;
  ASSERT_TRUE((smallest_symmetric_eigen<N, K>(a, values, vectors)));
  expect_eigenpairs<N, K>(a, values, vectors, tolerance);
  const double scale = largest_entry<N>(a);
  for (int i = 0; i < K; ++i) EXPECT_NEAR(values[i], all_values[i], tolerance * scale) << i;
  // Where the K-th eigenvalue stands apart from the next, the vectors span the same space as
  // the full decomposition's first K.
  if (all_values[K] - all_values[K - 1] > 1e-6 * scale) {
    for (int i = 0; i < K; ++i) {
      TooN::Vector<N> rest = all_vectors[i];
      for (int j = 0; j < K; ++j) rest -= (vectors[j] * all_vectors[i]) * vectors[j];
      EXPECT_LT(TooN::norm(rest), 1e-9) << i;
    }
  }
}

TEST(SmallestSymmetricEigen, MatchesTheFullDecomposition) {
  std::mt19937 rng(72);
  for (int trial = 0; trial < 50; ++trial) {
    const TooN::Matrix<12> b = random_matrix(rng);
    // Four exact zero eigenvalues (a cluster inverse iteration must pull apart), one, and none;
    // scaled as the pose solvers' normal matrices are.
    TooN::Matrix<12, 8> thin8 = b.template slice<0, 0, 12, 8>();
    expect_smallest_match_full<12, 4>(1e7 * thin8 * thin8.T(), 1e-13);
    TooN::Matrix<12, 11> thin11 = b.template slice<0, 0, 12, 11>();
    expect_smallest_match_full<12, 4>(1e5 * thin11 * thin11.T(), 1e-13);
    expect_smallest_match_full<12, 4>(b + b.T(), 1e-13);
    TooN::Matrix<9> c = b.template slice<0, 0, 9, 9>();
    expect_smallest_match_full<9, 1>(c * c.T(), 1e-13);
  }
  // Repeated eigenvalues, and a diagonal matrix whose tridiagonal form splits into blocks.
  TooN::Matrix<12> diagonal = TooN::Zeros;
  for (int i = 0; i < 12; ++i) diagonal[i][i] = (i * 7) % 5;
  expect_smallest_match_full<12, 4>(diagonal, 1e-15);
  expect_smallest_match_full<12, 4>(TooN::Matrix<12>(TooN::Identity), 1e-15);
}

TEST(SmallestSymmetricEigen, RejectsNonFiniteInput) {
  TooN::Matrix<12> a = TooN::Identity;
  a[3][7] = a[7][3] = INFINITY;
  TooN::Vector<4> values;
  TooN::Matrix<4, 12> vectors;
  EXPECT_FALSE((smallest_symmetric_eigen<12, 4>(a, values, vectors)));
}

TEST(SymmetricEigen, KnownValues) {
  TooN::Vector<3> values;
  TooN::Matrix<3> vectors;
  ASSERT_TRUE(symmetric_eigen<3>(TooN::Data(2, 1, 0, 1, 2, 0, 0, 0, 5), values, vectors));
  EXPECT_NEAR(values[0], 1, 1e-14);
  EXPECT_NEAR(values[1], 3, 1e-14);
  EXPECT_NEAR(values[2], 5, 1e-14);
  EXPECT_NEAR(std::fabs(vectors[0][0] - vectors[0][1]), std::sqrt(2.0), 1e-14);
}

TEST(SymmetricEigen, RejectsNonFiniteInput) {
  TooN::Matrix<3> a = TooN::Identity;
  a[1][2] = a[2][1] = NAN;
  TooN::Vector<3> values;
  TooN::Matrix<3> vectors;
  EXPECT_FALSE(symmetric_eigen<3>(a, values, vectors));
}

}  // namespace
}  // namespace vision
