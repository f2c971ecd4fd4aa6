/*
 * Runs unbounded L-BFGS from x0 and then, when restarts are asked for and budget remains, from
 * zero, a moving-average grid and perturbed starts. One budget and one best candidate pass through
 * the steps in turn, so evaluations spent early are gone for the later ones. The best run ends in
 * a Nelder-Mead polish; when no run succeeds, Nelder-Mead from x0 takes its place.
 */
#include <vector>

#include "optimizer/local/local_runners.hpp"
#include "optimizer/search/multistart/best_candidate.hpp"
#include "optimizer/search/multistart/grid_and_polish.hpp"
#include "optimizer/search/multistart/random_starts.hpp"
#include "optimizer/search/multistart/strategies.hpp"

namespace velkora::multistart {

StrategyReturn fit_lbfgs_unbounded(const optimizer::SolverObjective& objective, std::span<const double> x0,
                                   const SarimaxConfig& config, std::size_t maxiter, std::size_t restarts) {
    const std::string label = "lbfgs";
    auto lbfgs = [&](std::span<const double> start, std::size_t cap) {
        return runners::run_lbfgs(objective, start, cap);
    };
    Budget budget(maxiter);
    std::optional<MultiStartBest> best;

    run_charged(lbfgs, x0, budget, best, label);
    if (restarts > 0 && !budget.exhausted()) {
        const std::vector<double> zero(x0.size(), 0.0);
        run_charged(lbfgs, zero, budget, best, label);
        grid_ma_initialization(objective, config, x0, budget, best, label);
        // The list is built once, and the remaining budget only decides whether it is empty. The
        // check in the loop is what stops the runs once earlier starts have used up the rest.
        for (const auto& start : perturbed_starts_off_ridge(x0, config, restarts, budget.remaining)) {
            if (budget.exhausted()) break;
            run_charged(lbfgs, start, budget, best, label);
        }
    }
    if (!best) return nelder_mead_fallback(objective, x0, budget);
    return nm_refinement(*best, objective, budget);
}

}  // namespace velkora::multistart
