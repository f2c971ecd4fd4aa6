#pragma once
// Models for series the search cannot serve: a constant series, or one too short for any
// ARIMA search, gets the mean model or the random walk.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "selection/selection_types.hpp"

namespace velkora::selection {

// Fewer values than this skip the search.
inline constexpr std::size_t kMinSearchLength = 6;

// The mean model (d = 0) or the random walk (d = 1), with the constant of the mean (of the
// differences) when the caller allows one; fitted when its likelihood has a maximum, else
// (a series constant at that differencing) given the mean and a negligible variance.
Result<SelectionResult> fallback_model(std::span<const double> y, std::span<const std::vector<double>> exog,
                                       std::size_t d, const SelectionOptions& options, std::string reason);

}  // namespace velkora::selection
