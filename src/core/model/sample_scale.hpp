#pragma once
// Sizes of a sample: the scales that steps and coordinates are measured in, and whether it
// varies at all.

#include <span>

namespace velkora {

// sqrt(mean of v^2); 0 for an empty sample.
double root_mean_square(std::span<const double> v);
// The standard deviation of the observed values (NaN marks a missing one) about their mean,
// dividing by their count; 0 below two of them.
double standard_deviation(std::span<const double> v);
// Every value equal to the first (true for an empty sample).
bool is_constant(std::span<const double> v);

}  // namespace velkora
