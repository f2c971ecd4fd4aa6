#include "selection/candidate.hpp"

#include <cmath>
#include <complex>
#include <limits>

#include <fmt/format.h>

#include "batch/item_map.hpp"
#include "model/interruption.hpp"
#include "model/missing.hpp"
#include "model/params.hpp"
#include "model/polynomial_roots.hpp"
#include "model/sample_differences.hpp"
#include "model/transforms.hpp"
#include "optimizer/fit/fit.hpp"
#include "optimizer/local/preconditioned_lbfgsb.hpp"
#include "optimizer/objectives/css_curvature.hpp"
#include "optimizer/starts/fit_checks.hpp"
#include "optimizer/starts/warm_start.hpp"
#include "pool/fork_guard.hpp"
#include "statespace/system/pipeline.hpp"

namespace velkora::selection {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Evaluation requests of one CSS minimisation. The screen needs a rough estimate only, and
// a warm-started minimisation walks the coordinates of its curvature: in the selection
// benchmark 30 then chose as well as 50 in less time (without those coordinates 30 had
// ranked the candidates worse than 50).
constexpr std::size_t kCssBudget = 30;
// A fit from a neighbour's or a screening estimate starts well: one L-BFGS-B run, without
// the default search's challenges (which measured slower and no more accurate in the
// selection benchmark). Where it fails, the default search from the computed start.
constexpr const char* kSingleRunMethod = "lbfgsb-strict";

// The refits on the differenced series rank the finalists and start the chosen one's final
// fit, which converges with the default tolerance: in the selection benchmark refits ending
// at a relative reduction of 1e10 epsilons chose as well as at the default 1e7 and took a
// tenth off the tourism monthly loop (before their runs walked the CSS curvature's
// coordinates, looser refits had made the final fits longer).
constexpr double kRefitFactr = 1e10;

// Ends a refit whose iterate keeps to the unit-root margin: the candidate would be barred
// at such an estimate, and the filter's steps there are the slowest (its covariance does
// not settle). In the selection benchmark a sixth of the refits on tourism monthly series
// went that way, at 70 evaluations against 26 for the others; giving them up sooner changed
// 3 of the 1,613 choices on the four competition sets and took a quarter off the tourism
// monthly loop.
optimizer::GiveUp give_up_at_unit_root(const SarimaxConfig& config) {
    return [&config](std::span<const double> x) {
        const auto params = transform_params_inner(x, config, true);
        return params && near_unit_root(*params, config).has_value();
    };
}

// Smallest modulus of the roots (in the lag operator of the series) of 1 - sum c_i B^(i*lag),
// given the coefficients c; +inf without coefficients.
double smallest_root(std::span<const double> c, std::size_t lag) {
    double smallest = std::numeric_limits<double>::infinity();
    if (c.empty()) return smallest;
    const auto roots = polynomial_roots(c);
    if (roots.size() != c.size()) return 0.0;
    for (const auto& inverse : roots) {
        const double modulus = std::abs(inverse);
        const double root = modulus > 0.0 ? std::pow(1.0 / modulus, 1.0 / static_cast<double>(lag)) : smallest;
        smallest = std::min(smallest, root);
    }
    return smallest;
}

Evaluated failed(const Spec& spec, std::string error) {
    return Evaluated{spec, kNaN, {}, std::move(error), std::nullopt, {}};
}

// The candidate judged at its estimate: finite, away from unit roots, with a criterion.
Evaluated judged(const SearchContext& context, const Spec& spec, const SarimaxConfig& config, double loglike,
                 std::vector<double> params) {
    if (!std::isfinite(loglike)) return failed(spec, "the log-likelihood at the estimate is not finite");
    if (auto root = near_unit_root(params, config)) return failed(spec, *root);
    const double ic =
        criterion_value(context.criterion, loglike, optimizer::fit_param_count(config), effective_length(context));
    if (!std::isfinite(ic)) return failed(spec, "too few observations for the criterion");
    return Evaluated{spec, ic, std::move(params), std::nullopt, std::nullopt, {}};
}

// The CSS objective's curvature at a candidate's estimate (optimizer::css_curvature), in the
// candidate's configuration for the screen or for its refit (`refit`).
Eigen::MatrixXd css_curvature_at(const SearchContext& context, const Spec& spec, std::span<const double> params,
                                 bool refit) {
    const SarimaxConfig config = candidate_config(context, spec, refit);
    const differencing::SampleDifferences sample(context.screened_series(), context.exog, config.order);
    return optimizer::css_curvature(sample, config, params);
}

// A warm start's origin: the model whose estimate it copies and the CSS objective's
// curvature there (empty when unknown).
struct WarmStart {
    const Spec& from;
    const Eigen::MatrixXd& curvature;
};

// CSS estimate, scored by the exact likelihood of the differenced series at it with the
// scale profiled out; from `warm_params` when given, in the coordinates of the curvature
// there when `warm` knows it.
Evaluated css_candidate(const SearchContext& context, const Spec& spec,
                        std::optional<std::span<const double>> warm_params, const WarmStart* warm) {
    const SarimaxConfig config = candidate_config(context, spec, false);
    const differencing::SampleDifferences sample(context.screened_series(), context.exog, config.order);
    auto start = optimizer::validate_and_get_start_params(sample, config, warm_params);
    const bool from_warm = start.has_value() && warm_params.has_value();
    if (!start && warm_params) start = optimizer::validate_and_get_start_params(sample, config);
    if (!start) return failed(spec, start.error().display());
    std::vector<double> params = std::move(*start);
    Eigen::MatrixXd curvature;
    if (from_warm && warm) {
        if (auto x = transform_params_inner(params, config, false))
            curvature = warm_start_curvature(sample, config, warm->from, warm->curvature, spec, context.exog.size(), *x);
    }
    if (auto css = optimizer::run_css_optimization(sample, config, params, kCssBudget, curvature))
        params = std::move(*css);
    SarimaxConfig exact = config;
    exact.simple_differencing = context.d + context.D > 0;
    exact.concentrate_scale = true;
    auto prepared = pipeline::prepare_endog(sample, exact);
    if (!prepared) return failed(spec, prepared.error().display());
    const auto regressors = pipeline::regressors_in_effect(*prepared, exact, context.exog);
    const std::span<const double> coefficients(params.data(), params.size() - 1);
    const double loglike = optimizer::eval_kf_loglike_constrained(prepared->series, exact, coefficients, regressors);
    if (!std::isfinite(loglike)) return failed(spec, "the log-likelihood at the CSS estimate is not finite");
    return judged(context, spec, config, loglike, std::move(params));
}

}  // namespace

