#pragma once
// The searches over candidate orders, for fixed differencing: the stepwise search from four
// start models, moving to the best neighbour while the criterion improves, and the
// exhaustive search over every model within the bounds.

#include <vector>

#include "selection/candidate.hpp"

namespace velkora::selection {

// Every candidate tried, in the order tried.
struct SearchOutcome {
    std::vector<Evaluated> tried;
    // Index of the chosen candidate in `tried`; none when no candidate is usable.
    std::optional<std::size_t> best;
};

// Start models (2,2)(1,1), (0,0)(0,0), (1,0)(1,0), (0,1)(0,1), clipped to the bounds; the
// seasonal parts only in a seasonal search, the constant where it is allowed.
[[nodiscard]] std::vector<Spec> start_models(const SearchContext& context, const SelectionOptions& options);

// Neighbours of `spec` within the bounds: +-1 on p, q, P, Q, on p and q together, on P and Q
// together, and the constant switched.
[[nodiscard]] std::vector<Spec> neighbours(const Spec& spec, const SearchContext& context,
                                           const SelectionOptions& options);

// The first index of the lowest criterion among usable candidates (ties keep the earlier).
[[nodiscard]] std::optional<std::size_t> best_of(const std::vector<Evaluated>& tried);

[[nodiscard]] SearchOutcome stepwise_search(const SearchContext& context, const SelectionOptions& options);

// Every (p, q, P, Q) within the bounds with p + q + P + Q <= max_order, with and without the
// constant where it is allowed, all fitted in parallel.
[[nodiscard]] SearchOutcome exhaustive_search(const SearchContext& context, const SelectionOptions& options);

}  // namespace velkora::selection
