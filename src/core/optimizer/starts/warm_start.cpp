#include "optimizer/starts/warm_start.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/transforms.hpp"
#include "optimizer/local/lbfgsb_wrapper.hpp"
#include "optimizer/local/preconditioned_lbfgsb.hpp"
#include "optimizer/local/nelder_mead.hpp"
#include "optimizer/objectives/css_objective.hpp"
#include "optimizer/objectives/sarimax_objective.hpp"
#include "optimizer/search/multistart/strategies.hpp"
#include "optimizer/starts/fit_checks.hpp"
#include "statespace/system/pipeline.hpp"

namespace velkora::optimizer {

namespace {

// CSS values at or above this count as failed evaluations.
constexpr double kCssFailureThreshold = 4.4942328371557893e307;
constexpr double kCssBound = 10.0;
constexpr std::size_t kSdBudget = 200;

std::optional<std::vector<double>> to_constrained(std::span<const double> x, const SarimaxConfig& config) {
    auto constrained = transform_params_inner(x, config, true);
    if (!constrained) return std::nullopt;
    return std::move(*constrained);
}

// The ARMA coefficients are kept within +-kCssBound in the unconstrained coordinates; the
// trend and regression coefficients are free, and the variance, which the CSS objective
// does not read, keeps its start value (a bound would move a start outside it).
lbfgsb_wrapper::BoundList css_bounds(const SarimaxConfig& config) {
    const SarimaxOrder& o = config.order;
    using lbfgsb_wrapper::Bound;
    lbfgsb_wrapper::BoundList bounds(config.param_count(), Bound{});
    const std::size_t first = trend_param_count(config.trend) + config.n_exog;
    for (std::size_t i = first; i < first + o.p + o.q + o.P + o.Q; ++i) bounds[i] = Bound{-kCssBound, kCssBound};
    return bounds;
}

// Correction pairs L-BFGS-B keeps on the CSS objective: its problems are small and its
// point only a start, and a short memory makes each iteration cheaper (in the selection
// benchmark the tourism monthly loop took a third less time, and no series forecast worse
// on average, than with the default 10).
constexpr std::int64_t kCssCorrections = 5;

// Whether x keeps within the bounds.
bool within(std::span<const double> x, const lbfgsb_wrapper::BoundList& bounds) {
    for (std::size_t i = 0; i < bounds.size(); ++i)
        if ((bounds[i].lower && x[i] < *bounds[i].lower) || (bounds[i].upper && x[i] > *bounds[i].upper)) return false;
    return true;
}

// Bounded L-BFGS-B on the CSS objective; the final point, whatever the stopping reason, or
// nothing when the minimiser reports an error. With a preconditioner the run walks its
// coordinates, where the bounds are no box: a point outside them costs the penalty value.
std::optional<std::vector<double>> run_lbfgsb_css(const CssObjective& css, const SarimaxConfig& config,
                                                  std::span<const double> x0, std::size_t budget,
                                                  const std::optional<runners::Preconditioner>& preconditioner) {
    using namespace lbfgsb_wrapper;
    const BoundList bounds = css_bounds(config);
    std::size_t evaluations = 0;
    std::vector<double> x_gradient(x0.size());
    auto callback = [&](std::span<const double> point, double& f, std::span<double> g) {
        std::fill(g.begin(), g.end(), 0.0);
        const std::vector<double> mapped = preconditioner ? preconditioner->to_model(point) : std::vector<double>{};
        const std::span<const double> x = preconditioner ? std::span<const double>(mapped) : point;
        if (preconditioner && !within(x, bounds)) {
            f = kPenaltyValue;
            return;
        }
        if (evaluations >= budget) {
            f = css.cost(x);
            return;
        }
        ++evaluations;
        const double value = css.cost_with_gradient(x, x_gradient);
        if (!std::isfinite(value) || value >= kCssFailureThreshold) {
            f = kPenaltyValue;
            return;
        }
        f = value;
        if (preconditioner) {
            const std::vector<double> pulled = preconditioner->pull_back(point, x_gradient);
            std::copy(pulled.begin(), pulled.end(), g.begin());
        } else {
            std::copy(x_gradient.begin(), x_gradient.end(), g.begin());
        }
    };
    const std::vector<double> origin(x0.size(), 0.0);
    auto problem = LbfgsbProblem<decltype(callback)>::build(preconditioner ? std::span<const double>(origin) : x0,
                                                            callback);
    if (!preconditioner && !problem.set_bounds(bounds)) return std::nullopt;
    LbfgsbSettings settings;
    settings.m = std::min(kCssCorrections, std::max<std::int64_t>(2, static_cast<std::int64_t>(x0.size())));
    LbfgsbState<decltype(callback)> state(std::move(problem), settings);
    if (!state.minimize()) return std::nullopt;
    if (preconditioner) return preconditioner->to_model(state.problem().x);
    return state.problem().x;
}

// Vertex i+1 moves coordinate i by 5%, or by 0.025 when it lies within 0.1 of zero.
std::vector<std::vector<double>> css_simplex(std::span<const double> x0) {
    std::vector<std::vector<double>> simplex{std::vector<double>(x0.begin(), x0.end())};
    for (std::size_t i = 0; i < x0.size(); ++i) {
        std::vector<double> vertex(x0.begin(), x0.end());
        vertex[i] += std::abs(x0[i]) <= 0.1 ? 0.025 : 0.05 * x0[i];
        simplex.push_back(std::move(vertex));
    }
    return simplex;
}

std::optional<std::vector<double>> nelder_mead_css(const CssObjective& css, std::span<const double> x0,
                                                   std::size_t budget) {
    solvers::NelderMeadSettings settings;
    settings.sd_tolerance = 1e-4;
    settings.max_iterations = budget;
    const solvers::SimplexMinimum found = solvers::nelder_mead(
        [&css](std::span<const double> x) { return css.cost(x); }, css_simplex(x0), settings);
    return found.best;
}

}  // namespace

std::optional<std::vector<double>> run_css_optimization(const differencing::SampleDifferences& sample,
                                                        const SarimaxConfig& config, std::span<const double> start,
                                                        std::size_t budget, const Eigen::MatrixXd& curvature) {
    auto x0 = transform_params_inner(start, config, false);
    if (!x0 || x0->empty()) return std::nullopt;
    const CssObjective css(sample.seasonal_first(), config);
    const auto preconditioner = runners::Preconditioner::of(*x0, curvature);

    if (auto x = run_lbfgsb_css(css, config, *x0, budget, preconditioner))
        if (auto constrained = to_constrained(*x, config)) return constrained;
    auto best = nelder_mead_css(css, *x0, budget);
    if (!best) return std::nullopt;
    return to_constrained(*best, config);
}

std::optional<std::vector<double>> run_sd_warm_start(const differencing::SampleDifferences& sample,
                                                     const SarimaxConfig& config) {
    SarimaxConfig differenced = config;
    differenced.simple_differencing = true;

    auto prepared = pipeline::prepare_endog(sample, differenced);
    if (!prepared) return std::nullopt;
    auto start = validate_and_get_start_params(sample, differenced);
    if (!start) return std::nullopt;
    ExogColumns differenced_exog = std::move(prepared->exog).value_or(ExogColumns{});

    const SarimaxOrder& o = config.order;
    if (o.p + o.q + o.P + o.Q > 0) {
        auto css = run_css_optimization(sample, differenced, *start, kSdBudget);
        if (css && eval_kf_loglike_constrained(prepared->series, differenced, *css, differenced_exog) >
                       eval_kf_loglike_constrained(prepared->series, differenced, *start, differenced_exog))
            start = std::move(*css);
    }

    auto x0 = transform_params_inner(*start, differenced, false);
    if (!x0) return std::nullopt;
    const SarimaxObjective objective(std::move(prepared->series), std::move(differenced_exog), differenced);
    auto fitted = multistart::fit_lbfgsb_single(objective, *x0, differenced, kSdBudget);
    if (!fitted) return std::nullopt;
    return to_constrained(fitted->outcome.params, differenced);
}

}  // namespace velkora::optimizer
