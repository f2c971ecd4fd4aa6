#pragma once
// A way out of a local run heading where its caller would not take the result.

#include <cstddef>
#include <functional>
#include <span>

namespace velkora::optimizer {

// A test on the unconstrained point a run has just evaluated. A run given one ends, not
// converged, at the last point it accepted once the test has held at kGiveUpEvaluations
// evaluations in a row; an empty test never ends a run.
using GiveUp = std::function<bool(std::span<const double> x)>;

inline constexpr std::size_t kGiveUpEvaluations = 3;

}  // namespace velkora::optimizer
