/*
 * Computes standard errors, test statistics and confidence intervals for parameters that are
 * already fitted. The call is prepared from the arguments, the parameter vector is test-split to
 * catch a wrong length early, and compute_inference then works on the flat vector. The method is
 * passed on as text, so a name it does not know has to be reported by the computation. The result
 * is converted to a dict at the end.
 */
#include <string>
#include <string_view>

#include "argument_reader.hpp"
#include "converters.hpp"
#include "entries.hpp"
#include "inference/compute_inference.hpp"
#include "parameter_call.hpp"
#include "py_lists.hpp"
#include "validation.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_inference(y, order, seasonal, params, method=\"hessian\", alpha=0.05, exog=None, "
    "concentrate_scale=False, enforce_stationarity=True, enforce_invertibility=True, trend=None, "
    "simple_differencing=False)\n--\n\n"
    "Compute inference statistics (standard errors, z, p-values, CI) for fitted parameters.\n\n"
    "Returns a dict with: method, std_err, z_stat, p_value, ci_lower, ci_upper,\n"
    "cov_params, n_params, status, message.";
constexpr TextSignature kSignature = parse_text_signature(kDoc);
static_assert(kSignature.function == "sarimax_inference");

// Builds the dict in one chain that ends at the first failure. In that case an exception is
// already set, so only the PyErrorSet marker is returned and the partly filled dict is dropped.
PyResult<PyRef> inference_to_pydict(const inference::InferenceResult& result) {
    auto dict = new_dict();
    if (!dict) return dict;
    PyObject* d = dict->get();
    const bool filled = set_item(d, "method", to_pystr(result.method)) &&
                        set_item(d, "std_err", float_list(result.std_err)) &&
                        set_item(d, "z_stat", float_list(result.z_stat)) &&
                        set_item(d, "p_value", float_list(result.p_value)) &&
                        set_item(d, "ci_lower", float_list(result.ci_lower)) &&
                        set_item(d, "ci_upper", float_list(result.ci_upper)) &&
                        set_item(d, "cov_params", float_list(result.cov_params)) &&
                        set_item(d, "n_params", checked(PyLong_FromSize_t(result.n_params))) &&
                        set_item(d, "status", to_pystr(result.status)) &&
                        set_item(d, "message", optional_pystr(result.message));
    if (!filled) return std::unexpected(PyErrorSet{});
    return dict;
}

PyObject* sarimax_inference(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    auto y = in.next(to_array_1d);
    auto order = in.next(to_size_tuple<3>);
    auto seasonal = in.next(to_size_tuple<4>);
    auto params = in.next(to_array_1d);
    // method has a default in the signature, so it is read as a plain string and not as an
    // optional, unlike the method of the fitting entries, where None means that no choice was
    // made.
    std::string method = in.next(to_str);
    const double alpha = in.next(to_double);
    auto exog = in.next(to_optional<to_array_2d>);
    // After exog the flags come first, then trend and simple_differencing, as in
    // sarimax_batch_loglike. Using the closing reader of sarimax_forecast here would assign
    // positional arguments to the wrong options.
    const ModelOptions options = read_flags_first_model_options(in);
    if (in.failed()) return nullptr;

    // alpha is checked before the arrays are prepared, so a bad level is reported without the cost
    // of copying the series.
    if (!validate_alpha(alpha)) return nullptr;
    auto call = prepare_parameter_call(y, params, order, seasonal, exog, options.flags, options.trend);
    if (!call) return nullptr;
    // A wrong parameter length is reported before the computation starts.
    if (auto split = call->split_params(); !split) {
        // The split itself is thrown away, because compute_inference takes the flat vector. Only
        // its error is used, and it must be turned into a Python exception before nullptr is
        // returned: a null result with no exception set makes the interpreter raise SystemError.
        to_pyerr(split.error());
        return nullptr;
    }

    auto result = compute_without_gil(module, series_workload(call->y), [&] {
        return inference::compute_inference(call->y, call->request.config, call->params, call->exog(), method,
                                            alpha);
    });
    if (!result) return nullptr;
    auto dict = inference_to_pydict(*result);
    return dict ? dict->release() : nullptr;
}

}  // namespace

// The docstring is passed as a C string, which works because kDoc views a string literal and is
// therefore followed by a terminating null. A view of part of a string would not give that.
PyMethodDef sarimax_inference_entry = {"sarimax_inference", as_pycfunction<sarimax_inference>(),
                                       METH_FASTCALL | METH_KEYWORDS, kDoc.data()};

}  // namespace velkora::python
