#pragma once
// Whether an estimate leaves its innovations autocorrelated beyond any doubt of sampling:
// the model misfits the series, and its likelihood often has several local maxima.

#include <span>

#include "optimizer/objectives/sarimax_objective.hpp"

namespace velkora::optimizer {

// The Ljung-Box test of the standardized innovations at the unconstrained estimate (the
// library's lags and degrees of freedom) rejects at p < 1e-6. Only models with three or
// more AR and MA coefficients are tested; one whose innovations cannot be computed is never
// called a misfit.
bool misfits_series(const SarimaxObjective& objective, std::span<const double> estimate);

}  // namespace velkora::optimizer
