// Eigen-decomposition of small dense symmetric matrices by Householder tridiagonalisation
// and the implicit QL iteration. At the sizes the pose solvers use (up to 12) it is several
// times faster than the LAPACK routines, whose set-up dominates there. Pure function.
#pragma once

#include <TooN/TooN.h>

namespace vision {

// Eigenvalues of the symmetric matrix a in increasing order, and the unit eigenvectors as
// the rows of vectors, in the same order. Only a's values are read, both triangles. False
// (outputs unspecified) when the iteration does not converge, as for non-finite input.
template <int N>
bool symmetric_eigen(const TooN::Matrix<N>& a, TooN::Vector<N>& values, TooN::Matrix<N>& vectors);

}  // namespace vision
