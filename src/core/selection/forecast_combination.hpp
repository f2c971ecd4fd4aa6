#pragma once
// The chosen model's forecasts combined with those of a fixed seasonal model: each model's
// errors are partly its own, so their average is usually closer than either alone.

#include <cstddef>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "forecast/forecast_result.hpp"
#include "model/types.hpp"

namespace velkora::selection {

// The fixed model of the combination, (0,1,1)(0,1,1,s), or (0,1,1) when s is 1 or the
// seasonal one cannot be fitted (a series too short for it), with the series' regressors
// and no trend, fitted with the default flags.
struct FixedModel {
    SarimaxOrder order;
    std::vector<double> params;
};

// What a combination did: the fixed model it averaged in, or why it could not (the
// forecast then stays the chosen model's).
using Combination = std::variant<FixedModel, std::string>;

// The fixed model fitted to y and its forecasts averaged with `chosen` (same steps and
// alpha) into `chosen`: the means, and the bounds; the variance is that of the averaged
// standard deviations, so that the bounds stay mean -/+ z sqrt(variance). The averaged
// interval is at least as wide as the combination's own under any correlation of the two
// models' errors.
Combination combine_with_fixed_model(std::span<const double> y, std::span<const std::vector<double>> exog,
                                     std::size_t season_length, std::size_t steps, const FutureExog& future_exog,
                                     double alpha, ForecastResult& chosen);

}  // namespace velkora::selection
