/*
 * Prepares the model, tries the filter on covariance increments and falls back to the full
 * recursion when that filter yields no result. Both routes end in the same sample structure,
 * differing in which alternative `end` holds.
 */
#include "forecast/sample_filter.hpp"

#include <optional>

#include "statespace/system/pipeline.hpp"

namespace velkora {

Result<FilteredSample> filter_sample(std::span<const double> y, const SarimaxConfig& config,
                                     const SarimaxParams& params, std::span<const std::vector<double>> exog,
                                     SampleRecords records) {
    auto model = pipeline::prepare_model(y, params, config, exog);
    if (!model) return fail(model.error());
    const std::vector<double>& series = model->endog.series;

    std::vector<double> variances;
    std::optional<IncrementsAt> end;
    // Periods count from 0, so for 100 of them origin 100 is the prediction just past the sample.
    // The array is a local because `kept` refers to it during the filter call.
    const std::size_t after_sample[] = {series.size()};
    IncrementRecords kept;
    if (records.variances) kept.variances = &variances;
    if (records.end) {
        kept.origins = after_sample;
        kept.at_origin = [&end](const IncrementsAt& at) { end = at; };
    }
    // An empty result means falling through to the full recursion, while a held error is returned
    // without trying it.
    if (auto increments = kalman_on_increments(series, model->ss, model->init, config.concentrate_scale, &kept)) {
        if (!*increments) return fail(increments->error());
        KalmanOutput& out = **increments;
        FilteredSample sample{std::move(model->ss), std::move(out.innovations), std::move(variances), out.scale,
                              model->init.burn, {}};
        // If no end was requested, the variant keeps a default IncrementsAt.
        if (end) sample.end = std::move(*end);
        return sample;
    }
    // This route fills the variances and the end state whatever `records` asks for.
    auto full = kalman_core(series, model->ss, model->init, config.concentrate_scale, true);
    if (!full) return fail(full.error());
    return FilteredSample{std::move(model->ss), std::move(full->innovations), std::move(full->innovation_variances),
                          full->scale, model->init.burn,
                          StateSnapshot{std::move(full->predicted_state), std::move(full->predicted_cov), series.size()}};
}

}  // namespace velkora
