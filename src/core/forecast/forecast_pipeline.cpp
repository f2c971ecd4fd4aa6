/*
 * Filters the sample once and forecasts from where the filter ended. forecast_after picks the
 * recursion that matches the form of that end, either increments or a state with its covariance.
 * Under simple differencing, forecast_simple_differenced wraps that step: it differences the
 * future regressors beforehand and integrates the results afterwards. Both routes finish in
 * require_finite.
 */
#include "forecast/forecast_pipeline.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "forecast/forecast_from_state.hpp"
#include "forecast/finite_forecast.hpp"
#include "forecast/future_exog_checks.hpp"
#include "forecast/future_exog_differencing.hpp"
#include "forecast/increment_forecasts.hpp"
#include "forecast/sample_filter.hpp"
#include "forecast/undo_differencing.hpp"
#include "forecast/z_score.hpp"
#include "model/missing.hpp"

namespace velkora {

namespace {

Result<ForecastResult> forecast_after(const FilteredSample& sample, const SarimaxConfig& config,
                                      const SarimaxParams& params, std::size_t steps,
                                      const FutureExog& future_exog, double alpha) {
    // The filter leaves one of two kinds of end point, and each needs its own forecaster. Both
    // receive the same terms, so the choice doesn't change how trend, scale or alpha are passed.
    if (const auto* at = std::get_if<IncrementsAt>(&sample.end))
        return IncrementForecaster(sample.ss)
            .forecast(*at, {steps, future_exog, params.exog, config.trend, config.concentrate_scale, params.trend,
                            sample.scale, alpha});
    // std::get throws if the variant holds something else, so an end that isn't IncrementsAt must
    // be a StateSnapshot. Its time serves as the first forecast period, from which the trend
    // continues.
    const auto& end = std::get<StateSnapshot>(sample.end);
    return forecast_from_state(sample.ss, end.state, end.cov, steps, future_exog, params.exog, config.trend,
                               config.concentrate_scale, params.trend, end.time, sample.scale, alpha);
}

// The model runs on the differenced series and regressors; the future regressors are
// differenced as a continuation of the sample ones, so the coefficients act on the same
// scale throughout, and the forecasts are integrated back to the levels of `endog`.
Result<ForecastResult> forecast_simple_differenced(const FilteredSample& sample, std::span<const double> endog,
                                                   const SarimaxConfig& config, const SarimaxParams& params,
                                                   std::size_t steps, std::span<const std::vector<double>> exog,
                                                   const FutureExog& future_exog, double alpha) {
    // This checks the regressors as the caller gave them, before differencing reads them; the
    // recursion later checks the differenced ones.
    if (auto checked = check_future_exog(future_exog, params.exog.size(), steps); !checked)
        return fail(checked.error());
    // The forecasts are integrated from the last d + sD values of y: they must be observed.
    const std::size_t anchors = std::min(endog.size(), config.order.d + config.order.D * config.order.s);
    // With d = 1, D = 1 and s = 12 the last 13 values are needed. The min above keeps last()
    // within a shorter series, since asking a span for more than it holds is undefined.
    if (has_missing(endog.last(anchors)))
        return fail(SarimaxError::data_error(fmt::format(
            "under simple_differencing the forecasts continue the last {} values of y, and one of them is missing",
            anchors)));
    ExogColumns differenced_future;
    if (future_exog) {
        // The number of observations lost to differencing is taken from the filter's own output:
        // 144 observations with 131 innovations give 13.
        const std::size_t dropped = endog.size() - sample.innovations.size();
        auto future = difference_future_exog(exog, *future_exog, config, endog.size(), dropped);
        if (!future) return fail(future.error());
        differenced_future = std::move(*future);
    }
    const FutureExog future_for_model = future_exog ? FutureExog(differenced_future) : FutureExog();

    auto forecast = forecast_after(sample, config, params, steps, future_for_model, alpha);
    if (!forecast) return fail(forecast.error());
    // The bounds set by forecast_after belong to the differenced scale. Once mean and variance
    // have been integrated to levels, the bounds must be computed again from them.
    integrate_forecasts(forecast->mean, forecast->variance, endog, config.order);
    set_interval_bounds(*forecast, interval_z(alpha));
    return forecast;
}

}  // namespace

Result<ForecastResult> forecast_pipeline(std::span<const double> endog, const SarimaxConfig& config,
                                         const SarimaxParams& params, std::size_t steps,
                                         std::span<const std::vector<double>> exog,
                                         const FutureExog& future_exog, double alpha) {
    // Only the end of the sample is requested, since the forecast continues from there.
    auto sample = filter_sample(endog, config, params, exog, SampleRecords{.end = true});
    if (!sample) return fail(sample.error());
    // Finiteness is tested after integration, because summing back to levels can overflow even
    // when the differenced forecasts are finite.
    if (config.simple_differencing)
        return require_finite(
            forecast_simple_differenced(*sample, endog, config, params, steps, exog, future_exog, alpha));
    return require_finite(forecast_after(*sample, config, params, steps, future_exog, alpha));
}

}  // namespace velkora
