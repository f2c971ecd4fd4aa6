/*
 * Fits one model without AR or MA terms, and builds it by hand when the fit fails or has no finite
 * likelihood. `fallback_model` goes through the same `SearchContext` and criterion as the search,
 * so its result has the form of a searched one, with a single candidate record.
 */
#include "selection/short_series.hpp"

#include <algorithm>
#include <cmath>

#include "model/differencing.hpp"
#include "model/missing.hpp"
#include "optimizer/fit/fit.hpp"
#include "optimizer/fit/fit_result.hpp"
#include "selection/candidate.hpp"

namespace velkora::selection {

namespace {

// The constant-variance model of a series without variation at its differencing: the level
// (or drift) exactly, and a variance small against the series' scale.
Result<optimizer::FitResult> degenerate_fit(std::span<const double> y, const SarimaxConfig& config) {
    // For example 3, 5, 7, 9 with d = 1 gives 2, 2, 2: drift 2, scale 9 and variance 1e-10 * 81 =
    // 8.1e-9.
    const std::vector<double> w = config.order.d > 0 ? differencing::lag_difference(y, 1) : std::vector<double>(y.begin(), y.end());
    double mean = 0.0;
    std::size_t observed = 0;
    for (double v : w)
        if (!is_missing(v)) {
            mean += v;
            ++observed;
        }
    mean = observed == 0 ? 0.0 : mean / static_cast<double>(observed);
    // Starting at 1 keeps the variance above zero for a series of zeros; `scale` comes first in
    // std::max so that a NaN leaves it unchanged.
    double scale = 1.0;
    for (double v : y) scale = std::max(scale, std::abs(v));
    std::vector<double> params;
    if (config.trend == Trend::TrendConstant) params.push_back(mean);
    params.push_back(1e-10 * scale * scale);
    SarimaxConfig plain = config;
    plain.simple_differencing = false;
    return optimizer::build_zero_iter_result(y, plain, params, "constant");
}

}  // namespace

Result<SelectionResult> fallback_model(std::span<const double> y, std::span<const std::vector<double>> exog,
                                       std::size_t d, const SelectionOptions& options, std::string reason) {
    SearchContext context{y, exog, std::min<std::size_t>(d, 1), 0, 0, options.criterion, false};
    context.constant_allowed = options.allow_constant && context.d <= 1;
    const Spec spec{0, 0, 0, 0, context.constant_allowed};
    SarimaxConfig config = candidate_config(context, spec, false);
    auto fit = optimizer::fit(y, config, std::nullopt, std::nullopt, std::nullopt, exog);
    // Not with regressors: the hand-built parameters are only the constant and the variance, with
    // no coefficients.
    if ((!fit || !std::isfinite(fit->loglike)) && exog.empty()) {
        fit = degenerate_fit(y, config);
    }
    if (!fit) return fail(fit.error());
    SelectionResult result;
    result.order = config.order;
    result.trend = config.trend;
    result.criterion = options.criterion;
    result.ic = criterion_value(options.criterion, fit->loglike, fit->n_params, effective_length(context));
    // Copies the parameters before the fit is moved below.
    CandidateRecord record{config.order, config.trend, result.ic, fit->params, std::nullopt};
    result.candidates.push_back(std::move(record));
    result.fit = std::move(*fit);
    result.reason = std::move(reason);
    return result;
}

}  // namespace velkora::selection
