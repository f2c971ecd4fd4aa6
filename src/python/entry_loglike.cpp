/*
 * Turns one Python call into a single log-likelihood value. The arguments are read and checked
 * first, the evaluation then runs through compute_without_gil on the prepared call, and the number
 * becomes a Python float once that has returned. Each stage that fails ends the entry with
 * nullptr.
 */
#include <span>
#include <string_view>
#include <vector>

#include "argument_reader.hpp"
#include "converters.hpp"
#include "entries.hpp"
#include "parameter_call.hpp"
#include "model/params.hpp"
#include "numpy_arrays.hpp"
#include "statespace/system/pipeline.hpp"
#include "validation.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_loglike(y, order, seasonal, params, exog=None, concentrate_scale=False, "
    "enforce_stationarity=True, enforce_invertibility=True, trend=None, "
    "simple_differencing=False)\n--\n\n"
    "Compute the SARIMAX concentrated (or full) log-likelihood.";
constexpr TextSignature kSignature = parse_text_signature(kDoc);
// Ties the docstring to this entry at compile time: a text that names another function does not
// build.
static_assert(kSignature.function == "sarimax_loglike");

// Runs inside compute_without_gil, so it reports failure through Result and must not touch Python
// objects.
Result<double> loglike(const ParameterCall& call) {
    auto params = call.split_params();
    if (!params) return fail(params.error());
    auto output = pipeline::kalman_eval(call.y, *params, call.request.config, call.exog());
    if (!output) return fail(output.error());
    return output->loglike;
}

PyObject* sarimax_loglike(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    // This reader fits the signature above, where the enforce flags come before trend;
    // sarimax_residuals has trend first and uses another reader.
    auto call = read_parameter_call(in, read_flags_first_model_options, NonFiniteParams::LeftToTheFilter);
    if (!call) return nullptr;

    auto value = compute_without_gil(module, series_workload(call->y), [&] { return loglike(*call); });
    if (!value) return nullptr;
    return PyFloat_FromDouble(*value);
}

}  // namespace

PyMethodDef sarimax_loglike_entry = {"sarimax_loglike", as_pycfunction<sarimax_loglike>(),
                                     METH_FASTCALL | METH_KEYWORDS, kDoc.data()};

}  // namespace velkora::python
