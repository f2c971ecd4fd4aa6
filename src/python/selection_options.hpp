#pragma once
// The search options the selection entries share, read and checked in signature order:
// d, D, max_d, max_D, max_p, max_q, max_P, max_Q, max_order, criterion, stepwise,
// allow_constant, seasonal_threshold, max_models.

#include <string>

#include "argument_reader.hpp"
#include "python_error.hpp"
#include "selection/selection_types.hpp"

namespace velkora::python {

struct SelectionArguments {
    selection::SelectionOptions options;
    std::string criterion;
};

// Reads the options after season_length (given); conversion failures are left in the reader.
SelectionArguments read_selection_options(ArgumentReader& in, std::size_t season_length);

// season_length >= 1, a known criterion (stored in the options), the largest model within
// the order limits, 0 < seasonal_threshold < 1, max_models >= 1.
PyResult<selection::SelectionOptions> validate_selection_options(const SelectionArguments& arguments);

}  // namespace velkora::python
