#pragma once
// L-BFGS-B from a start where an estimate of the objective's curvature is known: the run
// walks coordinates z with x = x0 + S z and S' H S = I, so that its first steps are
// nearly Newton steps instead of steps that learn the curvature.

#include <cstddef>
#include <span>

#include <Eigen/Dense>

#include "optimizer/local/give_up.hpp"
#include "optimizer/local/lbfgsb_wrapper.hpp"
#include "optimizer/objective.hpp"
#include "optimizer/solver_outcome.hpp"

namespace velkora::runners {

// run_lbfgsb in the coordinates z of `curvature` (H, the objective's Hessian estimate at x0
// in the solver's coordinates); the outcome's point is in the solver's coordinates. The plain
// run where H is not positive definite or a bounded coordinate would mix with others in z.
optimizer::SolverResult run_lbfgsb_preconditioned(const optimizer::SolverObjective& objective,
                                                  std::span<const double> x0, const Eigen::MatrixXd& curvature,
                                                  const lbfgsb_wrapper::BoundList& bounds, std::size_t budget,
                                                  const optimizer::GiveUp& give_up = {});

}  // namespace velkora::runners
