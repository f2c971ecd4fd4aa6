/*
 * Carries a series from raw observations to filter output: difference it if the configuration
 * asks, build the state space for the resulting length, derive the initial state from that state
 * space, then filter. The order matters because each stage reads the one before it, and a failure
 * at any stage is passed straight back to the caller. A separate entry point runs the filter on a
 * given state space and collects state snapshots at requested origins.
 */
#include "statespace/system/pipeline.hpp"

#include <fmt/format.h>


namespace velkora {

namespace pipeline {

Result<PreparedEndog> prepare_endog(std::span<const double> y, const SarimaxConfig& config,
                                    std::span<const std::vector<double>> exog) {
    return prepare_endog(differencing::SampleDifferences(y, exog, config.order), config);
}

Result<PreparedEndog> prepare_endog(const differencing::SampleDifferences& sample, const SarimaxConfig& config) {
    const std::span<const double> y = sample.series();
    PreparedEndog prepared;
    if (!config.simple_differencing) {
        prepared.series.assign(y.begin(), y.end());
        return prepared;
    }
    // Differencing that would consume the whole series is refused (it would stop early and
    // leave the series, or part of it, undifferenced).
    const std::size_t consumed = config.order.d + config.order.D * config.order.s;
    // With d = 1, D = 1 and s = 12, consumed is 13, so 13 observations are refused and 14 pass.
    // The check has to come before the differences are requested.
    if (y.size() <= consumed)
        return fail(SarimaxError::data_error(
            fmt::format("Not enough observations: n={} <= burn={}", y.size(), consumed)));
    const differencing::DifferencedSample& differenced = sample.seasonal_first();
    prepared.series = differenced.series;
    // Leaving exog unset here is what later makes regressors_in_effect return an empty span.
    if (differenced.exog.empty()) return prepared;
    // Columns must match the differenced series row for row. Raw regressors are not checked here,
    // since the undifferenced branch has already returned.
    for (std::size_t j = 0; j < differenced.exog.size(); ++j)
        if (differenced.exog[j].size() != prepared.series.size())
            return fail(SarimaxError::invalid_input(fmt::format(
                "exog column {} has {} rows after simple_differencing, but y has {} observations", j,
                differenced.exog[j].size(), prepared.series.size())));
    prepared.exog = differenced.exog;
    return prepared;
}

std::span<const std::vector<double>> regressors_in_effect(const PreparedEndog& prepared,
                                                          const SarimaxConfig& config,
                                                          std::span<const std::vector<double>> exog) {
    if (!config.simple_differencing) return exog;
    // The result is a view, not a copy, so prepared has to stay alive for as long as the span is
    // used.
    if (prepared.exog) return *prepared.exog;
    return {};
}

Result<PreparedModel> prepare_model(std::span<const double> y, const SarimaxParams& params,
                                    const SarimaxConfig& config, std::span<const std::vector<double>> exog) {
    auto endog = prepare_endog(y, config, exog);
    if (!endog) return fail(endog.error());
    auto ss = StateSpace::create(config, params, endog->series.size(), regressors_in_effect(*endog, config, exog));
    if (!ss) return fail(ss.error());
    // Computed before the return moves ss away, since the initialisation reads its matrices.
    KalmanInit init = KalmanInit::from_config_default(*ss, config);
    return PreparedModel{std::move(*endog), std::move(*ss), std::move(init)};
}

Result<KalmanOutput> kalman_eval_prepared(std::span<const double> prepared, const SarimaxParams& params,
                                          const SarimaxConfig& config, std::span<const std::vector<double>> exog) {
    // No differencing happens here, whatever the configuration says; the length of the given
    // series sizes the state space.
    auto ss = StateSpace::create(config, params, prepared.size(), exog);
    if (!ss) return fail(ss.error());
    const KalmanInit init = KalmanInit::from_config_default(*ss, config);
    return kalman_loglike(prepared, *ss, init, config.concentrate_scale);
}

Result<KalmanOutput> kalman_eval(std::span<const double> y, const SarimaxParams& params,
                                 const SarimaxConfig& config, std::span<const std::vector<double>> exog) {
    // Without simple differencing the prepared series is y itself: filter it in place.
    if (!config.simple_differencing) return kalman_eval_prepared(y, params, config, exog);
    auto model = prepare_model(y, params, config, exog);
    if (!model) return fail(model.error());
    return kalman_loglike(model->endog.series, model->ss, model->init, config.concentrate_scale);
}

}  // namespace pipeline

Result<FilterWithSnapshots> kalman_filter_with_snapshots(std::span<const double> y, const StateSpace& ss,
                                                         const KalmanInit& init, bool concentrate_scale,
                                                         std::span<const std::size_t> origins) {
    FilterWithSnapshots result;
    result.snapshots.reserve(origins.size());
    // The request points into result, so result must stay in place until the filter returns. On
    // failure any snapshots already taken are dropped with it.
    const SnapshotRequest request{origins, &result.snapshots};
    auto output = kalman_core(y, ss, init, concentrate_scale, true, &request);
    if (!output) return fail(output.error());
    result.output = std::move(*output);
    return result;
}

}  // namespace velkora
