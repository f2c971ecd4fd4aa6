/*
 * Computes forecast means by stepping the state forward one period at a time, and takes the
 * variances from a function supplied by the caller. forecast_from_state supplies the full
 * covariance recursion, while forecast_with_variances holds the part shared by every variance
 * source: checks, means, scaling and interval bounds. Means and variances don't depend on each
 * other, but the bounds need both, so they are set last.
 */
#include "forecast/forecast_from_state.hpp"

#include <fmt/format.h>

#include "forecast/future_exog_checks.hpp"
#include "forecast/z_score.hpp"
#include "statespace/increments/run_products.hpp"

namespace velkora {

namespace {

// Deterministic trend added to the first ARMA state when moving into period `time` + 1.
double trend_value(Trend trend, std::span<const double> coefs, double time) {
    // Callers must pass at least one coefficient for a trend other than TrendNone. With
    // coefficients {2, 0.5} and time 10, the constant-linear trend gives 2 + 0.5 * 10 = 7; with a
    // single coefficient it falls back to the constant.
    switch (trend) {
        case Trend::TrendConstant: return coefs[0];
        case Trend::TrendLinear: return coefs[0] * time;
        case Trend::TrendConstantLinear: return coefs.size() > 1 ? coefs[0] + coefs[1] * time : coefs[0];
        case Trend::TrendNone: break;
    }
    return 0.0;
}

// Z P Z' along the horizon by the covariance recursion P <- T P T' + RQR'.
std::vector<double> covariance_recursion(const KalmanStrategy& strategy, const StateSpace& ss,
                                         const Eigen::MatrixXd& cov, std::size_t steps) {
    const Eigen::MatrixXd rqr = ss.selection * ss.state_cov * ss.selection.transpose();
    Eigen::MatrixXd P = cov;
    Eigen::VectorXd pz(P.rows());
    Eigen::MatrixXd work(P.rows(), P.cols());
    std::vector<double> variances;
    variances.reserve(steps);
    // Each variance is read before P moves on, so the first belongs to the given covariance
    // itself. P is advanced only between steps, steps - 1 times in all.
    for (std::size_t i = 0; i < steps; ++i) {
        variances.push_back(strategy.compute_pz_and_f(P, pz));
        if (i + 1 < steps) strategy.predict_cov(P, rqr, work);
    }
    return variances;
}

}  // namespace

Result<ForecastResult> forecast_with_variances(const StateSpace& ss, const KalmanStrategy& strategy,
                                               const Eigen::VectorXd& state, std::size_t n,
                                               const ForecastTerms& terms,
                                               const std::function<std::vector<double>(std::size_t)>& variance_path) {
    const std::size_t steps = terms.steps;
    // The regressors are checked even when no step is asked for, and before the mean loop indexes
    // them by coefficient and step.
    if (auto checked = check_future_exog(terms.future_exog, terms.exog_coefs.size(), steps); !checked)
        return fail(checked.error());
    ForecastResult result;
    if (steps == 0) return result;

    const auto k = state.size();
    const bool has_trend = terms.trend != Trend::TrendNone && !terms.trend_coefs.empty();
    // The trend is added to the state entry just after the k_diff differencing states, so that
    // entry must exist: with k_diff = 3 a state of size 3 is refused. Without a trend the index is
    // never used and isn't checked.
    if (has_trend && static_cast<Eigen::Index>(ss.k_diff) >= k)
        return fail(SarimaxError::state_space_build(
            fmt::format("trend state index {} out of bounds (state dim={})", ss.k_diff, k)));

    const auto trend_index = static_cast<Eigen::Index>(ss.k_diff);
    Eigen::VectorXd a = state;
    Eigen::VectorXd a_next(k);
    result.mean.reserve(steps);
    for (std::size_t i = 0; i < steps; ++i) {
        // The state already is the prediction for this period, so it is observed first and moved
        // afterwards. Regression effects are added to the observation and never enter the state.
        double y_hat = strategy.observe(a);
        if (terms.future_exog)
            for (std::size_t j = 0; j < terms.exog_coefs.size(); ++j)
                y_hat += terms.exog_coefs[j] * (*terms.future_exog)[j][i];
        result.mean.push_back(y_hat);
        if (i + 1 == steps) break;

        // The product goes into a second vector because entries of the old state are still being
        // read; the swap below then makes it current without copying.
        runs_times_rows(std::span<const SparseRun>(strategy.sparse_t().runs), a.data(), a_next.data(),
                        static_cast<std::size_t>(k), 1);
        // With n = 100, the first forecast uses the state as given, and the move to the second
        // adds the trend at time 100.
        if (has_trend) a_next(trend_index) += trend_value(terms.trend, terms.trend_coefs, static_cast<double>(n + i));
        a.swap(a_next);
    }
    result.variance = variance_path(steps);
    // Scaling comes before the bounds, which are built from the scaled variances. A scale that was
    // not concentrated out is already part of the state covariance, so the factor is then 1.
    scale_variances(result, terms.concentrate_scale ? terms.scale : 1.0);
    set_interval_bounds(result, interval_z(terms.alpha));
    return result;
}

Result<ForecastResult> forecast_from_state(const StateSpace& ss, const Eigen::VectorXd& state,
                                           const Eigen::MatrixXd& cov, std::size_t steps,
                                           const FutureExog& future_exog,
                                           std::span<const double> exog_coefs, Trend trend,
                                           bool concentrate_scale, std::span<const double> trend_coefs,
                                           std::size_t n, double scale, double alpha) {
    const KalmanStrategy strategy(ss.transition, ss.design);
    const ForecastTerms terms{steps, future_exog, exog_coefs, trend, concentrate_scale, trend_coefs, scale, alpha};
    return forecast_with_variances(ss, strategy, state, n, terms, [&](std::size_t count) {
        return covariance_recursion(strategy, ss, cov, count);
    });
}

}  // namespace velkora
