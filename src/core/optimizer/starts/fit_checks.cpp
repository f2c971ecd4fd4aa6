/*
 * Guards the entry to a fit and scores parameter vectors. A series is checked for length before
 * any start is accepted or computed, and every failure in scoring collapses to one value that
 * callers can compare.
 */
#include "optimizer/starts/fit_checks.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "model/params.hpp"
#include "optimizer/starts/start_params.hpp"
#include "statespace/system/pipeline.hpp"

namespace velkora::optimizer {

Result<std::vector<double>> validate_and_get_start_params(const differencing::SampleDifferences& sample,
                                                          const SarimaxConfig& config,
                                                          std::optional<std::span<const double>> start) {
    const std::size_t n = sample.series().size();
    // The series must be longer than both the parameter count and the state count plus one. If
    // these are 6 and 14, the minimum is 14 and n = 14 is still refused, while 15 passes.
    const std::size_t minimum = std::max(config.param_count(), config.order.k_states() + 1);
    if (minimum >= n)
        return fail(SarimaxError::data_error(
            fmt::format("Not enough observations: n={} <= minimum required {} for model order", n, minimum)));
    if (!start) return start_params::compute_start_params(sample.regular_first(), n, config);
    // Only the length of a given start is checked; its values are passed on unchanged.
    if (start->size() != config.param_count())
        return fail(SarimaxError::param_length(config.param_count(), start->size()));
    return std::vector<double>(start->begin(), start->end());
}

double eval_kf_loglike_constrained(std::span<const double> y, const SarimaxConfig& config,
                                   std::span<const double> params, std::span<const std::vector<double>> exog) {
    // Minus infinity ranks below every finite log-likelihood, so a failed candidate loses a
    // comparison without separate error handling.
    constexpr double kFailed = -std::numeric_limits<double>::infinity();
    const auto parsed = SarimaxParams::from_flat(params, config);
    if (!parsed) return kFailed;
    const auto output = pipeline::kalman_eval_prepared(y, *parsed, config, exog);
    if (!output || !std::isfinite(output->loglike)) return kFailed;
    return output->loglike;
}

}  // namespace velkora::optimizer
