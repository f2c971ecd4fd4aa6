/*
 * Builds starts from a small grid of MA values, runs Nelder-Mead from them in turn on one shared
 * budget, and can refine the best candidate with a further Nelder-Mead run. The budget is passed
 * by reference through these steps, so what one run spends is no longer there for the next, and
 * its used count becomes the iteration count of the refined result. The fallback answers with a
 * single run and turns that run's failure into an error.
 */
#include "optimizer/search/multistart/grid_and_polish.hpp"

#include <algorithm>
#include <vector>

#include "model/transforms.hpp"
#include "optimizer/local/local_runners.hpp"

namespace velkora::multistart {

namespace {

constexpr double kGridValues[] = {-0.3, -0.6, -0.9};

// Constrained point with every MA and seasonal MA coefficient at g, zeros elsewhere and
// the given variance (when the scale is estimated).
std::vector<double> grid_point(const SarimaxConfig& config, std::size_t m, double g, double variance) {
    const SarimaxOrder& o = config.order;
    std::vector<double> point(m, 0.0);
    // The flat order is trend, regressors, AR, MA, seasonal AR, seasonal MA, variance. Without
    // trend or regressors and with p = q = P = Q = 1, the MA entry is index 1, the seasonal MA
    // entry index 3 and the variance index 4.
    const std::size_t ma_start = trend_param_count(config.trend) + config.n_exog + o.p;
    const std::size_t seasonal_ma_start = ma_start + o.q + o.P;
    std::fill_n(point.begin() + static_cast<std::ptrdiff_t>(ma_start), o.q, g);
    std::fill_n(point.begin() + static_cast<std::ptrdiff_t>(seasonal_ma_start), o.Q, g);
    // With a concentrated scale there is no variance entry, and this write would overwrite the
    // last coefficient.
    if (!config.concentrate_scale) point.back() = variance;
    return point;
}

}  // namespace

std::vector<std::vector<double>> grid_ma_starts(const SarimaxConfig& config, std::span<const double> x0) {
    std::vector<std::vector<double>> starts;
    // The length check protects the fixed offsets in grid_point and the read of the last entry
    // below.
    if (!config.enforce_invertibility || config.order.Q == 0 || x0.size() != config.param_count()) return starts;
    // The grid points share the start's variance.
    auto start = transform_params_inner(x0, config, true);
    if (!start) return starts;
    const double variance = config.concentrate_scale ? 0.0 : start->back();
    // Grid points are constrained values, so they go through the transform in the opposite
    // direction; one that cannot be converted is skipped, and fewer than three starts may come
    // back.
    for (double g : kGridValues)
        if (auto unconstrained = transform_params_inner(grid_point(config, x0.size(), g, variance), config, false))
            starts.push_back(std::move(*unconstrained));
    return starts;
}

void grid_runs(const optimizer::SolverObjective& objective, std::span<const std::vector<double>> starts,
               Budget& budget, std::optional<MultiStartBest>& best, const std::string& label) {
    auto nelder_mead = [&](std::span<const double> start, std::size_t cap) {
        return runners::run_nelder_mead(objective, start, cap);
    };
    for (const auto& start : starts) {
        if (budget.exhausted()) break;
        // Each run may take all that is left: of 500 evaluations, a first run that uses 200 leaves
        // 300 for the second, and one that uses all 500 ends the loop.
        run_charged(nelder_mead, start, budget, best, label);
    }
}

void grid_ma_initialization(const optimizer::SolverObjective& objective, const SarimaxConfig& config,
                            std::span<const double> x0, Budget& budget, std::optional<MultiStartBest>& best,
                            const std::string& label) {
    if (budget.exhausted()) return;
    grid_runs(objective, grid_ma_starts(config, x0), budget, best, label);
}

StrategyResult nm_refinement(const MultiStartBest& best, const optimizer::SolverObjective& objective,
                             Budget& budget) {
    // Reads budget.used at the time of the call, so a refinement that brings no gain still has its
    // evaluations counted in the result.
    auto as_result = [&](const MultiStartBest& b) {
        return StrategyResult{optimizer::SolverOutcome{b.params, b.value, budget.used, b.converged}, b.method};
    };
    if (best.params.size() < 2 || budget.exhausted()) return as_result(best);
    const std::size_t given = budget.remaining;
    auto run = runners::run_nelder_mead(objective, best.params, given);
    if (!run) return as_result(best);
    budget.charge(run->n_iter, given);
    // Equal or NaN values keep the earlier estimate along with its method name and converged flag.
    if (!(run->value < best.value)) return as_result(best);
    return StrategyResult{optimizer::SolverOutcome{std::move(run->params), run->value, budget.used, run->converged},
                          best.method + "+nm"};
}

StrategyReturn nelder_mead_fallback(const optimizer::SolverObjective& objective, std::span<const double> x0,
                                    Budget& budget) {
    auto run = runners::run_nelder_mead(objective, x0, budget.remaining);
    if (!run) return fail(SarimaxError::optimization(std::move(run.error())));
    // The budget itself is not charged here, only the reported total: 300 used, 200 remaining and
    // a run reporting 250 give 500.
    const std::size_t n_iter = saturating_add(budget.used, std::min(run->n_iter, budget.remaining));
    return StrategyResult{optimizer::SolverOutcome{std::move(run->params), run->value, n_iter, run->converged},
                          "nelder-mead (fallback)"};
}

}  // namespace velkora::multistart
