#pragma once
// The dict of one selection: the fit dict of the chosen model plus "order",
// "seasonal_order", "trend", "criterion", "ic", "tests", "candidates" and "reason"; and the
// list the batch entry returns.

#include <span>

#include "model/error.hpp"
#include "py_ref.hpp"
#include "python_error.hpp"
#include "selection/select.hpp"

namespace velkora::python {

PyResult<PyRef> selection_to_pydict(const selection::SelectionResult& result);

// One dict per series: the selection's, plus "forecast" when it was asked for; or
// {"error": str}.
PyResult<PyRef> selection_dicts(std::span<const Result<selection::SelectedForecast>> outcomes);

}  // namespace velkora::python
