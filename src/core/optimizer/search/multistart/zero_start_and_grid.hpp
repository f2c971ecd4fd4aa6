#pragma once
// The multi-start's run from the zero vector and its moving-average grid, with the grid's
// first run beside the zero start's run on the worker pool.

#include <optional>
#include <span>
#include <string>

#include "model/types.hpp"
#include "optimizer/local/lbfgsb_wrapper.hpp"
#include "optimizer/objective.hpp"
#include "optimizer/search/multistart/best_candidate.hpp"

namespace velkora::multistart {

// L-BFGS-B from the zero vector (offered under zero_label), then grid_ma_initialization
// (under grid_label), with the results, budget and offers of those steps run one after the
// other. The grid's first Nelder-Mead run starts with the zero start's run, capped by the
// budget before it; once that run is booked the cap comes down to the budget it left, and
// the Nelder-Mead run is read at that cap (the simplex path does not depend on the cap).
// Without the pool (a forked child) the two steps run one after the other.
void zero_start_and_grid(const optimizer::SolverObjective& objective, const SarimaxConfig& config,
                         std::span<const double> x0, const lbfgsb_wrapper::BoundList& bounds, Budget& budget,
                         std::optional<MultiStartBest>& best, const std::string& zero_label,
                         const std::string& grid_label);

}  // namespace velkora::multistart
