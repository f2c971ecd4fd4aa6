#pragma once
// The filter on covariance increments at one time point.

#include <Eigen/Dense>
#include <cstddef>

#include "statespace/increments/scalar_matrices.hpp"

namespace velkora {

// The prediction for period `from`: the predicted state, P Z', F and the coming change of
// the covariance W M W' (W by rows) that observing the period would make. P Z' and W are
// zero in rows the observations fix; W has no columns once the covariance has settled.
struct IncrementsAt {
    std::size_t from = 0;
    Eigen::VectorXd a;
    Eigen::VectorXd pz;
    double f = 0.0;
    RowMatrix<double> w;
    Eigen::MatrixXd m;
};

}  // namespace velkora
