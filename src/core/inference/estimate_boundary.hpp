#pragma once
// Estimates on the boundary of the parameter space, where the curvature of the
// log-likelihood gives no standard errors to trust.

#include <optional>
#include <span>
#include <string>

#include "model/types.hpp"

namespace velkora::inference {

// Distance from the unit circle of a root's modulus within which it counts as on it.
inline constexpr double kUnitCircleMargin = 1e-3;

// Why `params` (flat layout) lie on the boundary, or nothing: a root of an AR or MA
// polynomial (each seasonal one in its own lag variable) whose modulus is within
// kUnitCircleMargin of 1, or the variance at the fits' lower bound.
std::optional<std::string> boundary_reason(std::span<const double> params, const SarimaxConfig& config);

}  // namespace velkora::inference
