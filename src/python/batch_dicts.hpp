#pragma once
// The lists the batch entries return: one dict per item, in item order, built with the
// interpreter lock held. A failed item's dict carries its error's display text under
// "error". A failure while building any dict (a warning turned into an exception among
// them) raises it and discards the whole list.

#include <span>
#include <vector>

#include "forecast/forecast_result.hpp"
#include "model/error.hpp"
#include "optimizer/fit/fit_result.hpp"
#include "py_ref.hpp"
#include "python_error.hpp"
#include "validation.hpp"

namespace velkora::python {

// {"loglike": float} or {"error": str}.
PyResult<PyRef> loglike_dicts(std::span<const Result<double>> outcomes);

// The keys of a single forecast, or {"error": str}.
PyResult<PyRef> forecast_dicts(std::span<const Result<ForecastResult>> outcomes);

// The keys of a single fit, or {"error": str, "converged": False}.
PyResult<PyRef> fit_dicts(std::span<const Result<optimizer::FitResult>> outcomes);

// As fit_dicts, each dict also carrying the candidate's "order" and "seasonal_order"
// (before "error" in a failed candidate's dict).
PyResult<PyRef> grid_dicts(std::span<const Result<optimizer::FitResult>> outcomes,
                           std::span<const OrderTuple> orders, std::span<const SeasonalTuple> seasonals);

}  // namespace velkora::python
