#pragma once
// The h-step forecast recursion from a predicted state and its covariance.

#include <Eigen/Dense>
#include <cstddef>
#include <span>

#include "forecast/forecast_result.hpp"
#include "model/error.hpp"
#include "model/types.hpp"
#include "statespace/increments_at.hpp"
#include "statespace/state_space.hpp"

namespace velkora {

// Forecasts `steps` periods ahead from the prediction (state, cov) of period n, the
// first forecast period (trend time counts from 0 at the first filtered observation).
// Variances are scaled by `scale` when the scale was concentrated out.
Result<ForecastResult> forecast_from_state(const StateSpace& ss, const Eigen::VectorXd& state,
                                           const Eigen::MatrixXd& cov, std::size_t steps,
                                           const FutureExog& future_exog,
                                           std::span<const double> exog_coefs, Trend trend,
                                           bool concentrate_scale, std::span<const double> trend_coefs,
                                           std::size_t n, double scale, double alpha);

// The same forecasts from the prediction that the filter on covariance increments keeps
// for period at.from, the first forecast period: the variances need only Z P Z' along the
// horizon, which the change of the covariance gives through products of T with its few
// columns.
Result<ForecastResult> forecast_from_increments(const StateSpace& ss, const IncrementsAt& at, std::size_t steps,
                                                const FutureExog& future_exog, std::span<const double> exog_coefs,
                                                Trend trend, bool concentrate_scale,
                                                std::span<const double> trend_coefs, double scale, double alpha);

}  // namespace velkora
