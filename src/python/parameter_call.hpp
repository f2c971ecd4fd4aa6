#pragma once
// The owned inputs of an entry that evaluates a model at given parameters.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "argument_reader.hpp"
#include "model/params.hpp"
#include "numpy_arrays.hpp"
#include "validation.hpp"

namespace velkora::python {

struct ParameterCall {
    std::vector<double> y;
    std::vector<double> params;
    SingleRequest request;

    // The flat parameters split for the request's configuration.
    [[nodiscard]] Result<SarimaxParams> split_params() const {
        return SarimaxParams::from_flat(params, request.config);
    }
    // The regressor columns, empty without exog.
    [[nodiscard]] std::span<const std::vector<double>> exog() const {
        if (request.exog_columns) return *request.exog_columns;
        return {};
    }
};

// The model options that close the signatures of the forecast and residual entries.
struct ModelOptions {
    ModelFlags flags;
    std::optional<std::string> trend;
};

// Reads concentrate_scale, trend, simple_differencing, enforce_stationarity and
// enforce_invertibility, in that order.
ModelOptions read_closing_model_options(ArgumentReader& in);

// Reads concentrate_scale, enforce_stationarity, enforce_invertibility, trend and
// simple_differencing, in that order (the log-likelihood and inference entries).
ModelOptions read_flags_first_model_options(ArgumentReader& in);

// What an entry does with NaN or infinite parameters: refuse them by position, or let the
// filter meet them and report its non-finite statistics (the log-likelihood's documented
// answer).
enum class NonFiniteParams { Refused, LeftToTheFilter };

// Copies y, then the parameters (each must be contiguous), then validates the request and
// the parameters (finite unless left to the filter, a positive variance).
PyResult<ParameterCall> prepare_parameter_call(const ArrayArg& y, const ArrayArg& params,
                                               const OrderTuple& order, const SeasonalTuple& seasonal,
                                               const std::optional<ArrayArg>& exog, const ModelFlags& flags,
                                               const std::optional<std::string>& trend,
                                               NonFiniteParams non_finite = NonFiniteParams::Refused);

using ModelOptionsReader = ModelOptions (*)(ArgumentReader& in);

// Reads y, order, seasonal, params and exog, then the model options with `read_options`,
// and prepares the call: the whole signature of the log-likelihood, residual and
// diagnostics entries.
PyResult<ParameterCall> read_parameter_call(ArgumentReader& in, ModelOptionsReader read_options,
                                            NonFiniteParams non_finite = NonFiniteParams::Refused);

}  // namespace velkora::python
