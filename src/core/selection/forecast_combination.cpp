#include "selection/forecast_combination.hpp"

#include <cmath>

#include "forecast/forecast_pipeline.hpp"
#include "model/params.hpp"
#include "optimizer/fit/fit.hpp"

namespace velkora::selection {

namespace {

SarimaxConfig fixed_model_config(bool seasonal, std::size_t season_length, std::size_t n_exog) {
    SarimaxConfig config;
    config.order = seasonal ? SarimaxOrder{0, 1, 1, 0, 1, 1, season_length} : SarimaxOrder{0, 1, 1, 0, 0, 0, 0};
    config.n_exog = n_exog;
    config.trend = Trend::TrendNone;
    return config;
}

double standard_deviation(double variance) { return variance > 0.0 ? std::sqrt(variance) : 0.0; }

}  // namespace

Combination combine_with_fixed_model(std::span<const double> y, std::span<const std::vector<double>> exog,
                                     std::size_t season_length, std::size_t steps, const FutureExog& future_exog,
                                     double alpha, ForecastResult& chosen) {
    SarimaxConfig config = fixed_model_config(season_length > 1, season_length, exog.size());
    auto fitted = optimizer::fit(y, config, std::nullopt, std::nullopt, std::nullopt, exog);
    if (!fitted && season_length > 1) {
        config = fixed_model_config(false, season_length, exog.size());
        fitted = optimizer::fit(y, config, std::nullopt, std::nullopt, std::nullopt, exog);
    }
    if (!fitted) return fitted.error().display();
    auto params = SarimaxParams::from_flat(fitted->params, config);
    if (!params) return params.error().display();
    auto fixed = forecast_pipeline(y, config, *params, steps, exog, future_exog, alpha);
    if (!fixed) return fixed.error().display();
    for (std::size_t h = 0; h < chosen.mean.size() && h < fixed->mean.size(); ++h) {
        chosen.mean[h] = 0.5 * (chosen.mean[h] + fixed->mean[h]);
        const double sd = 0.5 * (standard_deviation(chosen.variance[h]) + standard_deviation(fixed->variance[h]));
        chosen.variance[h] = sd * sd;
        chosen.ci_lower[h] = 0.5 * (chosen.ci_lower[h] + fixed->ci_lower[h]);
        chosen.ci_upper[h] = 0.5 * (chosen.ci_upper[h] + fixed->ci_upper[h]);
    }
    return FixedModel{config.order, std::move(fitted->params)};
}

}  // namespace velkora::selection
