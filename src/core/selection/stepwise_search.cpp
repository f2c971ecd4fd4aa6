/*
 * Walks from the best start model to ever better neighbours until a step brings no improvement, no
 * new neighbour is left, the model limit is reached or a stop is asked for. Each step fits its new
 * neighbours together, appends them to `tried` and looks for the best among them alone. Since
 * `tried` only grows, indices into it stay valid, and it also serves as the memory of what was
 * fitted.
 */
#include <algorithm>
#include <cmath>

#include "model/interruption.hpp"
#include "selection/search.hpp"

namespace velkora::selection {

namespace {

// An s of 0 or 1 forces P and Q to zero whatever the bounds say.
bool within(const Spec& spec, const SearchContext& context, const SelectionOptions& options) {
    const bool seasonal = context.s > 1;
    return spec.p <= options.max_p && spec.q <= options.max_q && spec.P <= (seasonal ? options.max_P : 0) &&
           spec.Q <= (seasonal ? options.max_Q : 0) && (context.constant_allowed || !spec.constant);
}

bool seen(const std::vector<Evaluated>& tried, const Spec& spec) {
    return std::any_of(tried.begin(), tried.end(), [&](const Evaluated& e) { return e.spec == spec; });
}

}  // namespace

std::vector<Spec> start_models(const SearchContext& context, const SelectionOptions& options) {
    const bool seasonal = context.s > 1;
    const std::size_t starts[4][4] = {{2, 2, 1, 1}, {0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
    std::vector<Spec> specs;
    for (const auto& s : starts) {
        Spec spec{std::min(s[0], options.max_p), std::min(s[1], options.max_q),
                  seasonal ? std::min(s[2], options.max_P) : 0, seasonal ? std::min(s[3], options.max_Q) : 0,
                  context.constant_allowed};
        // Clipping can make starts equal: without a season, max_p = 1 and max_q = 0 leave only
        // (1,0) and (0,0).
        if (std::find(specs.begin(), specs.end(), spec) == specs.end()) specs.push_back(spec);
    }
    return specs;
}

std::vector<Spec> neighbours(const Spec& spec, const SearchContext& context, const SelectionOptions& options) {
    std::vector<Spec> out;
    auto offer = [&](long dp, long dq, long dP, long dQ, bool flip) {
        // Signed, so that 0 - 1 is a rejected -1 and not a huge unsigned order.
        auto shift = [](std::size_t value, long by) -> long { return static_cast<long>(value) + by; };
        const long p = shift(spec.p, dp), q = shift(spec.q, dq), P = shift(spec.P, dP), Q = shift(spec.Q, dQ);
        if (p < 0 || q < 0 || P < 0 || Q < 0) return;
        Spec next{static_cast<std::size_t>(p), static_cast<std::size_t>(q), static_cast<std::size_t>(P),
                  static_cast<std::size_t>(Q), flip ? !spec.constant : spec.constant};
        if (within(next, context, options) && std::find(out.begin(), out.end(), next) == out.end())
            out.push_back(next);
    };
    // The order of the offers matters: the model limit cuts the end of the list and ties keep the
    // earlier one, so the constant switch, offered last, is the first to be dropped.
    for (long step : {-1L, 1L}) {
        offer(step, 0, 0, 0, false);
        offer(0, step, 0, 0, false);
        if (context.s > 1) {
            offer(0, 0, step, 0, false);
            offer(0, 0, 0, step, false);
            offer(0, 0, step, step, false);
        }
        offer(step, step, 0, 0, false);
    }
    if (context.constant_allowed) offer(0, 0, 0, 0, true);
    return out;
}

std::optional<std::size_t> best_of(const std::vector<Evaluated>& tried) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < tried.size(); ++i)
        if (tried[i].usable() && (!best || tried[i].ic < tried[*best].ic)) best = i;
    return best;
}

SearchOutcome stepwise_search(const SearchContext& context, const SelectionOptions& options) {
    SearchOutcome outcome;
    const std::vector<Spec> starts = start_models(context, options);
    outcome.tried = fit_candidates(context, starts, nullptr);
    outcome.best = best_of(outcome.tried);
    while (outcome.best && outcome.tried.size() < options.max_models && !interruption::stop_requested()) {
        // A copy, because the appends below may reallocate `tried` and `current.ic` is read after
        // them.
        const Evaluated current = outcome.tried[*outcome.best];
        std::vector<Spec> next;
        for (const Spec& spec : neighbours(current.spec, context, options))
            if (!seen(outcome.tried, spec)) next.push_back(spec);
        // With 95 tried and a limit of 100, at most 5 neighbours are fitted; the loop condition
        // keeps the subtraction above zero.
        next.resize(std::min(next.size(), options.max_models - outcome.tried.size()));
        if (next.empty()) break;
        std::vector<Evaluated> fitted = fit_candidates(context, next, &current);
        const std::size_t offset = outcome.tried.size();
        for (Evaluated& e : fitted) outcome.tried.push_back(std::move(e));
        std::optional<std::size_t> step_best;
        for (std::size_t i = offset; i < outcome.tried.size(); ++i)
            if (outcome.tried[i].usable() && (!step_best || outcome.tried[i].ic < outcome.tried[*step_best].ic))
                step_best = i;
        // The value must be strictly lower, so an equal one ends the search instead of moving
        // sideways.
        if (!step_best || !(outcome.tried[*step_best].ic < current.ic)) break;
        outcome.best = step_best;
    }
    return outcome;
}

}  // namespace velkora::selection
