#include "optimizer/search/default_search.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "model/interruption.hpp"
#include "optimizer/local/run_lbfgsb.hpp"
#include "optimizer/objectives/conditioned_objective.hpp"
#include "optimizer/objectives/sigma_coordinate.hpp"
#include "optimizer/search/cancellation.hpp"
#include "optimizer/search/misfit.hpp"
#include "optimizer/search/multistart/restart_level.hpp"
#include "optimizer/search/multistart/strategies.hpp"
#include "optimizer/search/parameter_bounds.hpp"
#include "pool/fork_guard.hpp"

namespace velkora::optimizer {

namespace {

using multistart::StrategyResult;
using multistart::StrategyReturn;

// An estimate with an inverted root beyond this modulus is doubted.
constexpr double kDoubtedRootModulus = 0.98;
// A rival replaces the first estimate only when its log-likelihood is higher by more than
// this (a tenth of the tolerance the benchmark allows).
constexpr double kRivalGain = 1e-4;

// The objective in the coordinates the first search walks: mean form where it applies.
struct SearchSpace {
    std::optional<MeanFormMap> map;
    std::vector<double> start;

    static SearchSpace for_start(const SarimaxObjective& objective, const differencing::SampleDifferences& observed,
                                 std::span<const double> x0) {
        if (auto map = MeanFormMap::for_objective(objective, observed))
            if (auto z0 = map->to_conditioned(x0)) return {std::move(map), std::move(*z0)};
        return {std::nullopt, {x0.begin(), x0.end()}};
    }

    // The single strategy from z0 (in this space), its estimate in model coordinates.
    StrategyReturn search(const SarimaxObjective& objective, std::span<const double> z0,
                          const SarimaxConfig& config, std::size_t maxiter) const {
        if (!map) return multistart::fit_lbfgsb_single(objective, z0, config, maxiter);
        const ConditionedObjective conditioned(objective.clone(), *map);
        auto result = multistart::fit_lbfgsb_single(conditioned, z0, config, maxiter);
        if (result) result->outcome.params = map->to_model(result->outcome.params);
        return result;
    }
};

enum class Doubt { None, OverDifferencing, RootAtUnitCircle, UnfinishedSearch };

// An estimate on the cancellation ridge has already been challenged by the multi-start
// inside the single strategy; a root at the unit circle there raises no further doubt.
Doubt doubt_about(const StrategyReturn& first, const SarimaxConfig& config) {
    if (!first || first->method != "lbfgsb" || !first->outcome.converged) return Doubt::UnfinishedSearch;
    const std::span<const double> estimate = first->outcome.params;
    const UnitCircleRoots roots = unit_circle_roots(estimate, config, kDoubtedRootModulus);
    if (roots == UnitCircleRoots::None || on_cancellation_ridge(estimate, config)) return Doubt::None;
    return roots == UnitCircleRoots::OverDifferencing ? Doubt::OverDifferencing : Doubt::RootAtUnitCircle;
}

// The start with every AR and MA coefficient at zero; in mean form the trend keeps its mean.
std::vector<double> without_arma(std::vector<double> start, const SarimaxConfig& config) {
    const SarimaxOrder& o = config.order;
    const std::size_t begin = trend_param_count(config.trend) + config.n_exog;
    std::fill_n(start.begin() + static_cast<std::ptrdiff_t>(begin), o.p + o.q + o.P + o.Q, 0.0);
    return start;
}

using Rival = std::function<StrategyReturn(const SarimaxObjective&)>;

// The rivals of a doubted estimate, each a different path from the same data: BFGS in the
// model's own coordinates from the same start, the first search from the start without ARMA
// terms and, when the first search did not finish, the multi-start. A pure moving-average
// model whose only doubt is over-differencing (an MA root at +1 of a differenced block, the
// maximum of most series with a deterministic trend or a fixed seasonal pattern) is
// challenged by BFGS from its own estimate alone: there the first search stops in the flat
// valley that leads to the unit circle (the MA coefficient traded against the variance), up
// to a few thousandths short, and BFGS walks that valley to its end. BFGS from the start
// reached the same optima (to 2e-4 in the cases measured) at about twice the cost, and the
// start without ARMA terms found more only in models with AR terms.
std::vector<Rival> rivals_for(Doubt doubt, const SearchSpace& space, std::span<const double> x0,
                              std::span<const double> estimate, const SarimaxConfig& config, std::size_t maxiter) {
    std::vector<Rival> rivals;
    if (doubt == Doubt::OverDifferencing && config.order.p + config.order.P == 0) {
        rivals.emplace_back([=, from = std::vector<double>(estimate.begin(), estimate.end())](
                                const SarimaxObjective& objective) {
            return multistart::fit_bfgs_single(objective, from, maxiter);
        });
        return rivals;
    }
    rivals.emplace_back(
        [=](const SarimaxObjective& objective) { return multistart::fit_bfgs_single(objective, x0, maxiter); });
    rivals.emplace_back([=, &space, &config, zero = without_arma(space.start, config)](const SarimaxObjective& objective) {
        return space.search(objective, zero, config, maxiter);
    });
    if (doubt == Doubt::UnfinishedSearch)
        rivals.emplace_back([=, &config](const SarimaxObjective& objective) {
            return multistart::fit_lbfgsb_multi(objective, x0, config, maxiter,
                                                multistart::restart_level(x0.size(), config.order));
        });
    return rivals;
}

// Every rival on its own copy of the objective, side by side on the worker pool (one after
// the other where the pool cannot be used); results in the rivals' order. A rival that
// throws counts as failed.
std::vector<std::optional<StrategyResult>> run_rivals(const std::vector<Rival>& rivals,
                                                      const SarimaxObjective& objective) {
    std::vector<std::optional<StrategyResult>> slots(rivals.size());
    const interruption::StopRequest* stop = interruption::current();
    auto run = [&](std::size_t i) {
        const interruption::Scope scope(stop);
        try {
            const SarimaxObjective own(objective);
            if (auto result = rivals[i](own)) slots[i] = std::move(*result);
        } catch (...) {
            slots[i].reset();
        }
    };
    if (!pool::pool_usable()) {
        for (std::size_t i = 0; i < rivals.size(); ++i) run(i);
        return slots;
    }
    tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, rivals.size(), run); });
    return slots;
}

