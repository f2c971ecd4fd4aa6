/*
 * Runs the automatic choice of model orders for one series and returns the chosen fit as a dict.
 * Options are validated before any data is copied, then the series and the optional regressors are
 * brought into C++ vectors that the search works on. The search runs through compute_without_gil,
 * and its result is converted to Python objects after it.
 */
#include <span>
#include <string_view>
#include <vector>

#include "argument_reader.hpp"
#include "converters.hpp"
#include "entries.hpp"
#include "numpy_arrays.hpp"
#include "selection/select.hpp"
#include "selection_dict.hpp"
#include "selection_options.hpp"
#include "validation.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_select(y, season_length=1, exog=None, d=None, D=None, max_d=2, max_D=1, max_p=5, max_q=5, "
    "max_P=2, max_Q=2, max_order=5, criterion=\"aicc\", stepwise=True, allow_constant=True, "
    "seasonal_threshold=0.64, max_models=100)\n--\n\n"
    "Choose the orders of a SARIMA model (with regressors: regression with ARIMA errors)\n"
    "automatically and fit it.\n\n"
    "D comes from the seasonal strength of an STL decomposition (D = 1 above\n"
    "seasonal_threshold), then d from the KPSS test repeated on the differenced series\n"
    "(5% level), unless fixed. The stepwise search (or, with stepwise=False, every model\n"
    "with p + q + P + Q <= max_order) compares candidates by criterion (\"aicc\", \"aic\",\n"
    "\"bic\"); a constant (drift when d + D = 1) only when d + D <= 1. A constant series\n"
    "or one too short for a search gets the mean model or the random walk.\n\n"
    "Returns the dict of sarimax_fit for the chosen model plus order, seasonal_order,\n"
    "trend, criterion, ic, tests, candidates and reason (None unless a fallback applied).";
constexpr TextSignature kSignature = parse_text_signature(kDoc);
static_assert(kSignature.function == "sarimax_select");

PyObject* sarimax_select(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    auto y = in.next(to_array_1d);
    // Read on its own and passed on below, because exog stands between it and the other selection
    // options in the signature.
    const std::size_t season_length = in.next(to_size);
    auto exog = in.next(to_optional<to_array_2d>);
    const SelectionArguments arguments = read_selection_options(in, season_length);
    if (in.failed()) return nullptr;

    // Checking the options first means that a bad one is reported without the cost of copying a
    // long series.
    auto options = validate_selection_options(arguments);
    if (!options) return nullptr;
    // Raises TypeError for an array that is not contiguous and aligned, such as the slice y[::2].
    auto y_values = contiguous_copy(y);
    if (!y_values) return nullptr;
    // Two layers: a failed result means an exception is set, while a successful one may still hold
    // an empty optional when no regressors were given.
    auto exog_columns = validate_single_inputs(*y_values, exog);
    if (!exog_columns) return nullptr;

    auto result = compute_without_gil(module, series_workload(*y_values), [&] {
        std::span<const std::vector<double>> columns;
        // The first star opens the result, the second the optional. The span only views the
        // vectors, which exog_columns keeps alive; without regressors it stays empty.
        if (*exog_columns) columns = **exog_columns;
        return selection::select_model(*y_values, columns, *options);
    });
    if (!result) return nullptr;
    auto dict = selection_to_pydict(*result);
    return dict ? dict->release() : nullptr;
}

}  // namespace

PyMethodDef sarimax_select_entry = {"sarimax_select", as_pycfunction<sarimax_select>(), METH_FASTCALL | METH_KEYWORDS,
                                    kDoc.data()};

}  // namespace velkora::python
