#pragma once
// The observed information: minus the Hessian of the log-likelihood with respect to the
// constrained parameters.

#include <Eigen/Dense>
#include <span>
#include <vector>

#include "model/error.hpp"
#include "model/types.hpp"

namespace velkora::inference {

// The Hessian is taken numerically in the unconstrained space, where every point is a
// valid model, and mapped by J^-T H J^-1, J the Jacobian of the forward transform (the
// term with the gradient left out: exact at a stationary point).
Result<Eigen::MatrixXd> hessian_information(std::span<const double> y, const SarimaxConfig& config,
                                            std::span<const double> params,
                                            std::span<const std::vector<double>> exog);

}  // namespace velkora::inference
