/*
 * Keeps the lowest-valued run and the evaluation count; offers go through try_update_best and
 * bookings through charge_total.
 */
#include "optimizer/search/multistart/best_candidate.hpp"

#include <algorithm>
#include <limits>

namespace velkora::multistart {

void try_update_best(std::optional<MultiStartBest>& best, std::span<const double> params, bool converged,
                     const std::string& method, double value) {
    // The negated comparison also returns for a NaN value, which a plain >= would let through.
    if (best && !(value < best->value)) return;
    best = MultiStartBest{std::vector<double>(params.begin(), params.end()), value, converged, method};
}

void offer(std::optional<MultiStartBest>& best, const optimizer::SolverOutcome& run, const std::string& method) {
    try_update_best(best, run.params, run.converged, method, run.value);
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// A run given 100 evaluations that reports 120 is booked as 100.
void Budget::charge(std::size_t n_iter, std::size_t given) { charge_total(std::min(n_iter, given)); }

void Budget::charge_total(std::size_t total) {
    used = saturating_add(used, total);
    // The subtraction is unsigned and would wrap below zero without this test.
    remaining = total >= remaining ? 0 : remaining - total;
}

}  // namespace velkora::multistart
