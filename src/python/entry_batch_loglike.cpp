/*
 * Evaluates the log-likelihood of many series at one shared configuration and one shared parameter
 * vector. Since the parameters are common, they are split and checked once, before the parallel
 * part, and a bad vector raises for the whole call instead of giving an error per series. The
 * split form is what batch_loglike reads; the flat copy serves the checks.
 */
#include <span>
#include <string_view>
#include <vector>

#include "argument_reader.hpp"
#include "batch/runners.hpp"
#include "batch_dicts.hpp"
#include "batch_request.hpp"
#include "converters.hpp"
#include "entries.hpp"
#include "model/params.hpp"
#include "parameter_call.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_batch_loglike(series_list, order, seasonal, params, exog_list=None, concentrate_scale=False, "
    "enforce_stationarity=False, enforce_invertibility=False, trend=None, simple_differencing=False)\n--\n\n"
    "Compute log-likelihood for multiple time series in parallel (oneTBB).\n\n"
    "All series share the same model config and parameters.\n"
    "Returns a list of dicts, each with a \"loglike\" key or an \"error\" key.";
constexpr TextSignature kSignature = parse_text_signature(kDoc);
// Stops the build if the name at the head of the docstring differs from this one, for instance
// after the text was copied from another entry.
static_assert(kSignature.function == "sarimax_batch_loglike");

PyObject* sarimax_batch_loglike(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    auto series_list = in.next(to_list<to_array_1d>);
    auto order = in.next(to_size_tuple<3>);
    auto seasonal = in.next(to_size_tuple<4>);
    auto params = in.next(to_array_1d);
    auto exog_list = in.next(to_optional<to_list<to_array_2d>>);
    // Reads the five parameters left after exog_list: the three flags, trend and
    // simple_differencing. The signature gives both enforcement flags as False here, while the
    // fitting entries give True.
    const ModelOptions options = read_flags_first_model_options(in);
    if (in.failed()) return nullptr;

    auto request = prepare_batch_request(series_list, order, seasonal, exog_list, options.flags, options.trend);
    if (!request) return nullptr;
    auto param_values = contiguous_copy(params);
    if (!param_values) return nullptr;
    // Splitting needs the config, which fixes how many values each part takes, so it follows
    // prepare_batch_request. Its failure is a C++ error with no Python exception set yet, hence
    // the to_pyerr call; the validators below are followed by a plain return.
    auto split = SarimaxParams::from_flat(*param_values, request->config);
    if (!split) {
        to_pyerr(split.error());
        return nullptr;
    }
    if (!validate_finite_values(*param_values, "params") || !validate_variance(*param_values, request->config))
        return nullptr;

    auto outcomes = run_without_gil(module, batch_workload(request->series), [&] {
        return batch::batch_loglike(request->series, request->config, *split, list_view(request->exog_list));
    });
    if (!outcomes) return nullptr;
    auto list = loglike_dicts(*outcomes);
    return list ? list->release() : nullptr;
}

}  // namespace

PyMethodDef sarimax_batch_loglike_entry = {"sarimax_batch_loglike", as_pycfunction<sarimax_batch_loglike>(),
                                           METH_FASTCALL | METH_KEYWORDS, kDoc.data()};

}  // namespace velkora::python
