/*
 * Runs residual diagnostic tests on a series at given parameters and returns the statistics as a
 * flat dict. read_parameter_call does both the reading and the preparation, so a single check of
 * its result covers the input side. The computation then uses only the prepared call, and
 * diagnostics_to_pydict runs after compute_without_gil has returned, because creating Python
 * objects requires the GIL.
 */
#include <string_view>

#include "argument_reader.hpp"
#include "entries.hpp"
#include "inference/diagnostics.hpp"
#include "parameter_call.hpp"
#include "py_lists.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_diagnostics(y, order, seasonal, params, exog=None, concentrate_scale=False, trend=None, "
    "simple_differencing=False, enforce_stationarity=True, enforce_invertibility=True)\n--\n\n"
    "Compute residual diagnostic tests (Ljung-Box, Jarque-Bera, heteroskedasticity).\n\n"
    "Returns a dict with: ljung_box_stat, ljung_box_pvalue, ljung_box_df,\n"
    "jarque_bera_stat, jarque_bera_pvalue, het_stat, het_pvalue.";
constexpr TextSignature kSignature = parse_text_signature(kDoc);
static_assert(kSignature.function == "sarimax_diagnostics");

// Turns the result into a dict, or reports that a Python exception is already set. The keys are
// part of the interface and match the names in the docstring.
PyResult<PyRef> diagnostics_to_pydict(const inference::DiagnosticsResult& result) {
    auto dict = new_dict();
    if (!dict) return dict;
    PyObject* d = dict->get();
    // The && chain stops at the first item that fails, so no further Python object is created
    // while an exception is pending. A new entry must join the chain to keep this.
    const bool filled =
        set_item(d, "ljung_box_stat", checked(PyFloat_FromDouble(result.ljung_box_stat))) &&
        set_item(d, "ljung_box_pvalue", checked(PyFloat_FromDouble(result.ljung_box_pvalue))) &&
        set_item(d, "ljung_box_df", checked(PyLong_FromSize_t(result.ljung_box_df))) &&
        set_item(d, "jarque_bera_stat", checked(PyFloat_FromDouble(result.jarque_bera_stat))) &&
        set_item(d, "jarque_bera_pvalue", checked(PyFloat_FromDouble(result.jarque_bera_pvalue))) &&
        set_item(d, "het_stat", checked(PyFloat_FromDouble(result.het_stat))) &&
        set_item(d, "het_pvalue", checked(PyFloat_FromDouble(result.het_pvalue)));
    if (!filled) return std::unexpected(PyErrorSet{});
    return dict;
}

PyObject* sarimax_diagnostics(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    // The reader for the trailing options is passed as a function because their order differs
    // between entries: here trend and simple_differencing come before the enforcement flags, as in
    // sarimax_forecast.
    auto call = read_parameter_call(in, read_closing_model_options);
    if (!call) return nullptr;

    auto result = compute_without_gil(module, series_workload(call->y), [&] {
        return inference::compute_diagnostics(call->params, call->y, call->exog(), call->request.config);
    });
    if (!result) return nullptr;
    auto dict = diagnostics_to_pydict(*result);
    return dict ? dict->release() : nullptr;
}

}  // namespace

PyMethodDef sarimax_diagnostics_entry = {"sarimax_diagnostics", as_pycfunction<sarimax_diagnostics>(),
                                         METH_FASTCALL | METH_KEYWORDS, kDoc.data()};

}  // namespace velkora::python
