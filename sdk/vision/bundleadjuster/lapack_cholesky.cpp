#include "sdk/vision/bundleadjuster/lapack_cholesky.h"

#include <TooN/lapack.h>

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
  if (info != 0) throw kBacksubFailed;
}

// In place: the factor becomes the full symmetric inverse.
void invert(double* factor, int size) {
  const char uplo = 'L';
  TooN::FortranInteger n = size, lda = size > 0 ? size : 1, info = 0;
  if (size == 0) return;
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
  std::vector<double> inverse = factor_;
  invert(inverse.data(), size_);
  return inverse;
}

template <int Size>
Lapack_Cholesky<Size>::Lapack_Cholesky(const TooN::Matrix<Size, Size, double>& matrix) {
  // Column-major copy; symmetric input makes it the transpose-free copy of the lower triangle.
  for (int row = 0; row < Size; ++row) {
    for (int column = 0; column < Size; ++column) factor_[column * Size + row] = matrix(row, column);
  }
  info_ = factorise(factor_, Size);
}

template <int Size>
TooN::Vector<Size, double> Lapack_Cholesky<Size>::backsub(const TooN::Vector<Size, double>& b) const {
  TooN::Vector<Size, double> x = b;
  solve(factor_, Size, &x[0]);
  return x;
}

template <int Size>
TooN::Matrix<Size, Size, double> Lapack_Cholesky<Size>::get_inverse() const {
  double inverse[Size * Size];
  for (int i = 0; i < Size * Size; ++i) inverse[i] = factor_[i];
  invert(inverse, Size);
  TooN::Matrix<Size, Size, double> result;
  for (int row = 0; row < Size; ++row) {
    for (int column = 0; column < Size; ++column) result(row, column) = inverse[column * Size + row];
  }
  return result;
}

template class Lapack_Cholesky<3>;

}  // namespace lapack
}  // namespace bundleadjuster
