/*
 * Fits one series with many order combinations in parallel and returns one dict per combination.
 * The series, regressors, trend and flags are common to all candidates, so they are checked once
 * and then built into one config each. order_list, seasonal_list, the configs and the outcomes
 * correspond by position, which is how grid_dicts can attach the orders to each outcome. An
 * invalid candidate raises before any fit starts, while a fit that fails later gives an "error"
 * entry in the list.
 */
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "argument_reader.hpp"
#include "batch/runners.hpp"
#include "batch_dicts.hpp"
#include "batch_request.hpp"
#include "converters.hpp"
#include "entries.hpp"
#include "numpy_arrays.hpp"
#include "validation.hpp"
#include "without_gil.hpp"

namespace velkora::python {

namespace {

constexpr std::string_view kDoc =
    "sarimax_grid_search(y, order_list, seasonal_list, enforce_stationarity=True, enforce_invertibility=True, "
    "concentrate_scale=False, method=None, maxiter=None, exog=None, trend=None, "
    "simple_differencing=False)\n--\n\n"
    "Fit a single time series with multiple (order, seasonal_order) combinations\n"
    "in parallel using oneTBB.\n\n"
    "Returns a list of dicts (one per combination), same structure as sarimax_fit.\n"
    "Each also carries the combination's \"order\" and \"seasonal_order\".\n"
    "Failed combinations have an \"error\" key instead of fit results.";
constexpr TextSignature kSignature = parse_text_signature(kDoc);
static_assert(kSignature.function == "sarimax_grid_search");

// One configuration per candidate, sharing the trend and the flags; the first candidate
// the order checks refuse raises for the whole call.
PyResult<std::vector<SarimaxConfig>> candidate_configs(std::span<const OrderTuple> orders,
                                                       std::span<const SeasonalTuple> seasonals, std::size_t n_exog,
                                                       Trend trend, const ModelFlags& flags) {
    std::vector<SarimaxConfig> configs;
    configs.reserve(orders.size());
    // Indexes both spans with the same k while bounding it by orders alone, so the caller must
    // have checked that the lengths agree. Two empty lists give an empty vector.
    for (std::size_t k = 0; k < orders.size(); ++k) {
        const SarimaxOrder order = make_order(orders[k], seasonals[k]);
        // The regressor count is part of the check, so an order may be refused with exog and
        // accepted without it. Checking before make_config keeps refused orders out of the vector.
        if (auto valid = validate_order(order, n_exog); !valid) return std::unexpected(valid.error());
        configs.push_back(make_config(order, n_exog, trend, flags));
    }
    return configs;
}

PyObject* sarimax_grid_search(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    ArgumentReader in(kSignature, args, nargs, kwnames);
    auto y = in.next(to_array_1d);
    auto order_list = in.next(to_list<to_size_tuple<3>>);
    auto seasonal_list = in.next(to_list<to_size_tuple<4>>);
    BatchFitOptions options = read_batch_fit_options(in);
    auto exog = in.next(to_optional<to_array_2d>);
    auto trend = in.next(to_optional<to_str>);
    options.flags.simple_differencing = in.next(to_bool);
    if (in.failed()) return nullptr;

    // Candidates are pairs, not a cross product: three orders need three seasonal orders and give
    // three fits, not nine. Unequal lengths are refused here because candidate_configs relies on
    // them being equal.
    if (order_list.size() != seasonal_list.size()) {
        raise(PyExc_ValueError, fmt::format("order_list length ({}) must match seasonal_list length ({})",
                                            order_list.size(), seasonal_list.size()));
        return nullptr;
    }
    auto y_values = contiguous_copy(y);
    if (!y_values) return nullptr;
    auto exog_columns = validate_single_inputs(*y_values, exog);
    if (!exog_columns) return nullptr;
    // The first * opens the checked result, the second the optional inside it. Each element is one
    // column, so size() counts regressors and not periods; without exog the count is 0.
    const std::size_t n_exog = *exog_columns ? (*exog_columns)->size() : 0;
    // The trend is parsed once and not per candidate, so a bad trend raises even when both lists
    // are empty.
    auto trend_code = parse_trend(trend);
    if (!trend_code) return nullptr;
    auto configs = candidate_configs(order_list, seasonal_list, n_exog, *trend_code, options.flags);
    if (!configs) return nullptr;

    auto outcomes = run_without_gil(module, series_workload(*y_values), [&] {
        // An empty span stands for no regressors. When there are some, the span refers to the
        // columns held by exog_columns, which outlives the parallel run, so all candidates read
        // the same data.
        std::span<const std::vector<double>> columns;
        if (*exog_columns) columns = **exog_columns;
        return batch::grid_search_fit(*y_values, *configs, options.method, options.maxiter, columns);
    });
    if (!outcomes) return nullptr;
    auto list = grid_dicts(*outcomes, order_list, seasonal_list);
    return list ? list->release() : nullptr;
}

}  // namespace

PyMethodDef sarimax_grid_search_entry = {"sarimax_grid_search", as_pycfunction<sarimax_grid_search>(),
                                         METH_FASTCALL | METH_KEYWORDS, kDoc.data()};

}  // namespace velkora::python
