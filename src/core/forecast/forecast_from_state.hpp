#pragma once
// The h-step forecast recursion from a predicted state and its covariance.

#include <Eigen/Dense>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "forecast/forecast_result.hpp"
#include "model/error.hpp"
#include "model/types.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/state_space.hpp"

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

// What a forecast takes besides the prediction it starts from, as forecast_from_state does.
struct ForecastTerms {
    std::size_t steps = 0;
    FutureExog future_exog;
    std::span<const double> exog_coefs;
    Trend trend = Trend::TrendNone;
    bool concentrate_scale = false;
    std::span<const double> trend_coefs;
    double scale = 1.0;
    double alpha = 0.05;
};

// The same recursion from the predicted state of period n, with the variances Z P Z' of the
// steps, before scaling, from `variance_path` (asked once the regressors and the trend state
// have passed their checks, and only for at least one step); `strategy` is that of `ss`.
Result<ForecastResult> forecast_with_variances(const StateSpace& ss, const KalmanStrategy& strategy,
                                               const Eigen::VectorXd& state, std::size_t n,
                                               const ForecastTerms& terms,
                                               const std::function<std::vector<double>(std::size_t)>& variance_path);

}  // namespace velkora
