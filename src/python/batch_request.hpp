#pragma once
// The validated inputs of the batch entries, copied out of their Python objects before the
// interpreter lock is released. Problems of the whole call raise here, before any work.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "argument_reader.hpp"
#include "batch/runners.hpp"
#include "numpy_arrays.hpp"
#include "python_error.hpp"
#include "validation.hpp"

namespace velkora::python {

using ExogList = std::vector<ExogColumns>;

// The options that follow the model in the fit entries of many items: enforce_stationarity,
// enforce_invertibility, concentrate_scale, method and maxiter, in that order.
struct BatchFitOptions {
    ModelFlags flags;
    std::optional<std::string> method;
    std::optional<std::size_t> maxiter;
};
BatchFitOptions read_batch_fit_options(ArgumentReader& in);

struct BatchRequest {
    std::vector<std::vector<double>> series;
    SarimaxConfig config;
    std::optional<ExogList> exog_list;  // one entry per series
};

// The runners' view of an optional per-series list.
inline batch::ExogList list_view(const std::optional<ExogList>& list) {
    if (list) return *list;
    return std::nullopt;
}

// Series i: contiguous (TypeError) and finite, then copied; then the regressor list
// (parse_and_validate_batch_exog), the orders and the trend.
PyResult<BatchRequest> prepare_batch_request(const std::vector<ArrayArg>& series_list, const OrderTuple& order,
                                             const SeasonalTuple& seasonal,
                                             const std::optional<std::vector<ArrayArg>>& exog_list,
                                             const ModelFlags& flags, const std::optional<std::string>& trend);

// One entry per series, the column count of entry 0 in every entry, each finite with a row
// per observation of its series.
PyResult<ExogList> parse_and_validate_batch_exog(const std::vector<ArrayArg>& exog_list,
                                                 const std::vector<std::vector<double>>& series);

// One entry per series, each finite with a column per regressor of the model and at least
// `steps` rows.
PyResult<ExogList> parse_and_validate_batch_forecast_exog(const std::vector<ArrayArg>& exog_forecast_list,
                                                          std::size_t n_series, std::size_t n_exog,
                                                          std::size_t steps);

// Contiguous copies of a list of one-dimensional arrays, in order.
PyResult<std::vector<std::vector<double>>> contiguous_copies(const std::vector<ArrayArg>& arrays);

}  // namespace velkora::python
