/*
 * Chooses and fits a model for each of many series, and forecasts from it when steps is given.
 * Instead of going through prepare_batch_request, which needs a fixed order, it copies and checks
 * the series and both regressor lists itself. The checks run from the options to the series, then
 * the past and the future regressors, since the later ones need the sizes found by the earlier
 * ones. select_many receives views of these locals, which stay alive until it returns.
 */
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "argument_reader.hpp"
#include "batch_request.hpp"
#include "converters.hpp"
#include "entries.hpp"
#include "missing_values.hpp"
#include "selection/select.hpp"
#include "selection_dict.hpp"
#include "selection_options.hpp"
#include "validation.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_batch_select(series_list, season_length=1, steps=None, alpha=0.05, exog_list=None, "
    "exog_forecast_list=None, d=None, D=None, max_d=2, max_D=1, max_p=5, max_q=5, max_P=2, max_Q=2, "
    "max_order=5, criterion=\"aicc\", stepwise=True, allow_constant=True, seasonal_threshold=0.64, "
    "max_models=100, combine=False)\n--\n\n"
    "Choose and fit a model for each of many series in parallel (oneTBB), as sarimax_select.\n\n"
    "Returns a list of dicts (one per series), each the dict of sarimax_select plus, when\n"
    "steps is given, \"forecast\" (the dict of sarimax_forecast, with (1 - alpha) intervals).\n"
    "A failed series has an \"error\" key instead.\n\n"
    "With combine=True and steps, \"forecast\" averages the chosen model's forecasts with those\n"
    "of the fixed model (0,1,1)(0,1,1,season_length) ((0,1,1) when season_length is 1 or the\n"
    "series is too short for the seasonal one), fitted to the series with its regressors: the\n"
    "means and the interval bounds are averaged, and\n"
    "\"variance\" is the square of the averaged standard deviations. For a series with no\n"
    "negative value, a model whose forecast goes below zero is left out: the other's forecast\n"
    "is used alone (the chosen model's when both go below). \"combined_with\" then holds the\n"
    "fixed model's \"order\", \"seasonal_order\", \"params\" and \"weight\" (its share: 0.5, or\n"
    "0.0 or 1.0 with a \"note\" saying why), or an \"error\" when it could not be fitted or\n"
    "forecast, and the forecast is the chosen model's alone.";
// The part of the docstring before the "--" line serves two readers: this parse, and CPython,
// which exposes it as __text_signature__. Its layout therefore has to stay valid for both.
constexpr TextSignature kSignature = parse_text_signature(kDoc);
static_assert(kSignature.function == "sarimax_batch_select");

PyObject* sarimax_batch_select(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    auto series_list = in.next(to_list<to_array_1d>);
    const std::size_t season_length = in.next(to_size);
    auto steps = in.next(to_optional<to_size>);
    const double alpha = in.next(to_double);
    auto exog_list = in.next(to_optional<to_list<to_array_2d>>);
    auto exog_forecast_list = in.next(to_optional<to_list<to_array_2d>>);
    // season_length stands second in the signature, far ahead of the other selection parameters,
    // so it is read earlier and passed in to complete the arguments. This call consumes everything
    // from d to max_models and leaves combine for the next read.
    const SelectionArguments arguments = read_selection_options(in, season_length);
    const bool combine = in.next(to_bool);
    if (in.failed()) return nullptr;

    auto options = validate_selection_options(arguments);
    if (!options) return nullptr;
    // steps is checked only when given; without it the call selects and fits but makes no
    // forecast. alpha is checked in both cases.
    if (!validate_alpha(alpha) || (steps && !validate_steps(*steps))) return nullptr;
    auto series = contiguous_copies(series_list);
    if (!series) return nullptr;
    // Which check applies depends on MissingValuesRead: when it is active the series go to
    // validate_series_values, otherwise each value must be finite. Both get the index, so the
    // message can name the series; the first one refused ends the whole call.
    for (std::size_t i = 0; i < series->size(); ++i)
        if (!(MissingValuesRead::active() ? validate_series_values((*series)[i], i)
                                          : validate_finite_values((*series)[i], fmt::format("series_list[{}]", i))))
            return nullptr;
    std::optional<ExogList> exog;
    if (exog_list) {
        auto entries = parse_and_validate_batch_exog(*exog_list, *series);
        if (!entries) return nullptr;
        exog = std::move(*entries);
    }
    std::optional<ExogList> future;
    if (exog_forecast_list) {
        // Without steps there is no number of rows to check the future regressors against, so the
        // combination is refused instead of ignored.
        if (!steps) {
            raise(PyExc_ValueError, "exog_forecast_list needs steps");
            return nullptr;
        }
        // The first series' column count stands for all of them. The empty() test protects the [0]
        // access when the list has no entries. With two columns for the first series n_exog is 2;
        // with no exog_list, or an empty one, it is 0.
        const std::size_t n_exog = exog && !exog->empty() ? (*exog)[0].size() : 0;
        auto entries = parse_and_validate_batch_forecast_exog(*exog_forecast_list, series->size(), n_exog, *steps);
        if (!entries) return nullptr;
        future = std::move(*entries);
    }

    auto outcomes = run_without_gil(module, batch_workload(*series), [&] {
        // An empty optional means that no list was given, which differs from a given list of
        // length zero, so the views are set only when the lists exist. They point into exog and
        // future and copy no values.
        std::optional<std::span<const ExogColumns>> exog_view;
        if (exog) exog_view = *exog;
        std::optional<std::span<const ExogColumns>> future_view;
        if (future) future_view = *future;
        return selection::select_many(*series, exog_view, *options, steps, alpha, future_view, combine);
    });
    if (!outcomes) return nullptr;
    auto list = selection_dicts(*outcomes);
    return list ? list->release() : nullptr;
}

}  // namespace

PyMethodDef sarimax_batch_select_entry = {"sarimax_batch_select", as_pycfunction<sarimax_batch_select>(),
                                          METH_FASTCALL | METH_KEYWORDS, kDoc.data()};

}  // namespace velkora::python
