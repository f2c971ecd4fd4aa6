#pragma once
// The search behind the default method.
//
// The single L-BFGS-B strategy runs first, in mean-form coordinates where the model has a
// trend or regressors. Its estimate is doubted when it did not converge, came from a
// fallback, or has an AR or MA root at the unit circle off the cancellation ridge: then BFGS
// from the same start, the same search from the start without ARMA terms and, when the
// search did not finish, the multi-start run side by side, and the best estimate is kept.
// In a model without AR terms whose only such roots are MA roots at +1 of differenced
// blocks (over-differencing), BFGS from the estimate itself alone challenges it. Last, an
// estimate of a model that misfits the series (misfit.hpp) is challenged by L-BFGS-B from
// the plain start with the standard deviation as the variance coordinate.

#include <cstddef>
#include <span>

#include "model/sample_differences.hpp"
#include "model/types.hpp"
#include "optimizer/objectives/sarimax_objective.hpp"
#include "optimizer/search/multistart/strategy_result.hpp"

namespace velkora::optimizer {

// Minimises the objective from the unconstrained start x0; plain_x0 is the start before
// the warm-start stages (x0 itself when the caller gave the start), `observed` the series
// and regressors the objective was made from (the mean form's scales). The estimate is
// returned in the objective's own coordinates.
multistart::StrategyReturn run_default_search(const SarimaxObjective& objective,
                                              const differencing::SampleDifferences& observed,
                                              std::span<const double> x0, std::span<const double> plain_x0,
                                              const SarimaxConfig& config, std::size_t maxiter);

}  // namespace velkora::optimizer
