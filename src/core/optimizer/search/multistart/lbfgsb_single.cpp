/*
 * Makes one bounded L-BFGS-B run and turns to the multi-start only when that run fails or ends on
 * a cancellation ridge. The multi-start receives the finished run, so the work from x0 is not
 * repeated. On a ridge its result must win by a clear margin; otherwise the single run's estimate
 * stands. The method text records which path produced the result.
 */
#include <algorithm>

#include <fmt/format.h>

#include "optimizer/local/run_lbfgsb.hpp"
#include "optimizer/search/cancellation.hpp"
#include "optimizer/search/multistart/grid_and_polish.hpp"
#include "optimizer/search/multistart/restart_level.hpp"
#include "optimizer/search/multistart/strategies.hpp"
#include "optimizer/search/parameter_bounds.hpp"

namespace velkora::multistart {

namespace {

// The multi-start must beat a run on the cancellation ridge by more than this.
constexpr double kEscalationGain = 0.1;

}  // namespace

StrategyReturn fit_lbfgsb_single(const optimizer::SolverObjective& objective, std::span<const double> x0,
                                 const SarimaxConfig& config, std::size_t maxiter) {
    const std::size_t restarts = restart_level(x0.size(), config.order);
    auto single = runners::run_lbfgsb(objective, x0, runners::compute_bounds(config), maxiter);
    if (!single) {
        if (auto multi = fit_lbfgsb_multi_after(objective, x0, config, maxiter, restarts, single))
            return StrategyResult{std::move(multi->outcome), fmt::format("{} (fallback)", multi->method)};
        // The multi-start kept its own budget, so this last attempt starts with a full maxiter
        // again.
        Budget budget(maxiter);
        return nelder_mead_fallback(objective, x0, budget);
    }
    if (optimizer::on_cancellation_ridge(single->params, config)) {
        auto multi = fit_lbfgsb_multi_after(objective, x0, config, maxiter, restarts, single);
        // Smaller is better: against a single value of 100.0 the multi-start must come in below
        // 99.9. A failed multi-start leaves the single run in place.
        if (multi && multi->outcome.value < single->value - kEscalationGain) {
            optimizer::SolverOutcome outcome = std::move(multi->outcome);
            // The larger of the two counts is reported, so escalation never shows fewer
            // evaluations than the single run.
            outcome.n_iter = std::max(outcome.n_iter, single->n_iter);
            return StrategyResult{std::move(outcome), fmt::format("{} (cancellation escalation)", multi->method)};
        }
    }
    return StrategyResult{std::move(*single), "lbfgsb"};
}

}  // namespace velkora::multistart