SarimaxConfig candidate_config(const SearchContext& context, const Spec& spec, bool screening) {
    SarimaxConfig config;
    config.order = {spec.p, context.d, spec.q, spec.P, context.D, spec.Q, context.s};
    config.n_exog = context.exog.size();
    config.trend = spec.constant ? Trend::TrendConstant : Trend::TrendNone;
    config.simple_differencing = screening && (context.d + context.D) > 0;
    return config;
}

double criterion_value(Criterion criterion, double loglike, std::size_t k, std::size_t n) {
    const double kd = static_cast<double>(k);
    const double nd = static_cast<double>(n);
    const double aic = -2.0 * loglike + 2.0 * kd;
    switch (criterion) {
        case Criterion::Aic:
            return aic;
        case Criterion::Bic:
            return -2.0 * loglike + std::log(nd) * kd;
        case Criterion::Aicc:
            break;
    }
    if (n <= k + 1) return kNaN;
    return aic + 2.0 * kd * (kd + 1.0) / (nd - kd - 1.0);
}

std::size_t effective_length(const SearchContext& context) {
    const std::size_t lost = context.d + context.D * context.s;
    const std::size_t observed = observed_from(context.y, 0);
    return observed > lost ? observed - lost : 0;
}

std::optional<std::string> near_unit_root(std::span<const double> params, const SarimaxConfig& config) {
    const SarimaxOrder& o = config.order;
    std::size_t at = trend_param_count(config.trend) + config.n_exog;
    auto take = [&](std::size_t count) {
        std::span<const double> part = params.subspan(at, count);
        at += count;
        return part;
    };
    const auto ar = take(o.p);
    const auto ma = take(o.q);
    const auto sar = take(o.P);
    const auto sma = take(o.Q);
    // MA polynomials 1 + theta B: their roots are those of 1 - (-theta) B.
    auto negated = [](std::span<const double> c) {
        std::vector<double> out(c.size());
        for (std::size_t i = 0; i < c.size(); ++i) out[i] = -c[i];
        return out;
    };
    const double ar_root = std::min(smallest_root(ar, 1), smallest_root(sar, std::max<std::size_t>(o.s, 1)));
    if (ar_root < 1.0 + kUnitRootMargin) return "an AR root lies within 1e-3 of the unit circle";
    const double ma_root = std::min(smallest_root(negated(ma), 1), smallest_root(negated(sma), std::max<std::size_t>(o.s, 1)));
    if (ma_root < 1.0 + kUnitRootMargin) return "an MA root lies within 1e-3 of the unit circle";
    return std::nullopt;
}

std::vector<std::optional<std::size_t>> warm_start_sources(const Spec& from, const Spec& to, std::size_t n_exog) {
    std::vector<std::optional<std::size_t>> sources;
    sources.reserve(static_cast<std::size_t>(to.constant) + n_exog + to.p + to.q + to.P + to.Q + 1);
    std::size_t at = 0;
    if (from.constant) {
        if (to.constant) sources.emplace_back(0);
        at = 1;
    } else if (to.constant) {
        sources.emplace_back(std::nullopt);
    }
    for (std::size_t i = 0; i < n_exog; ++i) sources.emplace_back(at + i);
    at += n_exog;
    auto copy = [&](std::size_t have, std::size_t want) {
        for (std::size_t i = 0; i < want; ++i) sources.push_back(i < have ? std::optional(at + i) : std::nullopt);
        at += have;
    };
    copy(from.p, to.p);
    copy(from.q, to.q);
    copy(from.P, to.P);
    copy(from.Q, to.Q);
    sources.emplace_back(at);
    return sources;
}

