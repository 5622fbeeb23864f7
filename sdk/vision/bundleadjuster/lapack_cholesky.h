// Cholesky factorisation of symmetric matrices, used by the bundle adjuster for its reduced
// camera system (any size, through LAPACK's dpotrf, dpotrs and dpotri) and its 3x3 point
// blocks. Only the lower triangle is read. Failures of LAPACK itself are thrown as bare constant
// character strings, which the adjuster's solve catches; a matrix that is not positive definite
// is no failure but is reported by positive_definite(), and its factor must not be used.
// Kept in its own namespace so that it never meets TooN's class of the same name.
#pragma once

#include <TooN/TooN.h>

#include <vector>

namespace bundleadjuster {
namespace lapack {

template <int Size>
class Lapack_Cholesky;

// Any size: the matrix is taken over (moved in) and factorised in place, so the adjuster's
// reduced camera system exists once in memory; release() hands the storage back for reuse.
template <>
class Lapack_Cholesky<TooN::Dynamic> {
 public:
  // matrix: size x size doubles; symmetric, so row- and column-major orders read alike.
  Lapack_Cholesky(std::vector<double> matrix, int size);

  bool positive_definite() const { return info_ == 0; }
  // LAPACK's positive info: the order of the first leading minor that is not positive
  // definite; 0 when the factorisation completed.
  int info() const { return info_; }
  int size() const { return size_; }

  // Solves A x = b with the factor; b has size() elements and is overwritten by x.
  void backsub(std::vector<double>& b) const;
  std::vector<double> get_inverse() const;
  std::vector<double> release() && { return std::move(factor_); }

 private:
  std::vector<double> factor_;
  int size_;
  int info_ = 0;
};

// Fixed size (the 3x3 point blocks, one per map point and damping attempt): factorised in
// closed form on the stack, with LAPACK's conventions (lower factor; info is the order of the
// first leading minor that is not positive definite), since a call into LAPACK per point
// costs more than the arithmetic.
template <int Size>
class Lapack_Cholesky {
 public:
  explicit Lapack_Cholesky(const TooN::Matrix<Size, Size, double>& matrix);

  bool positive_definite() const { return info_ == 0; }
  int info() const { return info_; }

  TooN::Vector<Size, double> backsub(const TooN::Vector<Size, double>& b) const;
  // The full symmetric inverse: the upper triangle is filled from the lower.
  TooN::Matrix<Size, Size, double> get_inverse() const;

 private:
  double factor_[Size * Size];
  int info_ = 0;
};

extern template class Lapack_Cholesky<3>;

}  // namespace lapack
}  // namespace bundleadjuster
