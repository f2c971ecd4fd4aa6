/*
 * Converts a finished fit into a Python dict and repeats its warning texts through Python's
 * warnings module. The dict is filled completely before the first warning is emitted, because
 * emitting runs Python code that may raise. Failures travel as results with the Python exception
 * already set.
 */
#include "fit_dict.hpp"

#include <string>

#include "py_lists.hpp"

namespace velkora::python {

namespace {

PyResult<PyRef> string_list(std::span<const std::string> texts) {
    auto list = checked(PyList_New(0));
    if (!list) return list;
    for (const std::string& text : texts) {
        // PyList_Append takes its own reference, so the one held by item is rightly dropped at the
        // end of each turn.
        auto item = to_pystr(text);
        if (!item || PyList_Append(list->get(), item->get()) < 0) return std::unexpected(PyErrorSet{});
    }
    return list;
}

// warnings.warn(text), importing the module afresh for every warning.
PyResult<void> emit_warning(const std::string& text) {
    auto warnings = checked(PyImport_ImportModule("warnings"));
    if (!warnings) return std::unexpected(warnings.error());
    auto warn = checked(PyObject_GetAttrString(warnings->get(), "warn"));
    if (!warn) return std::unexpected(warn.error());
    auto message = to_pystr(text);
    if (!message) return std::unexpected(message.error());
    // A warning filter set to "error" makes this call raise, which arrives here as a null result
    // and is passed on as a failure.
    auto outcome = checked(PyObject_CallOneArg(warn->get(), message->get()));
    if (!outcome) return std::unexpected(outcome.error());
    return {};
}

}  // namespace

PyResult<PyRef> fit_result_to_pydict(const optimizer::FitResult& result) {
    auto dict = new_dict();
    if (!dict) return dict;
    PyObject* d = dict->get();
    // Each value is created only when its turn in the chain comes, so after a failure no later
    // object is built with an exception pending.
    const bool filled =
        set_item(d, "params", float_list(result.params)) &&
        set_item(d, "loglike", checked(PyFloat_FromDouble(result.loglike))) &&
        set_item(d, "scale", checked(PyFloat_FromDouble(result.scale))) &&
        set_item(d, "aic", checked(PyFloat_FromDouble(result.aic))) &&
        set_item(d, "bic", checked(PyFloat_FromDouble(result.bic))) &&
        set_item(d, "n_obs", checked(PyLong_FromSize_t(result.n_obs))) &&
        set_item(d, "n_params", checked(PyLong_FromSize_t(result.n_params))) &&
        set_item(d, "n_iter", checked(PyLong_FromSize_t(result.n_iter))) &&
        set_item(d, "converged", checked(PyBool_FromLong(result.converged ? 1 : 0))) &&
        set_item(d, "method", to_pystr(result.method)) &&
        set_item(d, "warnings", string_list(result.warnings));
    if (!filled) return std::unexpected(PyErrorSet{});
    // With two warnings of which the first raises, the second is never emitted.
    for (const std::string& warning : result.warnings)
        if (auto emitted = emit_warning(warning); !emitted) return std::unexpected(emitted.error());
    return dict;
}

}  // namespace velkora::python
