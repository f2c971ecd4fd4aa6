/*
 * Fits one model configuration to many series in a single call from Python. The arguments are read
 * in signature order, prepare_batch_request turns them into series, a config and optional
 * regressors, and batch_fit works on those inside run_without_gil. fit_dicts then builds the list
 * that is handed back. A failure at any of these steps returns nullptr at once, so the caller gets
 * a whole list or an exception.
 */
#include <optional>
#include <string>
#include <string_view>

#include "argument_reader.hpp"
#include "batch/runners.hpp"
#include "batch_dicts.hpp"
#include "batch_request.hpp"
#include "converters.hpp"
#include "entries.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_batch_fit(series_list, order, seasonal, enforce_stationarity=True, enforce_invertibility=True, "
    "concentrate_scale=False, method=None, maxiter=None, exog_list=None, trend=None, "
    "simple_differencing=False)\n--\n\n"
    "Fit SARIMAX models to multiple time series in parallel (oneTBB).\n\n"
    "Returns a list of dicts (one per series), each with the same keys as sarimax_fit.\n"
    "Failed series return a dict with an \"error\" key instead.";
// The signature is parsed at compile time from the docstring itself, so changing a parameter there
// also changes what the reader works from; the next() calls below must be kept in step.
constexpr TextSignature kSignature = parse_text_signature(kDoc);
static_assert(kSignature.function == "sarimax_batch_fit");

PyObject* sarimax_batch_fit(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    auto series_list = in.next(to_list<to_array_1d>);
    auto order = in.next(to_size_tuple<3>);
    auto seasonal = in.next(to_size_tuple<4>);
    BatchFitOptions options = read_batch_fit_options(in);
    auto exog_list = in.next(to_optional<to_list<to_array_2d>>);
    auto trend = in.next(to_optional<to_str>);
    // simple_differencing closes the signature, after exog_list and trend, so it is read apart
    // from the other flags. It must be stored before prepare_batch_request takes options.flags.
    options.flags.simple_differencing = in.next(to_bool);
    if (in.failed()) return nullptr;

    auto request = prepare_batch_request(series_list, order, seasonal, exog_list, options.flags, trend);
    if (!request) return nullptr;

    auto outcomes = run_without_gil(module, batch_workload(request->series), [&] {
        return batch::batch_fit(request->series, request->config, options.method, options.maxiter,
                                list_view(request->exog_list));
    });
    if (!outcomes) return nullptr;
    auto list = fit_dicts(*outcomes);
    return list ? list->release() : nullptr;
}

}  // namespace

PyMethodDef sarimax_batch_fit_entry = {"sarimax_batch_fit", as_pycfunction<sarimax_batch_fit>(),
                                       METH_FASTCALL | METH_KEYWORDS, kDoc.data()};

}  // namespace velkora::python
