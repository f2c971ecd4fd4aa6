/*
 * Runs BFGS from one start and turns to Nelder-Mead from the same start, with the full maxiter,
 * only when BFGS returns an error; the converged flag is not consulted.
 */
#include "optimizer/local/local_runners.hpp"
#include "optimizer/search/multistart/grid_and_polish.hpp"
#include "optimizer/search/multistart/strategies.hpp"

namespace velkora::multistart {

StrategyReturn fit_bfgs_single(const optimizer::SolverObjective& objective, std::span<const double> x0,
                               std::size_t maxiter) {
    if (auto run = runners::run_bfgs(objective, x0, maxiter)) return StrategyResult{std::move(*run), "bfgs"};
    Budget budget(maxiter);
    return nelder_mead_fallback(objective, x0, budget);
}

}  // namespace velkora::multistart