// L-BFGS-B from the plain start in the model's coordinates with sigma as the variance
// coordinate: the search of the usual tools. Counted only when it converges.
StrategyReturn sigma_search(const SarimaxObjective& objective, std::span<const double> plain_x0,
                            const SarimaxConfig& config, std::size_t maxiter) {
    const SigmaCoordinates sigma{};
    const SigmaCoordinateObjective in_sigma(objective.clone(), sigma);
    auto run = runners::run_lbfgsb(in_sigma, sigma.to_sigma(plain_x0), sigma.bounds(runners::compute_bounds(config)),
                                   maxiter);
    if (!run) return fail(SarimaxError::optimization(std::move(run.error())));
    if (!run->converged) return fail(SarimaxError::optimization("the search in sigma did not converge"));
    run->params = sigma.to_model(run->params);
    return StrategyResult{std::move(*run), "lbfgsb-sigma"};
}

// The rival replaces `best` (or fills it) when its log-likelihood is higher by more than
// kRivalGain; its method is then marked as an escalation.
void keep_better(std::optional<StrategyResult>& best, std::optional<StrategyResult> rival) {
    if (!rival) return;
    if (best && !(rival->outcome.value < best->outcome.value - kRivalGain)) return;
    rival->method = fmt::format("{} (robust escalation)", rival->method);
    best = std::move(*rival);
}

}  // namespace

StrategyReturn run_default_search(const SarimaxObjective& objective, const differencing::SampleDifferences& observed,
                                  std::span<const double> x0, std::span<const double> plain_x0,
                                  const SarimaxConfig& config, std::size_t maxiter) {
    const SearchSpace space = SearchSpace::for_start(objective, observed, x0);
    StrategyReturn first = space.search(objective, space.start, config, maxiter);
    const Doubt doubt = doubt_about(first, config);
    std::optional<StrategyResult> best;
    if (doubt == Doubt::None) {
        best = std::move(*first);
    } else {
        // The rivals run before the first estimate moves into `best`: one of them starts from it.
        const std::span<const double> estimate =
            first ? std::span<const double>(first->outcome.params) : std::span<const double>();
        auto rivals = run_rivals(rivals_for(doubt, space, x0, estimate, config, maxiter), objective);
        if (first) best = std::move(*first);
        for (auto& rival : rivals) keep_better(best, std::move(rival));
    }
    if (!best) return first;
    if (!config.concentrate_scale && best->outcome.converged && misfits_series(objective, best->outcome.params)) {
        auto rival = sigma_search(objective, plain_x0, config, maxiter);
        if (rival) keep_better(best, std::move(*rival));
    }
    return std::move(*best);
}

}  // namespace velkora::optimizer
