/*
 * Filters restart points, runs the survivors as parallel L-BFGS-B searches and merges the results
 * into the caller's best one after another. The candidate list is a copy, so erasing from it
 * leaves the caller's own list alone.
 */
#include "optimizer/search/multistart/candidate_restarts.hpp"

#include <algorithm>

#include "optimizer/search/cancellation.hpp"
#include "optimizer/search/multistart/parallel_starts.hpp"
#include "optimizer/search/parameter_bounds.hpp"

namespace velkora::multistart {

void run_candidates(const optimizer::SolverObjective& objective, const SarimaxConfig& config,
                    std::vector<std::vector<double>> candidates, std::size_t budget,
                    std::optional<MultiStartBest>& best, const std::string& label) {
    std::erase_if(candidates, [&](const std::vector<double>& candidate) {
        return !optimizer::passes_cancellation_filter(candidate, config);
    });
    if (candidates.empty()) return;
    // Each offer must be strictly lower to win, so on a tie the earlier run stays.
    for (const auto& run : run_lbfgsb_parallel(objective, candidates, runners::compute_bounds(config), budget))
        offer(best, run, label);
}

}  // namespace velkora::multistart
