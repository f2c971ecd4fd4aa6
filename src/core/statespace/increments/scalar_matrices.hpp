#pragma once
// Dynamic matrices and vectors of either precision the increment filters run in (double,
// or long double through the diffuse start). RowMatrix keeps a row contiguous, so that a
// pass over the rows or runs of T reads whole rows.

#include <Eigen/Dense>

namespace velkora {

template <class Scalar>
using Matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
template <class Scalar>
using RowMatrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
template <class Scalar>
using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;

}  // namespace velkora
