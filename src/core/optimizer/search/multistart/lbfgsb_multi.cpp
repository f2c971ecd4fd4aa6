/*
 * Runs bounded L-BFGS-B from several starts under one budget and polishes the best result with
 * Nelder-Mead. The run from x0 comes first, either made here or handed in by a caller; the zero
 * start, the grid and the perturbed starts follow only if restarts are asked for and budget is
 * left. Each successful run is offered to the same best candidate, and if there is none at the
 * end, Nelder-Mead starts from x0.
 */
#include <vector>

#include "optimizer/local/run_lbfgsb.hpp"
#include "optimizer/search/multistart/best_candidate.hpp"
#include "optimizer/search/multistart/grid_and_polish.hpp"
#include "optimizer/search/multistart/parallel_starts.hpp"
#include "optimizer/search/multistart/random_starts.hpp"
#include "optimizer/search/multistart/strategies.hpp"
#include "optimizer/search/multistart/zero_start_and_grid.hpp"
#include "optimizer/search/parameter_bounds.hpp"

namespace velkora::multistart {

namespace {

const std::string kLabel = "lbfgsb-multi";

}  // namespace

StrategyReturn fit_lbfgsb_multi(const optimizer::SolverObjective& objective, std::span<const double> x0,
                                const SarimaxConfig& config, std::size_t maxiter, std::size_t restarts) {
    const auto first = runners::run_lbfgsb(objective, x0, runners::compute_bounds(config), maxiter);
    return fit_lbfgsb_multi_after(objective, x0, config, maxiter, restarts, first);
}

StrategyReturn fit_lbfgsb_multi_after(const optimizer::SolverObjective& objective, std::span<const double> x0,
                                      const SarimaxConfig& config, std::size_t maxiter, std::size_t restarts,
                                      const optimizer::SolverResult& first) {
    const lbfgsb_wrapper::BoundList bounds = runners::compute_bounds(config);
    auto lbfgsb = [&](std::span<const double> start, std::size_t cap) {
        return runners::run_lbfgsb(objective, start, bounds, cap);
    };
    Budget budget(maxiter);
    std::optional<MultiStartBest> best;

    // A failed first run charges nothing and offers nothing, so the later starts then have the
    // whole of maxiter.
    if (first) {
        budget.charge(first->n_iter, maxiter);
        offer(best, *first, kLabel);
    }
    if (restarts > 0 && !budget.exhausted()) {
        zero_start_and_grid(objective, config, x0, bounds, budget, best, kLabel, kLabel + "+nm");

        const auto starts = perturbed_starts_off_ridge(x0, config, restarts, budget.remaining);
        // With fewer than two starts there is nothing to run side by side, so a lone start gets
        // all that remains instead of a share.
        if (starts.size() < 2 || budget.exhausted()) {
            for (const auto& start : starts) {
                if (budget.exhausted()) break;
                run_charged(lbfgsb, start, budget, best, kLabel);
            }
        } else if (budget.remaining >= starts.size()) {
            // Equal shares, rounded down: 100 evaluations left for 3 starts give 33 each. With
            // fewer evaluations than starts the share would be 0, and the condition above skips
            // the runs.
            const std::size_t per_task = budget.remaining / starts.size();
            const auto runs = run_lbfgsb_parallel(objective, starts, bounds, per_task);
            std::size_t total = 0;
            // The tasks never touch the budget; their counts are summed and charged once they are
            // all done. The saturating sum cannot wrap round to a small total.
            for (const auto& run : runs) total = saturating_add(total, run.n_iter);
            budget.charge_total(total);
            // Offers are made in start order, not in order of completion, so thread timing cannot
            // change which run is kept.
            for (const auto& run : runs) offer(best, run, kLabel);
        }
    }
    if (!best) return nelder_mead_fallback(objective, x0, budget);
    return nm_refinement(*best, objective, budget);
}

}  // namespace velkora::multistart
