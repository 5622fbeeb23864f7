/*
 * Factorises symmetric positive definite matrices and uses the factor to solve linear systems and
 * to invert. The any-size class hands its buffer to LAPACK through three local wrappers. dpotrf
 * factorises the buffer in place, and dpotrs and dpotri then read only the lower factor it left.
 * The fixed-size class works out the same lower factor in closed form, row-major, and solves and
 * inverts by plain substitution. Both classes record LAPACK's positive info instead of throwing.
 * The fixed-size class refuses to solve or invert when info is non-zero.
 */
#include "sdk/vision/bundleadjuster/lapack_cholesky.h"

#include <TooN/lapack.h>

#include <cmath>
#include <stdexcept>

namespace bundleadjuster {
namespace lapack {
namespace {

const char kComputeFailed[] = "Exception in Lapack_Cholesky.do_compute()";
const char kBacksubFailed[] = "Exception in Lapack_Cholesky.backsub()";
const char kInverseFailed[] = "Exception in Lapack_Cholesky.get_inverse()";

// Returns LAPACK's positive info (not positive definite) and throws on a negative one.
int factorise(double* matrix, int size) {
  const char uplo = 'L';
  // LAPACK requires lda >= max(1, n), so a 0 x 0 matrix still passes 1. An empty matrix returns 0
  // and counts as positive definite.
  TooN::FortranInteger n = size, lda = size > 0 ? size : 1, info = 0;
  if (size == 0) return 0;
  TooN::dpotrf_(&uplo, &n, matrix, &lda, &info);
  if (info < 0) throw kComputeFailed;
  return static_cast<int>(info);
}

void solve(const double* factor, int size, double* b) {
  const char uplo = 'L';
  TooN::FortranInteger n = size, nrhs = 1, lda = size > 0 ? size : 1, ldb = lda, info = 0;
  if (size == 0) return;
  TooN::dpotrs_(&uplo, &n, &nrhs, factor, &lda, b, &ldb, &info);
  // With an 'L' factor, dpotrs reads only the lower triangle, so the untouched other half of the
  // buffer does not matter.
  if (info != 0) throw kBacksubFailed;
}

// In place: the factor becomes the full symmetric inverse.
void invert(double* factor, int size) {
  const char uplo = 'L';
  TooN::FortranInteger n = size, lda = size > 0 ? size : 1, info = 0;
  if (size == 0) return;
  // dpotri writes the inverse into the lower triangle only, so the loop below copies it into the
  // upper triangle.
  TooN::dpotri_(&uplo, &n, factor, &lda, &info);
  if (info != 0) throw kInverseFailed;
  // Column-major lower triangle (row >= column) mirrored into the upper one.
  for (int column = 0; column < size; ++column) {
    for (int row = column + 1; row < size; ++row) {
      factor[row * size + column] = factor[column * size + row];
    }
  }
}

}  // namespace

Lapack_Cholesky<TooN::Dynamic>::Lapack_Cholesky(std::vector<double> matrix, int size)
    : factor_(std::move(matrix)), size_(size) {
  // The product is formed in size_t so that a large size cannot overflow int. This check runs
  // before the data reaches LAPACK.
  if (size < 0 || factor_.size() != static_cast<size_t>(size) * static_cast<size_t>(size)) {
    throw std::invalid_argument("Lapack_Cholesky: matrix is not size x size");
  }
  info_ = factorise(factor_.data(), size_);
}

void Lapack_Cholesky<TooN::Dynamic>::backsub(std::vector<double>& b) const {
  if (b.size() != static_cast<size_t>(size_)) {
    throw std::invalid_argument("Lapack_Cholesky: right-hand side has the wrong size");
  }
  solve(factor_.data(), size_, b.data());
}

std::vector<double> Lapack_Cholesky<TooN::Dynamic>::get_inverse() const {
  // Inverting a copy keeps factor_ usable for later backsub calls.
  std::vector<double> inverse = factor_;
  invert(inverse.data(), size_);
  return inverse;
}

// factor_ holds the lower factor L row-major (A = L Lᵀ); its upper part stays zero.
template <int Size>
Lapack_Cholesky<Size>::Lapack_Cholesky(const TooN::Matrix<Size, Size, double>& matrix) {
  // The constructor works column by column: each pivot is the diagonal minus the squares already
  // in its row. For example, {1 2; 2 1} gives root 1 and L10 = 2, then pivot 1 - 4 = -3, so info
  // becomes 2.
  for (double& value : factor_) value = 0.0;
  for (int j = 0; j < Size; ++j) {
    double pivot = matrix(j, j);
    for (int k = 0; k < j; ++k) pivot -= factor_[j * Size + k] * factor_[j * Size + k];
    if (!(pivot > 0.0)) {  // NaN included, as LAPACK does
      info_ = j + 1;
      // The factor is left partly filled here, which is why backsub and get_inverse throw whenever
      // info_ is non-zero.
      return;
    }
    const double root = std::sqrt(pivot);
    factor_[j * Size + j] = root;
    for (int i = j + 1; i < Size; ++i) {
      double value = matrix(i, j);
      for (int k = 0; k < j; ++k) value -= factor_[i * Size + k] * factor_[j * Size + k];
      factor_[i * Size + j] = value / root;
    }
  }
}

template <int Size>
TooN::Vector<Size, double> Lapack_Cholesky<Size>::backsub(
    const TooN::Vector<Size, double>& b) const {
  // The failure is thrown as a bare const char*, not as a std::exception.
  if (info_ != 0) throw kBacksubFailed;
  TooN::Vector<Size, double> x = b;
  for (int i = 0; i < Size; ++i) {  // L y = b
    // Forward substitution runs on the rows of L, then back substitution runs on its columns,
    // which is Lᵀ, reusing x in place.
    for (int k = 0; k < i; ++k) x[i] -= factor_[i * Size + k] * x[k];
    x[i] /= factor_[i * Size + i];
  }
  for (int i = Size - 1; i >= 0; --i) {  // Lᵀ x = y
    for (int k = i + 1; k < Size; ++k) x[i] -= factor_[k * Size + i] * x[k];
    x[i] /= factor_[i * Size + i];
  }
  return x;
}

template <int Size>
TooN::Matrix<Size, Size, double> Lapack_Cholesky<Size>::get_inverse() const {
  if (info_ != 0) throw kInverseFailed;
  // A⁻¹ = L⁻ᵀ L⁻¹, with L⁻¹ lower triangular by forward substitution.
  double inverse_l[Size * Size] = {};
  for (int j = 0; j < Size; ++j) {
    inverse_l[j * Size + j] = 1.0 / factor_[j * Size + j];
    for (int i = j + 1; i < Size; ++i) {
      double sum = 0.0;
      for (int k = j; k < i; ++k) sum += factor_[i * Size + k] * inverse_l[k * Size + j];
      inverse_l[i * Size + j] = -sum / factor_[i * Size + i];
    }
  }
  TooN::Matrix<Size, Size, double> result;
  for (int i = 0; i < Size; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = 0.0;
      // inverse_l is lower triangular, so for j <= i only the rows k >= i contribute. Writing both
      // (i, j) and (j, i) makes the result exactly symmetric.
      for (int k = i; k < Size; ++k) sum += inverse_l[k * Size + i] * inverse_l[k * Size + j];
      result(i, j) = sum;
      result(j, i) = sum;
    }
  }
  return result;
}

// Only Size 3 is defined. The header's extern declaration sends every user of Lapack_Cholesky<3>
// to this instantiation.
template class Lapack_Cholesky<3>;

}  // namespace lapack
}  // namespace bundleadjuster
