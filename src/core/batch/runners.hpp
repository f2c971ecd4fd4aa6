#pragma once
// Many independent evaluations in one call: the log-likelihood, forecasts and fits of many
// series under one model, and the fits of one series under many models. Every runner
// answers with one outcome per item, in item order, and never fails as a whole: list
// mismatches, the fork guard and an item's own failure are reported in the outcomes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "forecast/forecast_result.hpp"
#include "model/error.hpp"
#include "model/params.hpp"
#include "model/types.hpp"
#include "optimizer/fit/fit_result.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora::batch {

using SeriesList = std::span<const std::vector<double>>;
// One entry per series, each the columns of its regressors; nullopt for a model without.
using ExogList = std::optional<std::span<const ExogColumns>>;

// Log-likelihood of every series at the shared parameters.
std::vector<Result<double>> batch_loglike(SeriesList series, const SarimaxConfig& config,
                                          const SarimaxParams& params, ExogList exog);

// `steps` forecasts of every series at its own flat parameter vector, with (1 - alpha)
// intervals; `future_exog` holds each series' regressors over the forecast periods.
std::vector<Result<ForecastResult>> batch_forecast(SeriesList series, const SarimaxConfig& config,
                                                   std::span<const std::vector<double>> params, std::size_t steps,
                                                   double alpha, ExogList exog, ExogList future_exog);

// Fit of every series under one model, by `method` ("lbfgsb" when absent) with at most
// `maxiter` evaluations (500 when absent).
std::vector<Result<optimizer::FitResult>> batch_fit(SeriesList series, const SarimaxConfig& config,
                                                    const std::optional<std::string>& method,
                                                    std::optional<std::uint64_t> maxiter, ExogList exog);

// Fit of one series under every configuration, with the shared regressor columns.
std::vector<Result<optimizer::FitResult>> grid_search_fit(std::span<const double> y,
                                                          std::span<const SarimaxConfig> configs,
                                                          const std::optional<std::string>& method,
                                                          std::optional<std::uint64_t> maxiter,
                                                          std::span<const std::vector<double>> exog = {});

}  // namespace velkora::batch
