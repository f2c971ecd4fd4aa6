#pragma once
// Checks of caller-supplied numbers, shared by the Python entries (which raise ValueError
// with the error's text) and the batch items (where the error is the item's outcome).

#include <span>
#include <string_view>

#include "model/error.hpp"
#include "model/types.hpp"

namespace velkora {

// Every value finite (one branch-free pass).
[[nodiscard]] bool all_finite(std::span<const double> values);

// InvalidInput "{name} contains NaN or Inf at index {i}" for the first non-finite value.
Result<void> check_finite_values(std::span<const double> values, std::string_view name);

// The variance entry of a full-length parameter vector without a concentrated scale is
// positive (a vector of another length is left to the parameter split's own length check).
Result<void> check_variance(std::span<const double> params, const SarimaxConfig& config);

}  // namespace velkora
