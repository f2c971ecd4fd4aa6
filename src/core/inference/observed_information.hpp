#pragma once
// The observed information: minus the Hessian of the log-likelihood with respect to the
// constrained parameters.

#include <Eigen/Dense>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/error.hpp"
#include "model/types.hpp"

namespace velkora::inference {

struct ObservedInformation {
    Eigen::MatrixXd information;
    // Why standard errors from it are not to be trusted (an estimate on the boundary of the
    // parameter space, a likelihood that is not smooth there), or nothing.
    std::optional<std::string> caution;
};

// The Hessian from central differences of the analytic score in the model's own
// parameters (2m + 1 scores), symmetrised. A stop request ends it with the stop error.
Result<ObservedInformation> hessian_information(std::span<const double> y, const SarimaxConfig& config,
                                                std::span<const double> params,
                                                std::span<const std::vector<double>> exog);

}  // namespace velkora::inference
