/*
 * Forecasts many series that share one model configuration but each have their own parameter
 * vector. The shared inputs go through prepare_batch_request first, because the check of the
 * future regressors needs the regressor count of the resulting config. The parameter vectors are
 * copied last, and batch_forecast then runs on C++ values inside run_without_gil. The outcomes
 * become Python dicts only after that call has returned.
 */
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "argument_reader.hpp"
#include "batch/runners.hpp"
#include "batch_dicts.hpp"
#include "batch_request.hpp"
#include "converters.hpp"
#include "entries.hpp"
#include "validation.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_batch_forecast(series_list, order, seasonal, params_list, steps=10, alpha=0.05, "
    "concentrate_scale=False, exog_list=None, exog_forecast_list=None, trend=None, simple_differencing=False, "
    "enforce_stationarity=True, enforce_invertibility=True)\n--\n\n"
    "Forecast multiple time series in parallel (oneTBB).\n\n"
    "Each series uses its own parameter vector from params_list.\n"
    "Returns a list of dicts (one per series).\n"
    "Each holds mean, variance, ci_lower, ci_upper; a failed series has an \"error\" key instead.";
constexpr TextSignature kSignature = parse_text_signature(kDoc);
static_assert(kSignature.function == "sarimax_batch_forecast");

PyObject* sarimax_batch_forecast(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    auto series_list = in.next(to_list<to_array_1d>);
    auto order = in.next(to_size_tuple<3>);
    auto seasonal = in.next(to_size_tuple<4>);
    auto params_list = in.next(to_list<to_array_1d>);
    const std::size_t steps = in.next(to_size);
    const double alpha = in.next(to_double);
    // The four flags are not next to each other in the signature: concentrate_scale comes before
    // the regressor lists, the other three after trend. The assignments therefore follow the order
    // of the parameters, not the order of a group, and must not be gathered together.
    ModelFlags flags;
    flags.concentrate_scale = in.next(to_bool);
    auto exog_list = in.next(to_optional<to_list<to_array_2d>>);
    auto exog_forecast_list = in.next(to_optional<to_list<to_array_2d>>);
    auto trend = in.next(to_optional<to_str>);
    flags.simple_differencing = in.next(to_bool);
    flags.enforce_stationarity = in.next(to_bool);
    flags.enforce_invertibility = in.next(to_bool);
    if (in.failed()) return nullptr;

    // Series and parameter vectors are paired by position, so the lengths are compared before any
    // series is prepared. Three series with two vectors raise a ValueError ending in "3 vs 2".
    if (series_list.size() != params_list.size()) {
        raise(PyExc_ValueError, fmt::format("series_list and params_list must have same length: {} vs {}",
                                            series_list.size(), params_list.size()));
        return nullptr;
    }
    if (!validate_steps(steps) || !validate_alpha(alpha)) return nullptr;
    auto request = prepare_batch_request(series_list, order, seasonal, exog_list, flags, trend);
    if (!request) return nullptr;
    // Stays empty when no future regressors were given, which list_view passes on to the runner. A
    // given list is checked against the number of series, the model's regressor count and steps.
    std::optional<ExogList> future_list;
    if (exog_forecast_list) {
        auto entries = parse_and_validate_batch_forecast_exog(*exog_forecast_list, series_list.size(),
                                                              request->config.n_exog, steps);
        if (!entries) return nullptr;
        future_list = std::move(*entries);
    }
    auto params = contiguous_copies(params_list);
    if (!params) return nullptr;

    auto outcomes = run_without_gil(module, batch_workload(request->series), [&] {
        return batch::batch_forecast(request->series, request->config, *params, steps, alpha,
                                     list_view(request->exog_list), list_view(future_list));
    });
    if (!outcomes) return nullptr;
    auto list = forecast_dicts(*outcomes);
    // release() gives up the reference held by the wrapper, so the interpreter becomes the owner
    // of the list; returning get() instead would let the wrapper drop it on the way out.
    return list ? list->release() : nullptr;
}

}  // namespace

PyMethodDef sarimax_batch_forecast_entry = {"sarimax_batch_forecast", as_pycfunction<sarimax_batch_forecast>(),
                                            METH_FASTCALL | METH_KEYWORDS, kDoc.data()};

}  // namespace velkora::python
