/*
 * Checks both Cholesky classes against known results. The 3x3 class must match TooN's own
 * Lapack_Cholesky and give A x = b and an inverse with inverse · A = I. The any-size class must
 * solve a 7x7 system, invert it and hand its buffer back. Tests also cover the info reported for
 * matrices that are not positive definite, the empty system, and the size checks.
 */
#include "sdk/vision/bundleadjuster/lapack_cholesky.h"

#include <TooN/Lapack_Cholesky.h>
#include <gtest/gtest.h>

#include <vector>

namespace bundleadjuster {
namespace lapack {
namespace {

// TooN's own class of the same name, used side by side as the reference.
using namespace TooN;

Matrix<3> spd3() {
  Matrix<3> b = Data(2.0, 0.5, -1.0, 0.3, 1.5, 0.7, -0.4, 0.2, 3.0);
  // b bᵀ is positive semidefinite, so adding the identity raises every eigenvalue by at least 1
  // and makes the matrix positive definite.
  return b * b.T() + Identity;
}

TEST(LapackCholeskyTest, ThreeByThreeSolvesAndInvertsLikeTooN) {
  const Matrix<3> a = spd3();
  const Vector<3> b = makeVector(1.0, -2.0, 0.5);
  const bundleadjuster::lapack::Lapack_Cholesky<3> ours(a);
  const TooN::Lapack_Cholesky<3> theirs(a);
  ASSERT_TRUE(ours.positive_definite());
  const Vector<3> x = ours.backsub(b);
  const Vector<3> reference = theirs.backsub(b);
  const Matrix<3> inverse = ours.get_inverse();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(x[i], reference[i], 1e-12);
    EXPECT_NEAR((a * x)[i], b[i], 1e-12);
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR((inverse * a)(i, j), i == j ? 1.0 : 0.0, 1e-12);
      // The match is exact because get_inverse writes one sum into both mirrored entries.
      EXPECT_EQ(inverse(i, j), inverse(j, i));
    }
  }
}

TEST(LapackCholeskyTest, AnySizeSolvesInPlaceAndHandsTheStorageBack) {
  const int n = 7;
  std::vector<double> a(n * n);
  for (int i = 0; i < n; ++i) {
    // The Hilbert matrix, which is positive definite, plus the identity.
    for (int j = 0; j < n; ++j) a[i * n + j] = 1.0 / (1 + i + j) + (i == j ? 1.0 : 0.0);
  }
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i) b[i] = i - 3.0;
  // a is an lvalue, so the by-value constructor takes a copy, and the original stays intact for
  // the residual checks below.
  Lapack_Cholesky<Dynamic> cholesky(a, n);
  ASSERT_TRUE(cholesky.positive_definite());
  std::vector<double> x = b;
  cholesky.backsub(x);
  for (int i = 0; i < n; ++i) {
    double row = 0.0;
    for (int j = 0; j < n; ++j) row += a[i * n + j] * x[j];
    EXPECT_NEAR(row, b[i], 1e-12);
  }
  const std::vector<double> inverse = cholesky.get_inverse();
  for (int i = 0; i < n; ++i) {
    double diagonal = 0.0;
    // Multiplies row i of the inverse by column i of a, giving the diagonal of inverse · a.
    for (int j = 0; j < n; ++j) diagonal += inverse[i * n + j] * a[j * n + i];
    EXPECT_NEAR(diagonal, 1.0, 1e-10);
  }
  EXPECT_EQ(std::move(cholesky).release().size(), size_t(n * n));
}

TEST(LapackCholeskyTest, ReportsTheFirstMinorThatIsNotPositiveDefinite) {
  struct Case {
    Matrix<3> matrix;
    int info;
  };
  // First case: pivot -1 at j = 1. Third case: a zero first pivot is not > 0, so info is 1.
  // Singular case: L10 = 1, then pivot 1 - 1 = 0 at j = 1.
  const Case cases[] = {
      {Data(1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0), 2},
      {Data(1.0, 2.0, 0.0, 2.0, 1.0, 0.0, 0.0, 0.0, 1.0), 2},  // positive diagonal, indefinite
      {Data(0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0), 1},
      {Data(1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0), 2},  // singular
  };
  for (const Case& c : cases) {
    const Lapack_Cholesky<3> cholesky(c.matrix);
    EXPECT_FALSE(cholesky.positive_definite());
    EXPECT_EQ(cholesky.info(), c.info);
  }
  std::vector<double> dynamic = {4.0, 2.0, 2.0, -3.0};
  // Pivot 4 gives root 2 and L10 = 1, then -3 - 1 = -4, so dpotrf reports the second minor.
  EXPECT_EQ(Lapack_Cholesky<Dynamic>(dynamic, 2).info(), 2);
}

TEST(LapackCholeskyTest, EmptySystemIsTriviallySolved) {
  // factorise returns 0 at once for size 0, so positive_definite() holds.
  Lapack_Cholesky<Dynamic> cholesky(std::vector<double>(), 0);
  EXPECT_TRUE(cholesky.positive_definite());
  std::vector<double> b;
  cholesky.backsub(b);
  EXPECT_TRUE(b.empty());
}

TEST(LapackCholeskyTest, RejectsAMatrixOfTheWrongSize) {
  // 5 elements are not 2 x 2, so the constructor throws before factorising.
  EXPECT_THROW(Lapack_Cholesky<Dynamic>(std::vector<double>(5), 2), std::invalid_argument);
  Lapack_Cholesky<Dynamic> cholesky(std::vector<double>{2.0}, 1);
  std::vector<double> b(2);
  EXPECT_THROW(cholesky.backsub(b), std::invalid_argument);
}

}  // namespace
}  // namespace lapack
}  // namespace bundleadjuster
