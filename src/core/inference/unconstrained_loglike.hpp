#pragma once
// The log-likelihood at a point of the optimiser's unconstrained space.

#include <span>
#include <vector>

#include "model/error.hpp"
#include "model/types.hpp"

namespace velkora::inference {

// Forward transform, parameter split and the filter of the raw series; a non-finite value
// is a data error.
Result<double> eval_loglike_at_unconstrained(std::span<const double> x, const SarimaxConfig& config,
                                             std::span<const double> y,
                                             std::span<const std::vector<double>> exog);

}  // namespace velkora::inference
