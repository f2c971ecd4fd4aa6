#pragma once
// The chosen model's forecasts combined with those of a fixed seasonal model: each model's
// errors are partly its own, so their average is usually closer than either alone.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "forecast/forecast_result.hpp"
#include "model/types.hpp"

namespace velkora::selection {

// The fixed model of the combination, (0,1,1)(0,1,1,s), or (0,1,1) when s is 1 or the
// seasonal one cannot be fitted (a series too short for it), with the series' regressors
// and no trend, fitted with the default flags, and its share of the forecast: one half,
// unless a model's forecast goes below zero where the series never has (see
// `fixed_model_weight`), with the note saying so.
struct FixedModel {
    SarimaxOrder order;
    std::vector<double> params;
    double weight = 0.5;
    std::optional<std::string> note;
};

// What a combination did: the fixed model it averaged in, or why it could not (the
// forecast then stays the chosen model's).
using Combination = std::variant<FixedModel, std::string>;

// The fixed model's share of the forecast, and why it is not one half. A forecast whose
// mean goes below zero for a series with no negative value (gaps aside) is left out: the
// other model's forecast is then used alone, and the chosen model's when both go below.
struct Weighting {
    double weight = 0.5;
    std::optional<std::string> note;
};
[[nodiscard]] Weighting fixed_model_weight(std::span<const double> y, std::span<const double> chosen_mean,
                                           std::span<const double> fixed_mean);

// The fixed model fitted to y and its forecasts combined with `chosen` (same steps and
// alpha) into `chosen` with the weight above: the means, and the bounds; the variance is
// that of the weighted standard deviations, so that the bounds stay mean -/+ z
// sqrt(variance). The combined interval is at least as wide as the combination's own
// under any correlation of the two models' errors.
Combination combine_with_fixed_model(std::span<const double> y, std::span<const std::vector<double>> exog,
                                     std::size_t season_length, std::size_t steps, const FutureExog& future_exog,
                                     double alpha, ForecastResult& chosen);

}  // namespace velkora::selection
