/*
 * Reads the model search options from Python and checks them in two steps. read_selection_options
 * only collects values, keeping the criterion as text; the caller has to look at the reader for
 * failed conversions before relying on them. validate_selection_options then works on a copy,
 * turns the text into the enum and returns the copy, or raises ValueError at the first rule
 * broken.
 */
#include "selection_options.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "converters.hpp"
#include "validation.hpp"

namespace velkora::python {

// Each next call consumes one argument, so moving a line here shifts the meaning of those after
// it.
SelectionArguments read_selection_options(ArgumentReader& in, std::size_t season_length) {
    SelectionArguments arguments;
    selection::SelectionOptions& options = arguments.options;
    options.season_length = season_length;
    options.d = in.next(to_optional<to_size>);
    options.D = in.next(to_optional<to_size>);
    options.max_d = in.next(to_size);
    options.max_D = in.next(to_size);
    options.max_p = in.next(to_size);
    options.max_q = in.next(to_size);
    options.max_P = in.next(to_size);
    options.max_Q = in.next(to_size);
    options.max_order = in.next(to_size);
    arguments.criterion = in.next(to_str);
    options.stepwise = in.next(to_bool);
    options.allow_constant = in.next(to_bool);
    options.seasonal_threshold = in.next(to_double);
    options.max_models = in.next(to_size);
    return arguments;
}

PyResult<selection::SelectionOptions> validate_selection_options(const SelectionArguments& arguments) {
    selection::SelectionOptions options = arguments.options;
    if (arguments.criterion == "aicc")
        options.criterion = selection::Criterion::Aicc;
    else if (arguments.criterion == "aic")
        options.criterion = selection::Criterion::Aic;
    else if (arguments.criterion == "bic")
        options.criterion = selection::Criterion::Bic;
    else
        return raise(PyExc_ValueError, fmt::format("unknown criterion '{}', expected one of: 'aicc', 'aic', 'bic'",
                                                   arguments.criterion));
    if (options.season_length < 1) return raise(PyExc_ValueError, "season_length must be at least 1");
    const bool seasonal = options.season_length > 1;
    // A fixed order may exceed its search limit, so the larger one counts: max_d = 2 with d = 3
    // gives 3.
    const std::size_t d = std::max(options.max_d, options.d.value_or(0));
    const std::size_t D = seasonal ? std::max(options.max_D, options.D.value_or(0)) : 0;
    // Only an explicit D above zero is refused without a season. With season_length 1, max_D = 1
    // is simply ignored, but D = 1 raises.
    if (!seasonal && options.D.value_or(0) > 0)
        return raise(PyExc_ValueError, "seasonal differencing D > 0 requires season_length >= 2");
    // Checking the largest corner of the search once stands for its smaller models. With
    // season_length 1 the seasonal part is zeroed, so max_P = 2 has no effect.
    const SarimaxOrder largest{options.max_p, d, options.max_q, seasonal ? options.max_P : 0, D,
                               seasonal ? options.max_Q : 0, seasonal ? options.season_length : 0};
    if (auto valid = validate_order(largest, 0); !valid) return std::unexpected(valid.error());
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(options.seasonal_threshold > 0.0 && options.seasonal_threshold < 1.0))
        return raise(PyExc_ValueError, fmt::format("seasonal_threshold must lie in (0, 1), got {}", options.seasonal_threshold));
    if (options.max_models < 1) return raise(PyExc_ValueError, "max_models must be at least 1");
    return options;
}

}  // namespace velkora::python
