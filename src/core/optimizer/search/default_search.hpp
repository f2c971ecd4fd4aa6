#pragma once
// The search behind the default method.
//
// L-BFGS-B runs from the warm start, in mean-form coordinates where the model has a trend
// or regressors. A settled estimate (settled_estimate.hpp) ends the search there: the
// common case costs one local search. Otherwise the other starts (search_starts.hpp) are
// searched two at a time, side by side on the worker pool where it can be used and one
// after the other where it cannot, with the same results, until the best maximum has been
// reached from two starts or every start has been searched. The best log-likelihood wins; an
// estimate from another start replaces the warm start's only when it is higher by more than
// 1e-4. An estimate that ends at a root on the unit circle is carried on by the quasi-Newton
// trust region: L-BFGS-B's stopping rule ends it short in the curved valley that leads
// there. When no local search succeeds, Nelder-Mead from the warm start answers.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "model/sample_differences.hpp"
#include "model/types.hpp"
#include "optimizer/objectives/sarimax_objective.hpp"
#include "optimizer/search/multistart/strategy_result.hpp"

namespace velkora::optimizer {

// A start computed only when the search needs more than the warm start (unconstrained model
// coordinates), or nothing.
using LaterStart = std::function<std::optional<std::vector<double>>()>;

// Minimises the objective from the unconstrained start x0; plain_x0 is the start before
// the warm-start stages (x0 itself when the caller gave the start), `observed` the series
// and regressors the objective was made from (the mean form's scales). The estimate is
// returned in the objective's own coordinates; its method reads "lbfgsb" when it comes
// from the warm start's L-BFGS-B search and names the solver and the start otherwise.
// `later_start`, when set, is searched first among the other starts.
multistart::StrategyReturn run_default_search(const SarimaxObjective& objective,
                                              const differencing::SampleDifferences& observed,
                                              std::span<const double> x0, std::span<const double> plain_x0,
                                              const SarimaxConfig& config, std::size_t maxiter,
                                              const LaterStart& later_start);

}  // namespace velkora::optimizer
