#pragma once
// Automatic model selection for one series, and for many on the worker pool.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "forecast/forecast_result.hpp"
#include "model/error.hpp"
#include "selection/forecast_combination.hpp"
#include "selection/selection_types.hpp"

namespace velkora::selection {

// The differencing by the tests (or as fixed), the search over the orders, and the chosen
// model refitted with the default flags; a fallback model, with its reason, where the
// series is constant, too short or no candidate can be fitted. `exog` holds the regressor
// columns (regression with ARIMA errors; the tests then see the regression's residuals).
Result<SelectionResult> select_model(std::span<const double> y, std::span<const std::vector<double>> exog,
                                     const SelectionOptions& options);

struct SelectedForecast {
    SelectionResult selection;
    std::optional<ForecastResult> forecast;
    std::optional<Combination> combination;   // with the forecast, when asked for
};

// select_model for every series on the pool (serially in a forked child), each followed by
// `steps` forecasts with (1 - alpha) intervals when steps is given, combined with the
// fixed model's (combine_with_fixed_model) when `combine`. `exog` and `future_exog` hold
// one entry per series when given. A failing series has its error in its own slot.
std::vector<Result<SelectedForecast>> select_many(std::span<const std::vector<double>> series,
                                                  std::optional<std::span<const std::vector<std::vector<double>>>> exog,
                                                  const SelectionOptions& options, std::optional<std::size_t> steps,
                                                  double alpha,
                                                  std::optional<std::span<const std::vector<std::vector<double>>>> future_exog,
                                                  bool combine = false);

}  // namespace velkora::selection
