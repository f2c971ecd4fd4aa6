#pragma once
// The orders of differencing: D by the seasonal strength of an STL decomposition, then d by
// the KPSS test repeated on the (seasonally) differenced series.

#include <span>

#include "selection/selection_types.hpp"

namespace velkora::selection {

// The tests' statistics and decisions; fixed orders from `options` are taken as given.
// `seasonal` tells whether a seasonal model is possible at all.
[[nodiscard]] SelectionTests choose_differencing(std::span<const double> y, const SelectionOptions& options,
                                                 bool seasonal);

}  // namespace velkora::selection
