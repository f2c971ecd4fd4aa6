#pragma once
// The information as the outer product of the per-observation scores.

#include <Eigen/Dense>
#include <span>
#include <vector>

#include "model/error.hpp"
#include "model/types.hpp"

namespace velkora::inference {

// Sum of s s' over the N observations that enter the likelihood, scaled to n - b
// observations (b the differencing states): the plain sum when the diffuse states are
// exactly the differencing states, (n - b) / N times it when the whole state starts
// diffuse. n counts the filtered (under simple differencing, the differenced) series.
Result<Eigen::MatrixXd> opg_information(std::span<const double> y, const SarimaxConfig& config,
                                        std::span<const double> params,
                                        std::span<const std::vector<double>> exog);

}  // namespace velkora::inference
