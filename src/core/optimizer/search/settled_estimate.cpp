/*
 * Decides whether an estimate ends the search. The tests run in a fixed order, convergence, roots,
 * cancellation ridges, then fit to the series, and the first that fails skips the rest.
 */
#include "optimizer/search/settled_estimate.hpp"

#include "optimizer/search/cancellation.hpp"
#include "optimizer/search/misfit.hpp"

namespace velkora::optimizer {

namespace {

// An inverted root beyond this modulus is at the unit circle.
constexpr double kUnitCircleModulus = 0.98;

bool roots_inside(std::span<const double> x, const SarimaxConfig& config) {
    switch (unit_circle_roots(x, config, kUnitCircleModulus)) {
        case UnitCircleRoots::None: return true;
        // With p + P = 0 these roots are accepted; a single AR term, seasonal or not, refuses
        // them.
        case UnitCircleRoots::OverDifferencing: return config.order.p + config.order.P == 0;
        case UnitCircleRoots::Other: return false;
    }
    return false;
}

}  // namespace

bool settled_estimate(const SarimaxObjective& objective, const SolverOutcome& estimate) {
    const SarimaxConfig& config = objective.config();
    return estimate.converged && roots_inside(estimate.params, config) &&
           !on_any_cancellation_ridge(estimate.params, config) && !misfits_series(objective, estimate.params);
}

}  // namespace velkora::optimizer
