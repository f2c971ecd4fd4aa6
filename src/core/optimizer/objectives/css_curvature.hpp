#pragma once
// The curvature of the likelihood at a conditional-sum-of-squares estimate, known from the
// CSS objective at a few evaluations' cost: a start for a local run that knows it.

#include <span>

#include <Eigen/Dense>

#include "model/sample_differences.hpp"
#include "model/types.hpp"
#include "optimizer/objectives/css_objective.hpp"

namespace velkora::optimizer {

// Columns `columns` of the CSS objective's Hessian at the unconstrained point x, by central
// differences of its analytic gradient, written into those columns of `hessian` (x's size
// square); false where the objective cannot be evaluated there.
bool css_hessian_columns(const CssObjective& css, std::span<const double> x, std::span<const std::size_t> columns,
                         Eigen::MatrixXd& hessian);

// The Hessian of the negative log-likelihood of the differenced series at `params`
// (constrained), in the solvers' unconstrained coordinates: for the coefficients that of the
// CSS objective (central differences of its gradient; the two agree where the residuals'
// start matters little), and n / 2 for the log-variance, which the coefficients barely
// move near a maximum. Empty where the CSS objective cannot be evaluated.
[[nodiscard]] Eigen::MatrixXd css_curvature(const differencing::SampleDifferences& sample, const SarimaxConfig& config,
                                            std::span<const double> params);

}  // namespace velkora::optimizer
