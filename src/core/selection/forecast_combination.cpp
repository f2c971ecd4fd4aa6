/*
 * Fits a fixed model beside the chosen one, forecasts both over the same horizon and merges the
 * result into the caller's forecast. The weight belongs to the fixed model: 0 keeps the chosen
 * forecast, 1 replaces it, and values between blend the two. Signs of the series and of both mean
 * forecasts can override the default weight.
 */
#include "selection/forecast_combination.hpp"

#include <algorithm>
#include <cmath>

#include "forecast/forecast_pipeline.hpp"
#include "model/params.hpp"
#include "selection/candidate.hpp"

namespace velkora::selection {

namespace {

// Seasonal: (0,1,1)(0,1,1) at the season length; otherwise (0,1,1) with period 0. Neither has a
// trend term.
SarimaxConfig fixed_model_config(bool seasonal, std::size_t season_length, std::size_t n_exog) {
    SarimaxConfig config;
    config.order = seasonal ? SarimaxOrder{0, 1, 1, 0, 1, 1, season_length} : SarimaxOrder{0, 1, 1, 0, 0, 0, 0};
    config.n_exog = n_exog;
    config.trend = Trend::TrendNone;
    return config;
}

// A negative or NaN variance gives 0 here, so it adds no spread to a blend.
double standard_deviation(double variance) { return variance > 0.0 ? std::sqrt(variance) : 0.0; }

// Zero passes, and so does NaN, because its comparison with 0 is false.
bool never_negative(std::span<const double> values) {
    return std::none_of(values.begin(), values.end(), [](double v) { return v < 0.0; });
}

// `into` becomes (1 - w) into + w other, the variance through the standard deviations.
void blend(ForecastResult& into, const ForecastResult& other, double w) {
    for (std::size_t h = 0; h < into.mean.size() && h < other.mean.size(); ++h) {
        into.mean[h] = (1.0 - w) * into.mean[h] + w * other.mean[h];
        // Averaging deviations keeps the variance in step with the linearly blended bounds. With w
        // = 0.5 and variances 4 and 16, the deviation is 0.5 * 2 + 0.5 * 4 = 3 and the variance 9,
        // not 10.
        const double sd = (1.0 - w) * standard_deviation(into.variance[h]) + w * standard_deviation(other.variance[h]);
        into.variance[h] = sd * sd;
        into.ci_lower[h] = (1.0 - w) * into.ci_lower[h] + w * other.ci_lower[h];
        into.ci_upper[h] = (1.0 - w) * into.ci_upper[h] + w * other.ci_upper[h];
    }
}

}  // namespace

// The sign rule applies only to a series without negative values; otherwise, or when neither mean
// goes below zero, the default weighting stands. Only means are examined, so an interval bound
// below zero changes nothing.
Weighting fixed_model_weight(std::span<const double> y, std::span<const double> chosen_mean,
                             std::span<const double> fixed_mean) {
    if (!never_negative(y)) return {};
    const bool chosen_below = !never_negative(chosen_mean);
    const bool fixed_below = !never_negative(fixed_mean);
    if (chosen_below && fixed_below)
        return {0.0, "both forecasts go below zero, which the series never does: the chosen model's alone"};
    if (chosen_below) return {1.0, "the chosen model's forecast goes below zero, which the series never does"};
    if (fixed_below) return {0.0, "the fixed model's forecast goes below zero, which the series never does"};
    return {};
}

// Every failure returns its message before `chosen` is touched, so the caller still holds the
// chosen model's forecast intact.
Combination combine_with_fixed_model(std::span<const double> y, std::span<const std::vector<double>> exog,
                                     std::size_t season_length, std::size_t steps, const FutureExog& future_exog,
                                     double alpha, ForecastResult& chosen) {
    // Fitted as the chosen model is: one local run (a third of the default search's time on
    // M1 quarterly series, and as accurate a combination on the competition sets).
    SarimaxConfig config = fixed_model_config(season_length > 1, season_length, exog.size());
    auto fitted = single_run_fit(y, config, std::nullopt, exog);
    if (!fitted && season_length > 1) {
        // The config itself is replaced, not just the fit, because the parameter unpacking, the
        // forecast and the reported order below all read it.
        config = fixed_model_config(false, season_length, exog.size());
        fitted = single_run_fit(y, config, std::nullopt, exog);
    }
    if (!fitted) return fitted.error().display();
    auto params = SarimaxParams::from_flat(fitted->params, config);
    if (!params) return params.error().display();
    auto fixed = forecast_pipeline(y, config, *params, steps, exog, future_exog, alpha);
    if (!fixed) return fixed.error().display();
    Weighting weighting = fixed_model_weight(y, chosen.mean, fixed->mean);
    // Exact comparison works because the override assigns the literal 1.0; a weight of 0 enters
    // neither branch.
    if (weighting.weight == 1.0)
        chosen = std::move(*fixed);
    else if (weighting.weight > 0.0)
        blend(chosen, *fixed, weighting.weight);
    return FixedModel{config.order, std::move(fitted->params), weighting.weight, std::move(weighting.note)};
}

}  // namespace velkora::selection
