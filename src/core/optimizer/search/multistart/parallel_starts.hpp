#pragma once
// Independent L-BFGS-B runs on the worker pool.

#include <cstddef>
#include <vector>

#include "optimizer/local/lbfgsb_wrapper.hpp"
#include "optimizer/objective.hpp"
#include "optimizer/solver_outcome.hpp"

namespace velkora::multistart {

// One run per start, each on its own copy of the objective with `budget` evaluations, on
// the pool where it can be used and one after the other where not, with the same results.
// Failed runs are dropped; the others come back in the order of their starts.
std::vector<optimizer::SolverOutcome> run_lbfgsb_parallel(const optimizer::SolverObjective& objective,
                                                          const std::vector<std::vector<double>>& starts,
                                                          const lbfgsb_wrapper::BoundList& bounds,
                                                          std::size_t budget);

}  // namespace velkora::multistart
