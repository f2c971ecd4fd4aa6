#include "forecast/rolling_forecast.hpp"

#include "forecast/finite_forecast.hpp"
#include "forecast/forecast_from_state.hpp"
#include "forecast/increment_forecasts.hpp"
#include "forecast/rolling_origins.hpp"
#include "forecast/z_score.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/kalman/kalman.hpp"
#include "statespace/system/pipeline.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora {

namespace {

// The forecasts of the origins in turn, at unit scale until the scale of the whole sample
// is known; the first failure is kept and ends the forecasts.
class OriginForecasts {
public:
    OriginForecasts(const StateSpace& ss, const SarimaxConfig& config, const SarimaxParams& params,
                    std::span<const std::vector<double>> exog, std::size_t horizon, double alpha, std::size_t count)
        : ss_(ss), increments_(ss), config_(config), params_(params), exog_(exog), horizon_(horizon),
          alpha_(alpha) {
        rows_.reserve(count);
    }

    // From the prediction for period t: `forecast` (future regressors) gives its rows.
    template <class Forecast>
    void add(std::size_t t, Forecast forecast) {
        if (!failure_.has_value()) return;
        if (!exog_.empty()) copy_future_rows(t);
        const FutureExog future = exog_.empty() ? FutureExog() : FutureExog(future_);
        auto rows = forecast(future);
        if (!rows) failure_ = fail(rows.error());
        else rows_.push_back(std::move(*rows));
    }
    void add_from_increments(const IncrementsAt& at) {
        add(at.from, [&](const FutureExog& future) {
            return increments_.forecast(at, unit_scale(future));
        });
    }
    void add_from_snapshot(const StateSnapshot& snapshot) {
        add(snapshot.time, [&](const FutureExog& future) {
            const ForecastTerms terms = unit_scale(future);
            return forecast_from_state(ss_, snapshot.state, snapshot.cov, terms.steps, terms.future_exog,
                                       terms.exog_coefs, terms.trend, terms.concentrate_scale, terms.trend_coefs,
                                       snapshot.time, terms.scale, terms.alpha);
        });
    }
    void clear() {
        rows_.clear();
        failure_ = {};
    }

    // The rows on the scale of the whole sample, as the output's fields.
    Result<RollingForecastOutput> finish(std::vector<std::size_t> origins, double scale) {
        if (!failure_) return fail(failure_.error());
        RollingForecastOutput out;
        out.mean.reserve(rows_.size());
        out.variance.reserve(rows_.size());
        out.ci_lower.reserve(rows_.size());
        out.ci_upper.reserve(rows_.size());
        for (ForecastResult& row : rows_) {
            if (config_.concentrate_scale) {
                scale_variances(row, scale);
                set_interval_bounds(row, interval_z(alpha_));
            }
            auto finite = require_finite(std::move(row));
            if (!finite) return fail(finite.error());
            out.mean.push_back(std::move(finite->mean));
            out.variance.push_back(std::move(finite->variance));
            out.ci_lower.push_back(std::move(finite->ci_lower));
            out.ci_upper.push_back(std::move(finite->ci_upper));
        }
        out.origins = std::move(origins);
        return out;
    }

private:
    // The forecast of an origin before the scale of the whole sample is known.
    [[nodiscard]] ForecastTerms unit_scale(const FutureExog& future) const {
        return {horizon_, future, params_.exog, config_.trend, false, params_.trend, 1.0, alpha_};
    }
    // Rows t .. t + horizon - 1 of every sample column.
    void copy_future_rows(std::size_t t) {
        future_.resize(exog_.size());
        for (std::size_t j = 0; j < exog_.size(); ++j) {
            const auto first = exog_[j].begin() + static_cast<std::ptrdiff_t>(t);
            future_[j].assign(first, first + static_cast<std::ptrdiff_t>(horizon_));
        }
    }

    const StateSpace& ss_;
    IncrementForecaster increments_;
    const SarimaxConfig& config_;
    const SarimaxParams& params_;
    std::span<const std::vector<double>> exog_;
    std::size_t horizon_;
    double alpha_;
    ExogColumns future_;
    std::vector<ForecastResult> rows_;
    Result<void> failure_;
};

}  // namespace

Result<RollingForecastOutput> rolling_forecast_pipeline(std::span<const double> y, const SarimaxConfig& config,
                                                        const SarimaxParams& params, std::size_t start,
                                                        std::size_t step, std::size_t horizon,
                                                        std::span<const std::vector<double>> exog, double alpha) {
    auto origins = rolling_origins(y.size(), config, start, step, horizon, !exog.empty());
    if (!origins) return fail(origins.error());

    auto ss = StateSpace::create(config, params, y.size(), exog);
    if (!ss) return fail(ss.error());
    const KalmanInit init = KalmanInit::from_config_default(*ss, config);
    OriginForecasts forecasts(*ss, config, params, exog, horizon, alpha, origins->size());

    // Each origin's forecasts as the filter on increments passes it: nothing of the size of
    // the covariance is kept per origin.
    IncrementRecords records;
    records.origins = *origins;
    records.at_origin = [&forecasts](const IncrementsAt& at) { forecasts.add_from_increments(at); };
    if (auto increments = kalman_on_increments(y, *ss, init, config.concentrate_scale, &records)) {
        if (!*increments) return fail(increments->error());
        return forecasts.finish(std::move(*origins), (*increments)->scale);
    }

    // The full recursion keeps a snapshot of the covariance at every origin.
    forecasts.clear();
    auto filtered = kalman_filter_with_snapshots(y, *ss, init, config.concentrate_scale, *origins);
    if (!filtered) return fail(filtered.error());
    for (const StateSnapshot& snapshot : filtered->snapshots) forecasts.add_from_snapshot(snapshot);
    return forecasts.finish(std::move(*origins), filtered->output.scale);
}

}  // namespace velkora