std::vector<double> warm_start_for(const Spec& from, std::span<const double> params, const Spec& to,
                                   std::size_t n_exog) {
    std::vector<double> start;
    for (const auto& source : warm_start_sources(from, to, n_exog)) start.push_back(source ? params[*source] : 0.0);
    return start;
}

Eigen::MatrixXd warm_start_curvature(const differencing::SampleDifferences& sample, const SarimaxConfig& config,
                                     const Spec& from, const Eigen::MatrixXd& from_curvature, const Spec& to,
                                     std::size_t n_exog, std::span<const double> x) {
    if (from_curvature.size() == 0) return {};
    const auto sources = warm_start_sources(from, to, n_exog);
    const auto m = static_cast<Eigen::Index>(x.size());
    Eigen::MatrixXd curvature = Eigen::MatrixXd::Zero(m, m);
    std::vector<std::size_t> new_columns;
    for (std::size_t i = 0; i + 1 < sources.size(); ++i) {
        if (!sources[i]) {
            new_columns.push_back(i);
            continue;
        }
        for (std::size_t j = 0; j + 1 < sources.size(); ++j)
            if (sources[j])
                curvature(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
                    from_curvature(static_cast<Eigen::Index>(*sources[i]), static_cast<Eigen::Index>(*sources[j]));
    }
    const optimizer::CssObjective css(sample.seasonal_first(), config);
    if (!optimizer::css_hessian_columns(css, x, new_columns, curvature)) return {};
    for (std::size_t i : new_columns) {
        const auto c = static_cast<Eigen::Index>(i);
        curvature.row(c) = curvature.col(c).transpose();
    }
    curvature.row(m - 1).setZero();
    curvature.col(m - 1).setZero();
    curvature(m - 1, m - 1) = 1.0;
    return runners::positive_definite_curvature(curvature).value_or(Eigen::MatrixXd{});
}

Result<optimizer::FitResult> single_run_fit(std::span<const double> y, const SarimaxConfig& config,
                                            std::optional<std::span<const double>> warm,
                                            std::span<const std::vector<double>> exog, const optimizer::RunGuide& guide) {
    auto fit = optimizer::fit(y, config, warm, std::string(kSingleRunMethod), std::nullopt, exog, guide);
    if (fit && std::isfinite(fit->loglike)) return fit;
    return optimizer::fit(y, config, std::nullopt, std::nullopt, std::nullopt, exog);
}

Evaluated screen_candidate(const SearchContext& context, const Spec& spec, const Evaluated* parent,
                           const Eigen::MatrixXd& parent_curvature) {
    if (!parent || !parent->usable()) return css_candidate(context, spec, std::nullopt, nullptr);
    const std::vector<double> start = warm_start_for(parent->spec, parent->params, spec, context.exog.size());
    const WarmStart warm{parent->spec, parent_curvature};
    return css_candidate(context, spec, std::span<const double>(start), &warm);
}

Evaluated fit_candidate(const SearchContext& context, const Spec& spec, std::optional<std::span<const double>> warm,
                        bool screening, const Eigen::MatrixXd& curvature) {
    const SarimaxConfig config = candidate_config(context, spec, screening);
    optimizer::RunGuide guide{give_up_at_unit_root(config), curvature};
    if (screening) guide.factr = kRefitFactr;
    auto fit = warm ? single_run_fit(context.y, config, warm, context.exog, guide)
                    : optimizer::fit(context.y, config, std::nullopt, std::nullopt, std::nullopt, context.exog);
    if (!fit) return failed(spec, fit.error().display());
    Evaluated evaluated = judged(context, spec, config, fit->loglike, fit->params);
    if (!screening && evaluated.usable()) evaluated.fit = std::move(*fit);
    return evaluated;
}

Evaluated refit_finalist(const SearchContext& context, const Evaluated& screened) {
    Eigen::MatrixXd curvature = css_curvature_at(context, screened.spec, screened.params, true);
    Evaluated refitted = fit_candidate(context, screened.spec, std::span<const double>(screened.params), true, curvature);
    refitted.curvature = std::move(curvature);
    return refitted;
}

std::vector<Evaluated> fit_candidates(const SearchContext& context, std::span<const Spec> specs,
                                      const Evaluated* parent) {
    Eigen::MatrixXd parent_curvature;
    if (parent && parent->usable()) parent_curvature = css_curvature_at(context, parent->spec, parent->params, false);
    auto outcomes = map_candidates(specs.size(), [&](std::size_t i) -> Result<Evaluated> {
        return screen_candidate(context, specs[i], parent, parent_curvature);
    });
    std::vector<Evaluated> evaluated;
    evaluated.reserve(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i)
        evaluated.push_back(outcomes[i] ? std::move(*outcomes[i]) : failed(specs[i], outcomes[i].error().display()));
    return evaluated;
}

}  // namespace velkora::selection
