#include "optimizer/fit/fit.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "model/missing.hpp"
#include "model/sample_differences.hpp"
#include "model/transforms.hpp"
#include "optimizer/fit/fit_methods.hpp"
#include "optimizer/objectives/sarimax_objective.hpp"
#include "optimizer/starts/fit_checks.hpp"
#include "optimizer/starts/warm_start.hpp"
#include "statespace/system/pipeline.hpp"

namespace velkora::optimizer {

namespace {

constexpr std::size_t kCssBudget = 300;
constexpr std::size_t kLargeStateThreshold = 40;
// A CSS start must beat the current one by this much in exact log-likelihood (non-seasonal
// models), and a simple-differencing start by kSdMargin.
constexpr double kCssMargin = 2.0;
constexpr double kSdMargin = 1.0;

bool is_seasonal(const SarimaxOrder& o) { return (o.P != 0 || o.Q != 0) && o.s > 1; }

// The series after its regular and seasonal differences holds a single value.
bool is_constant_after_differencing(const differencing::SampleDifferences& sample) {
    const std::vector<double>& w = sample.regular_first().series;
    return w.size() > 1 && std::adjacent_find(w.begin(), w.end(), std::not_equal_to<>()) == w.end();
}

// Pure autoregressions (p >= 3, concentrated scale, default method, computed start) are
// answered by their start parameters alone when these give a finite likelihood.
bool takes_direct_path(const SarimaxConfig& config, bool start_given, FitMethod method) {
    const SarimaxOrder& o = config.order;
    return config.trend == Trend::TrendNone && o.p >= 3 && o.q == 0 && o.P == 0 && o.Q == 0 &&
           config.n_exog == 0 && !start_given && method == FitMethod::Lbfgsb && config.concentrate_scale;
}

Result<FitResult> direct_result(std::span<const double> y, const SarimaxConfig& config,
                                std::span<const double> start, std::span<const std::vector<double>> exog) {
    auto result = build_zero_iter_result(y, config, start, "burg-direct", exog);
    if (!result) return result;
    result->n_params = config.order.p + 1;
    result->converged = true;
    set_information_criteria(*result);
    return result;
}

// The conditional-sum-of-squares stage applies: a model with ARMA terms, seasonal or with
// more than one coefficient.
bool css_stage_applies(const SarimaxOrder& o) {
    const std::size_t n_arma = o.p + o.q + o.P + o.Q;
    return n_arma > 0 && (is_seasonal(o) || n_arma != 1);
}

// The default search of a non-seasonal model takes the conditional-sum-of-squares estimate
// as one of its other starts, computed only when the search goes beyond the warm start: on
// short series the stage cost more than the search, and the estimate it gives is settled
// from the plain start alike in most fits.
bool css_stage_deferred(const SarimaxOrder& o, FitMethod method) {
    return method == FitMethod::Lbfgsb && !is_seasonal(o);
}

// The CSS (unless deferred) and large-state stages on the complete series; each replaces the
// start only when its exact log-likelihood on the prepared series is clearly better.
// Failures keep the start.
std::vector<double> warm_start(const differencing::SampleDifferences& complete, std::span<const double> prepared,
                               const SarimaxConfig& config, std::vector<double> start,
                               std::span<const std::vector<double>> in_effect, bool css_deferred) {
    const SarimaxOrder& o = config.order;
    const bool seasonal = is_seasonal(o);
    if (css_stage_applies(o) && !css_deferred) {
        if (auto css = run_css_optimization(complete, config, start, kCssBudget)) {
            const double margin = seasonal ? 0.0 : kCssMargin;
            if (eval_kf_loglike_constrained(prepared, config, *css, in_effect) >
                eval_kf_loglike_constrained(prepared, config, start, in_effect) + margin)
                start = std::move(*css);
        }
    }
    if (!config.simple_differencing && o.k_states() >= kLargeStateThreshold) {
        if (auto sd = run_sd_warm_start(complete, config)) {
            if (eval_kf_loglike_constrained(prepared, config, *sd, in_effect) >
                eval_kf_loglike_constrained(prepared, config, start, in_effect) + kSdMargin)
                start = std::move(*sd);
        }
    }
    return start;
}

Result<FitResult> fit_sample(const differencing::SampleDifferences& observed,
                             const differencing::SampleDifferences& complete, const SarimaxConfig& config,
                             std::optional<std::span<const double>> start, const std::optional<std::string>& method,
                             std::optional<std::uint64_t> maxiter, const RunGuide& guide);

// A series with gaps: the estimate of the filled series, found on the fast filters of a
// complete series, starts the exact search when its exact log-likelihood is the higher.
std::vector<double> closer_start(const differencing::SampleDifferences& filled, std::span<const double> prepared,
                                 const SarimaxConfig& config, std::vector<double> start,
                                 std::span<const std::vector<double>> in_effect) {
    auto rough = fit_sample(filled, filled, config, std::nullopt, std::nullopt, std::nullopt, {});
    if (rough && eval_kf_loglike_constrained(prepared, config, rough->params, in_effect) >
                     eval_kf_loglike_constrained(prepared, config, start, in_effect))
        return std::move(rough->params);
    return start;
}

// The fit of the observed series; `complete` is the same with its gaps filled (the observed
// one itself when it has none), for the start values.
Result<FitResult> fit_sample(const differencing::SampleDifferences& observed,
                             const differencing::SampleDifferences& complete, const SarimaxConfig& config,
                             std::optional<std::span<const double>> start, const std::optional<std::string>& method,
                             std::optional<std::uint64_t> maxiter, const RunGuide& guide) {
    const std::span<const double> y = observed.series();
    const std::span<const std::vector<double>> exog = observed.exog();
    const std::uint64_t cap = maxiter.value_or(kDefaultMaxiter);
    const std::string method_name = method.value_or(std::string(kDefaultMethod));
    auto chosen = parse_method(method_name);
    if (!chosen) return fail(chosen.error());
    if (start && start->size() != config.param_count())
        return fail(SarimaxError::invalid_input(fmt::format("start_params length mismatch: expected {}, got {}",
                                                            config.param_count(), start->size())));

    auto prepared = pipeline::prepare_endog(observed, config);
    if (!prepared) return fail(prepared.error());
    const std::vector<double>& series = prepared->series;
    // The regressors every likelihood of this fit sees.
    const std::span<const std::vector<double>> in_effect =
        !config.simple_differencing ? exog
        : prepared->exog            ? std::span<const std::vector<double>>(*prepared->exog)
                                    : std::span<const std::vector<double>>();

    if (auto observation = require_an_observation(y); !observation) return fail(observation.error());
    if (has_no_free_parameter(config)) return build_zero_iter_result(series, config, {}, method_name, in_effect);

    auto initial = validate_and_get_start_params(complete, config, start);
    if (!initial) return fail(initial.error());
    std::vector<double> start_params = std::move(*initial);
    if (is_constant_after_differencing(complete))
        return fail(SarimaxError::data_error(
            "the series is constant after differencing: its likelihood grows without bound as the "
            "variance goes to 0, so there is no maximum to find"));
    if (start && !std::isfinite(eval_kf_loglike_constrained(series, config, start_params, in_effect)))
        return fail(SarimaxError::invalid_input(
            "start_params give a log-likelihood that is not finite: start from values the model can evaluate"));

    if (takes_direct_path(config, start.has_value(), *chosen)) {
        auto direct = direct_result(series, config, start_params, in_effect);
        if (!direct || std::isfinite(direct->loglike)) return direct;
    }
    if (cap == 0) return build_zero_iter_result(series, config, start_params, method_name, in_effect);
    auto plain_x0 = transform_params_inner(start_params, config, false);
    if (!plain_x0) return fail(plain_x0.error());
    const bool css_deferred = !start && css_stage_applies(config.order) && css_stage_deferred(config.order, *chosen);
    const std::vector<double> before_css = start_params;
    if (!start && *chosen != FitMethod::TrustRegion) {
        start_params = warm_start(complete, series, config, std::move(start_params), in_effect, css_deferred);
        const bool gaps_filled = &complete != &observed;
        if (gaps_filled) start_params = closer_start(complete, series, config, std::move(start_params), in_effect);
    }

    auto x0 = transform_params_inner(start_params, config, false);
    if (!x0) return fail(x0.error());
    const SarimaxObjective objective(series, ExogColumns(in_effect.begin(), in_effect.end()), config);
    const LaterStart css_start = [&]() -> std::optional<std::vector<double>> {
        auto css = run_css_optimization(complete, config, before_css, kCssBudget);
        if (!css) return std::nullopt;
        auto x = transform_params_inner(*css, config, false);
        return x ? std::optional(std::move(*x)) : std::nullopt;
    };
    auto outcome = run_method(*chosen, objective, observed, *x0, *plain_x0, config, static_cast<std::size_t>(cap),
                              start.has_value(), css_deferred ? css_start : LaterStart(), guide);
    if (!outcome) return fail(outcome.error());
    return build_fit_result(series, config, outcome->outcome.params, outcome->outcome.n_iter,
                            outcome->outcome.converged, std::move(outcome->method), in_effect);
}

}  // namespace

Result<FitResult> fit(std::span<const double> y, const SarimaxConfig& config,
                      std::optional<std::span<const double>> start, const std::optional<std::string>& method,
                      std::optional<std::uint64_t> maxiter, std::span<const std::vector<double>> exog,
                      const RunGuide& guide) {
    // The start values need a complete series: gaps filled for them alone, every
    // likelihood of the fit reads the series with its gaps.
    const differencing::SampleDifferences observed(y, exog, config.order);
    if (!has_missing(y)) return fit_sample(observed, observed, config, start, method, maxiter, guide);
    const std::vector<double> filled = interpolate_missing(y);
    return fit_sample(observed, differencing::SampleDifferences(filled, exog, config.order), config, start, method,
                      maxiter, guide);
}

}  // namespace velkora::optimizer
