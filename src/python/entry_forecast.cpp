/*
 * Computes a multi-step forecast with intervals for one series at given parameters. Preparing the
 * call yields the config, whose regressor count then decides whether future regressors are
 * required and what shape they must have. The parameters are split inside the computation, so a
 * failure there travels back as a Result along with those of the pipeline. Only a successful
 * result is turned into a dict.
 */
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "argument_reader.hpp"
#include "converters.hpp"
#include "entries.hpp"
#include "parameter_call.hpp"
#include "forecast/forecast_pipeline.hpp"
#include "forecast_dict.hpp"
#include "model/params.hpp"
#include "numpy_arrays.hpp"
#include "validation.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_forecast(y, order, seasonal, params, steps=10, alpha=0.05, exog=None, "
    "future_exog=None, concentrate_scale=False, trend=None, simple_differencing=False, "
    "enforce_stationarity=True, enforce_invertibility=True)\n--\n\n"
    "Compute h-step ahead forecast for a SARIMAX model.\n\n"
    "Returns a dict with: mean, variance, ci_lower, ci_upper.";
constexpr TextSignature kSignature = parse_text_signature(kDoc);
static_assert(kSignature.function == "sarimax_forecast");

// The regressor values of the forecast periods: finite, one column per regressor of the
// model, each with a row per step; required when the model has regressors.
PyResult<std::optional<ExogColumns>> validate_future_exog(const std::optional<ArrayArg>& future_exog,
                                                         std::size_t n_exog, std::size_t steps) {
    // Without future regressors the call is valid for a model that has none, or when no steps are
    // asked for. The empty optional is then a success, not an error.
    if (!future_exog) {
        if (n_exog > 0 && steps > 0)
            return raise(PyExc_ValueError,
                         "model has exogenous variables: future_exog is required for forecasting");
        return std::nullopt;
    }
    // The shape is checked before the values are copied.
    const auto rows = static_cast<std::size_t>(PyArray_DIM(future_exog->array(), 0));
    // The casts turn NumPy's signed dimensions into std::size_t, the type of n_exog and steps.
    // Axis 1 holds the regressors and axis 0 the periods.
    const auto cols = static_cast<std::size_t>(PyArray_DIM(future_exog->array(), 1));
    // This also refuses future values for a model without regressors: two columns against n_exog 0
    // raise a ValueError.
    if (cols != n_exog)
        return raise(PyExc_ValueError,
                     fmt::format("future_exog column count ({}) must match exog column count ({})", cols, n_exog));
    // Extra rows are accepted, missing ones are not. With steps=10, an array of 8 rows raises,
    // while one of 12 rows passes and its last two rows are ignored. The array is rectangular, so
    // naming column 0 in the message describes every column.
    if (cols > 0 && rows < steps)
        return raise(PyExc_ValueError,
                     fmt::format("future_exog column {} has {} rows but {} forecast steps requested", 0, rows, steps));
    // Only the rows of the forecast periods are read.
    auto columns = numpy2d_to_cols(*future_exog, steps);
    if (!columns) return std::unexpected(columns.error());
    if (auto finite = validate_finite_cols(*columns, "future_exog"); !finite)
        return std::unexpected(finite.error());
    return std::move(*columns);
}

// Joins the split and the pipeline in one Result, so the caller has a single error path. It
// touches no Python object, as it runs inside compute_without_gil.
Result<ForecastResult> forecast(const ParameterCall& call, std::size_t steps,
                                const std::optional<ExogColumns>& future_exog, double alpha) {
    auto params = call.split_params();
    if (!params) return fail(params.error());
    // Without future regressors the pipeline gets a default-constructed FutureExog, so it is
    // called in the same way in both cases.
    const FutureExog future = future_exog ? FutureExog(*future_exog) : FutureExog();
    return forecast_pipeline(call.y, call.request.config, *params, steps, call.exog(), future, alpha);
}

PyObject* sarimax_forecast(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    auto y = in.next(to_array_1d);
    auto order = in.next(to_size_tuple<3>);
    auto seasonal = in.next(to_size_tuple<4>);
    auto params = in.next(to_array_1d);
    const std::size_t steps = in.next(to_size);
    const double alpha = in.next(to_double);
    auto exog = in.next(to_optional<to_array_2d>);
    auto future_exog = in.next(to_optional<to_array_2d>);
    const ModelOptions options = read_closing_model_options(in);
    if (in.failed()) return nullptr;

    if (!validate_alpha(alpha) || !validate_steps(steps)) return nullptr;
    auto call = prepare_parameter_call(y, params, order, seasonal, exog, options.flags, options.trend);
    if (!call) return nullptr;
    // The result has two layers: the outer one tells whether the check passed, the inner optional
    // whether there are any columns. Only the outer one is tested here; the inner one goes on to
    // forecast.
    auto future_columns = validate_future_exog(future_exog, call->request.config.n_exog, steps);
    if (!future_columns) return nullptr;

    auto result = compute_without_gil(module, series_workload(call->y), [&] {
        return forecast(*call, steps, *future_columns, alpha);
    });
    if (!result) return nullptr;
    auto dict = forecast_to_pydict(*result);
    return dict ? dict->release() : nullptr;
}

}  // namespace

PyMethodDef sarimax_forecast_entry = {"sarimax_forecast", as_pycfunction<sarimax_forecast>(),
                                      METH_FASTCALL | METH_KEYWORDS, kDoc.data()};

}  // namespace velkora::python
