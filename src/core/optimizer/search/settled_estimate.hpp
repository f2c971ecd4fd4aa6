#pragma once
// When the first local maximum of the default search may be taken as the global one.
//
// A converged estimate inside the parameter region, with no AR root cancelling an MA root
// (in the seasonal blocks too), of a model that fits its series, sits where the likelihood
// of an ARMA model is close to quadratic and has, in every case measured, no higher
// maximum. Each of those conditions failing marks a surface that often has several: a
// root at the unit circle (a likelihood that keeps rising towards the boundary, or a
// ridge along it), cancelling roots (a ridge of equal likelihood along which the solver
// stops anywhere) and a misfit (misfit.hpp). One exception is kept: in a model without AR
// terms, moving-average roots at +1 of differenced blocks alone are the usual maximum of a
// series with a deterministic trend or a fixed seasonal pattern differenced away.

#include <span>

#include "optimizer/objectives/sarimax_objective.hpp"
#include "optimizer/solver_outcome.hpp"

namespace velkora::optimizer {

// The estimate (model coordinates) ends the search.
bool settled_estimate(const SarimaxObjective& objective, const SolverOutcome& estimate);

}  // namespace velkora::optimizer
