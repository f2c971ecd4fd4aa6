#pragma once
// From an information matrix to standard errors, z statistics, p-values, intervals and
// the status of the result.

#include <Eigen/Dense>
#include <span>
#include <string>

#include "inference/inference_result.hpp"

namespace velkora::inference {

// Singular values at or below m times this count as zero in the pseudo-inverse.
inline constexpr double kPseudoInverseTolerance = 1e-10;

// The covariance is I^-1 (LU); where I has no inverse, its pseudo-inverse; where that
// cannot be formed either (non-finite entries), zeros, which leave every standard error
// NaN. An information matrix that needed the pseudo-inverse gives the status "partial".
InferenceResult inference_from_information(const Eigen::MatrixXd& information, std::span<const double> params,
                                           double alpha, const std::string& method);

}  // namespace velkora::inference
