/*
 * Copies and checks the inputs of a batch call, so that later work needs only plain C++ values.
 * The series are read first, because the regressor matrices are measured against their lengths;
 * the regressor count then feeds the order check and the model configuration. Each step returns at
 * the first problem with its exception set, and whatever was copied until then is discarded.
 * Regressors for the forecast periods are handled by a separate function that takes the expected
 * counts from its caller.
 */
#include "batch_request.hpp"

#include <fmt/format.h>

#include "converters.hpp"
#include "missing_values.hpp"
#include "model/value_checks.hpp"

namespace velkora::python {

namespace {

std::unexpected<PyErrorSet> value_error(const std::string& message) {
    return raise(PyExc_ValueError, message);
}

// Reads dimension 0 without checking the rank, so the array must have at least one dimension;
// columns_of needs two.
std::size_t rows_of(const ArrayArg& matrix) { return static_cast<std::size_t>(PyArray_DIM(matrix.array(), 0)); }

std::size_t columns_of(const ArrayArg& matrix) { return static_cast<std::size_t>(PyArray_DIM(matrix.array(), 1)); }

}  // namespace

BatchFitOptions read_batch_fit_options(ArgumentReader& in) {
    BatchFitOptions options;
    // Each next() moves the reader on by one parameter, so these statements must stay in signature
    // order. After a failed read the remaining fields get empty values, and the caller has to test
    // in.failed() before using the options.
    options.flags.enforce_stationarity = in.next(to_bool);
    options.flags.enforce_invertibility = in.next(to_bool);
    options.flags.concentrate_scale = in.next(to_bool);
    options.method = in.next(to_optional<to_str>);
    options.maxiter = in.next(to_optional<to_size>);
    return options;
}

PyResult<std::vector<std::vector<double>>> contiguous_copies(const std::vector<ArrayArg>& arrays) {
    std::vector<std::vector<double>> copies;
    copies.reserve(arrays.size());
    for (const ArrayArg& array : arrays) {
        auto copy = contiguous_copy(array);
        // One array that cannot be copied fails the whole list; no partial result is returned.
        if (!copy) return std::unexpected(copy.error());
        copies.push_back(std::move(*copy));
    }
    return copies;
}

PyResult<ExogList> parse_and_validate_batch_exog(const std::vector<ArrayArg>& exog_list,
                                                 const std::vector<std::vector<double>>& series) {
    // Equal lengths let one index j address both lists in the loops below.
    if (exog_list.size() != series.size())
        return value_error(fmt::format("exog_list length ({}) must match series_list length ({})",
                                       exog_list.size(), series.size()));
    // Every shape is checked before anything is copied: a zero-copy view may stand for far
    // more values than memory holds.
    const std::size_t n_exog = exog_list.empty() ? 0 : columns_of(exog_list[0]);
    // Entry 0 sets the column count for all entries, so checking its count once covers the whole
    // list. An empty list counts as zero regressors.
    if (auto count = validate_exog_count(n_exog); !count) return std::unexpected(count.error());
    for (std::size_t j = 0; j < exog_list.size(); ++j) {
        if (columns_of(exog_list[j]) != n_exog)
            return value_error(fmt::format("exog at index {} has {} columns but expected {} (from first series)", j,
                                           columns_of(exog_list[j]), n_exog));
        // Each matrix is held to its own series, so lengths may differ between series: with 100
        // and 80 observations and 3 regressors, the shapes must be 100 x 3 and 80 x 3.
        if (rows_of(exog_list[j]) != series[j].size())
            return value_error(fmt::format("exog_list[{}] has {} rows but series[{}] has {} observations; they must match",
                                           j, rows_of(exog_list[j]), j, series[j].size()));
    }
    ExogList entries;
    entries.reserve(exog_list.size());
    for (std::size_t j = 0; j < exog_list.size(); ++j) {
        // The result is ordered by column, so entries[j][c][t] is regressor c of series j at
        // observation t.
        auto columns = numpy2d_to_cols(exog_list[j]);
        if (!columns) return std::unexpected(columns.error());
        if (auto finite = validate_finite_cols(*columns, fmt::format("exog_list[{}]", j)); !finite)
            return std::unexpected(finite.error());
        entries.push_back(std::move(*columns));
    }
    return entries;
}

// Differs from the check of the fitting regressors in two ways: the column count comes from the
// caller instead of entry 0, and surplus rows are allowed. With steps = 12, a matrix of 20 rows
// passes and one of 10 rows is refused.
PyResult<ExogList> parse_and_validate_batch_forecast_exog(const std::vector<ArrayArg>& exog_forecast_list,
                                                          std::size_t n_series, std::size_t n_exog,
                                                          std::size_t steps) {
    if (exog_forecast_list.size() != n_series)
        return value_error(fmt::format("exog_forecast_list length ({}) must match series_list length ({})",
                                       exog_forecast_list.size(), n_series));
    for (std::size_t j = 0; j < n_series; ++j) {
        const std::size_t columns = columns_of(exog_forecast_list[j]);
        if (columns != n_exog)
            return value_error(fmt::format("exog_forecast at index {} has {} columns but expected {}", j, columns, n_exog));
        // A matrix without columns has no values to supply, so its row count does not matter. All
        // columns of a matrix have the same number of rows, which is why the message can name
        // column 0.
        if (columns > 0 && rows_of(exog_forecast_list[j]) < steps)
            return value_error(fmt::format("exog_forecast_list[{}] column {} has {} rows but {} forecast steps requested",
                                           j, 0, rows_of(exog_forecast_list[j]), steps));
    }
    ExogList entries;
    entries.reserve(n_series);
    for (std::size_t j = 0; j < n_series; ++j) {
        // Only the rows of the forecast periods are read.
        auto columns = numpy2d_to_cols(exog_forecast_list[j], steps);
        if (!columns) return std::unexpected(columns.error());
        // Runs on the rows that were taken, so a NaN or infinity after the last forecast period
        // does not cause an error.
        if (auto finite = validate_finite_cols(*columns, fmt::format("exog_forecast_list[{}]", j)); !finite)
            return std::unexpected(finite.error());
        entries.push_back(std::move(*columns));
    }
    return entries;
}

PyResult<BatchRequest> prepare_batch_request(const std::vector<ArrayArg>& series_list, const OrderTuple& order,
                                             const SeasonalTuple& seasonal,
                                             const std::optional<std::vector<ArrayArg>>& exog_list,
                                             const ModelFlags& flags, const std::optional<std::string>& trend) {
    BatchRequest request;
    request.series.reserve(series_list.size());
    for (std::size_t i = 0; i < series_list.size(); ++i) {
        auto values = contiguous_copy(series_list[i]);
        if (!values) return std::unexpected(values.error());
        // The copy is checked, not the caller's array, so the values that passed are the very ones
        // used later.
        if (auto checked = validate_series_values(*values, i); !checked) return std::unexpected(checked.error());
        request.series.push_back(std::move(*values));
    }
    // Without a list, request.exog_list stays nullopt, which differs from a list that is present
    // but empty.
    if (exog_list) {
        auto entries = parse_and_validate_batch_exog(*exog_list, request.series);
        if (!entries) return std::unexpected(entries.error());
        request.exog_list = std::move(*entries);
    }
    // An entry is a list of columns, so its size() is the number of regressors and not of rows.
    // The regressor check has made this number the same for every entry, so entry 0 can speak for
    // all.
    const std::size_t n_exog = request.exog_list && !request.exog_list->empty() ? (*request.exog_list)[0].size() : 0;
    const SarimaxOrder model_order = make_order(order, seasonal);
    // Needs n_exog, and therefore follows the regressors. A call with both a bad matrix and a bad
    // order reports the matrix.
    if (auto valid = validate_order(model_order, n_exog); !valid) return std::unexpected(valid.error());
    auto trend_code = parse_trend(trend);
    if (!trend_code) return std::unexpected(trend_code.error());
    // One configuration serves every series in the request, built only once order, regressor count
    // and trend have passed.
    request.config = make_config(model_order, n_exog, *trend_code, flags);
    return request;
}

}  // namespace velkora::python
