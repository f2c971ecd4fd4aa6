/*
 * Computes the residuals of a model with given parameters and returns them as a dict of three
 * float lists. The call is prepared from the Python arguments, the pipeline runs through
 * compute_without_gil and yields plain C++ vectors, and those are turned into Python lists
 * afterwards. A failure at one stage skips the later ones.
 */
#include <span>
#include <string_view>
#include <vector>

#include "argument_reader.hpp"
#include "converters.hpp"
#include "entries.hpp"
#include "parameter_call.hpp"
#include "forecast/residuals.hpp"
#include "model/params.hpp"
#include "numpy_arrays.hpp"
#include "py_lists.hpp"
#include "validation.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_residuals(y, order, seasonal, params, exog=None, concentrate_scale=False, trend=None, "
    "simple_differencing=False, enforce_stationarity=True, enforce_invertibility=True)\n--\n\n"
    "Compute residuals and standardized residuals for a SARIMAX model.\n\n"
    "Returns a dict with: residuals, standardized_residuals, prediction_variances.";
constexpr TextSignature kSignature = parse_text_signature(kDoc);
static_assert(kSignature.function == "sarimax_residuals");

// Splitting the parameters comes first because the pipeline takes them in split form; its error is
// passed on unchanged.
Result<ResidualOutput> residuals(const ParameterCall& call) {
    auto params = call.split_params();
    if (!params) return fail(params.error());
    return residuals_pipeline(call.y, call.request.config, *params, call.exog());
}

PyResult<PyRef> residuals_to_pydict(const ResidualOutput& output) {
    auto dict = new_dict();
    if (!dict) return dict;
    // The chain stops at the first failed list or insertion, so no further Python call is made
    // with an exception pending. The partly filled dict is dropped on return.
    if (!set_item(dict->get(), "residuals", float_list(output.residuals)) ||
        !set_item(dict->get(), "standardized_residuals", float_list(output.standardized_residuals)) ||
        !set_item(dict->get(), "prediction_variances", float_list(output.prediction_variances)))
        return std::unexpected(PyErrorSet{});
    return dict;
}

PyObject* sarimax_residuals(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    auto call = read_parameter_call(in, read_closing_model_options);
    if (!call) return nullptr;

    auto output = compute_without_gil(module, series_workload(call->y), [&] { return residuals(*call); });
    if (!output) return nullptr;
    auto dict = residuals_to_pydict(*output);
    // release() gives the owned reference to the interpreter; returning get() would leave the
    // caller with a reference that the PyRef drops.
    return dict ? dict->release() : nullptr;
}

}  // namespace

PyMethodDef sarimax_residuals_entry = {"sarimax_residuals", as_pycfunction<sarimax_residuals>(),
                                       METH_FASTCALL | METH_KEYWORDS, kDoc.data()};

}  // namespace velkora::python
