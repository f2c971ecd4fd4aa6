/*
 * Turns Python arguments into a ParameterCall that owns copies of the series and the parameters
 * beside the validated request. read_parameter_call takes the arguments off the reader in
 * signature order, lets the given options reader take the rest, and hands them to
 * prepare_parameter_call, which copies and checks. The first step that fails ends the call.
 */
#include "parameter_call.hpp"

#include <cmath>

#include "converters.hpp"

namespace velkora::python {

// Each next call takes the following argument, so the statement order is the signature. With trend
// second, (True, "c", False, True, False) turns on concentrate_scale and enforce_stationarity and
// leaves the other two flags off.
ModelOptions read_closing_model_options(ArgumentReader& in) {
    ModelOptions options;
    options.flags.concentrate_scale = in.next(to_bool);
    options.trend = in.next(to_optional<to_str>);
    options.flags.simple_differencing = in.next(to_bool);
    options.flags.enforce_stationarity = in.next(to_bool);
    options.flags.enforce_invertibility = in.next(to_bool);
    return options;
}

// The same choices reach this reader as (True, True, False, "c", False); swapping the two readers
// would hand the trend text to to_bool.
ModelOptions read_flags_first_model_options(ArgumentReader& in) {
    ModelOptions options;
    options.flags.concentrate_scale = in.next(to_bool);
    options.flags.enforce_stationarity = in.next(to_bool);
    options.flags.enforce_invertibility = in.next(to_bool);
    options.trend = in.next(to_optional<to_str>);
    options.flags.simple_differencing = in.next(to_bool);
    return options;
}

PyResult<ParameterCall> prepare_parameter_call(const ArrayArg& y, const ArrayArg& params,
                                               const OrderTuple& order, const SeasonalTuple& seasonal,
                                               const std::optional<ArrayArg>& exog, const ModelFlags& flags,
                                               const std::optional<std::string>& trend,
                                               NonFiniteParams non_finite) {
    auto y_values = contiguous_copy(y);
    if (!y_values) return std::unexpected(y_values.error());
    auto param_values = contiguous_copy(params);
    if (!param_values) return std::unexpected(param_values.error());
    auto request = prepare_single_request(*y_values, order, seasonal, exog, flags, trend);
    if (!request) return std::unexpected(request.error());
    // With LeftToTheFilter, parameters [0.5, NaN] skip both checks below, while [NaN, -1.0] still
    // goes to validate_variance, because only the last value is tested for NaN. An empty vector
    // goes there too, and asking empty() first keeps back() from being called on it.
    const bool refuse_non_finite = non_finite == NonFiniteParams::Refused;
    if (refuse_non_finite)
        if (auto finite = validate_finite_values(*param_values, "params"); !finite)
            return std::unexpected(finite.error());
    // A NaN variance left to the filter is a NaN parameter like any other.
    if (refuse_non_finite || param_values->empty() || !std::isnan(param_values->back()))
        if (auto variance = validate_variance(*param_values, request->config); !variance)
            return std::unexpected(variance.error());
    return ParameterCall{std::move(*y_values), std::move(*param_values), std::move(*request)};
}

PyResult<ParameterCall> read_parameter_call(ArgumentReader& in, ModelOptionsReader read_options,
                                            NonFiniteParams non_finite) {
    auto y = in.next(to_array_1d);
    auto order = in.next(to_size_tuple<3>);
    auto seasonal = in.next(to_size_tuple<4>);
    auto params = in.next(to_array_1d);
    auto exog = in.next(to_optional<to_array_2d>);
    const ModelOptions options = read_options(in);
    // One check covers the reads above, those of read_options included, so it must come before the
    // values are used.
    if (in.failed()) return std::unexpected(PyErrorSet{});
    return prepare_parameter_call(y, params, order, seasonal, exog, options.flags, options.trend, non_finite);
}

}  // namespace velkora::python
