/*
 * Builds the whole grid of orders within the limits, screens it in one batch without a parent, so
 * no candidate is warm-started from another, and picks the best outcome.
 */
#include "selection/search.hpp"

namespace velkora::selection {

SearchOutcome exhaustive_search(const SearchContext& context, const SelectionOptions& options) {
    const bool seasonal = context.s > 1;
    std::vector<Spec> specs;
    for (std::size_t p = 0; p <= options.max_p; ++p)
        for (std::size_t q = 0; q <= options.max_q; ++q)
            for (std::size_t P = 0; P <= (seasonal ? options.max_P : 0); ++P)
                for (std::size_t Q = 0; Q <= (seasonal ? options.max_Q : 0); ++Q) {
                    // The cap counts the four ARMA orders together; differencing and the constant
                    // do not use it up.
                    if (p + q + P + Q > options.max_order) continue;
                    specs.push_back({p, q, P, Q, false});
                    if (context.constant_allowed) specs.push_back({p, q, P, Q, true});
                }
    SearchOutcome outcome;
    outcome.tried = fit_candidates(context, specs, nullptr);
    outcome.best = best_of(outcome.tried);
    return outcome;
}

}  // namespace velkora::selection
