/*
 * Checks symmetric_eigen against the properties its header promises rather than stored answers:
 * ascending eigenvalues, unit and mutually orthogonal eigenvector rows and a small residual A v -
 * lambda v. It runs over seeded random matrices, matrices with repeated or zero eigenvalues, one
 * case with known eigenvalues, and a non-finite input that must be refused.
 */
#include "sdk/vision/symmetric_eigen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vision {
namespace {

template <int N>
void expect_decomposes(const TooN::Matrix<N>& a, double tolerance) {
  TooN::Vector<N> values;
  TooN::Matrix<N> vectors;
  ASSERT_TRUE(symmetric_eigen<N>(a, values, vectors));
  // The residual bound grows with the largest entry but never goes below 1, so small matrices are
  // held to the absolute tolerance.
  double scale = 1;
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) scale = std::max(scale, std::fabs(a[r][c]));
  for (int i = 0; i < N; ++i) {
    if (i > 0) EXPECT_LE(values[i - 1], values[i]);
    EXPECT_NEAR(TooN::norm(vectors[i]), 1, 1e-12);
    EXPECT_LT(TooN::norm(a * vectors[i] - values[i] * vectors[i]), tolerance * scale) << i;
    for (int j = 0; j < i; ++j) EXPECT_NEAR(vectors[i] * vectors[j], 0, 1e-12);
  }
}

TEST(SymmetricEigen, DecomposesRandomAndStructuredMatrices) {
  std::mt19937 rng(71);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 50; ++trial) {
    TooN::Matrix<12> b;
    for (int r = 0; r < 12; ++r)
      for (int c = 0; c < 12; ++c) b[r][c] = u(rng);
    // Positive semi-definite of rank 8 (four exact zero eigenvalues), and a general one.
    TooN::Matrix<12, 8> thin = b.template slice<0, 0, 12, 8>();
    expect_decomposes<12>(thin * thin.T(), 1e-13);
    expect_decomposes<12>(b + b.T(), 1e-13);
    TooN::Matrix<9> c = b.template slice<0, 0, 9, 9>();
    expect_decomposes<9>(c * c.T(), 1e-13);
  }
  // Repeated eigenvalues and an already diagonal matrix.
  expect_decomposes<3>(TooN::Identity, 1e-15);
  // The block [[2, 1], [1, 2]] has eigenvalues 1 and 3, so together with the 3 below it the
  // eigenvalue 3 is double and only its plane is fixed.
  expect_decomposes<3>(TooN::Data(2, 1, 0, 1, 2, 0, 0, 0, 3), 1e-14);
  TooN::Matrix<12> diagonal = TooN::Zeros;
  // The entries run 0, 2, 4, 1, 3, 0, 2, and so on, so each value repeats.
  for (int i = 0; i < 12; ++i) diagonal[i][i] = (i * 7) % 5;
  expect_decomposes<12>(diagonal, 1e-15);
}

TEST(SymmetricEigen, KnownValues) {
  TooN::Vector<3> values;
  TooN::Matrix<3> vectors;
  ASSERT_TRUE(symmetric_eigen<3>(TooN::Data(2, 1, 0, 1, 2, 0, 0, 0, 5), values, vectors));
  EXPECT_NEAR(values[0], 1, 1e-14);
  EXPECT_NEAR(values[1], 3, 1e-14);
  EXPECT_NEAR(values[2], 5, 1e-14);
  // The eigenvector of 1 is (1, -1, 0) / sqrt 2 up to sign, so its first two entries differ by
  // sqrt 2 in magnitude whichever sign comes out.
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
