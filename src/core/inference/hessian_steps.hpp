#pragma once
// Steps of the finite differences that give the Hessian of the log-likelihood in the
// model's own parameters.

#include <span>
#include <vector>

#include "model/types.hpp"

namespace velkora::inference {

// One step per entry of the flat layout, 1e-5 of a scale: the variance itself; for AR and
// MA coefficients max(|x|, 1); for trend and regression coefficients max(|x|, c), c the
// coefficient that moves the series by its standard deviation (1 where both are 0). Under enforced stationarity
// an AR step is halved until the block stays stationary on both sides. The likelihood is
// defined beyond the invertible region, so MA steps may cross it.
std::vector<double> hessian_steps(std::span<const double> params, const SarimaxConfig& config,
                                  std::span<const double> y, std::span<const std::vector<double>> exog);

}  // namespace velkora::inference
