#include "optimizer/search/default_search.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "model/interruption.hpp"
#include "optimizer/search/cancellation.hpp"
#include "optimizer/objectives/conditioned_objective.hpp"
#include "optimizer/search/multistart/grid_and_polish.hpp"
#include "optimizer/search/parameter_bounds.hpp"
#include "optimizer/local/run_lbfgsb.hpp"
#include "optimizer/search/search_starts.hpp"
#include "optimizer/search/settled_estimate.hpp"
#include "optimizer/objectives/sigma_coordinate.hpp"
#include "optimizer/search/trust_region_fits.hpp"
#include "pool/fork_guard.hpp"

namespace velkora::optimizer {

namespace {

using multistart::StrategyResult;
using multistart::StrategyReturn;

// Local searches run side by side.
constexpr std::size_t kWave = 2;
// Another start's estimate replaces the warm start's only when higher by more than this (a
// tenth of the tolerance the benchmark allows).
constexpr double kReplacementGain = 1e-4;
// Two estimates whose negative log-likelihoods differ by less than this (plus a relative
// part for long series) reached the same maximum.
constexpr double kSameMaximum = 1e-3;
constexpr double kSameMaximumRelative = 1e-9;
// The best estimate with an inverted root beyond this modulus is carried on by the trust region.
constexpr double kPolishedModulus = 0.98;

// The objective in the coordinates the search walks: mean form where it applies.
class SearchSpace {
public:
    SearchSpace(const SarimaxObjective& objective, const differencing::SampleDifferences& observed,
                std::span<const double> x0)
        : objective_(objective) {
        if (auto map = MeanFormMap::for_objective(objective, observed))
            if (auto z0 = map->to_conditioned(x0)) {
                conditioned_.emplace(objective.clone(), *map);
                map_ = std::move(map);
                start_ = std::move(*z0);
                return;
            }
        start_.assign(x0.begin(), x0.end());
    }

    [[nodiscard]] const SolverObjective& objective() const {
        return conditioned_ ? static_cast<const SolverObjective&>(*conditioned_) : objective_;
    }
    [[nodiscard]] std::span<const double> warm_start() const { return start_; }
    // The point x (model coordinates) in search coordinates, where it has one.
    [[nodiscard]] std::optional<std::vector<double>> to_search(std::span<const double> x) const {
        if (!map_) return std::vector<double>(x.begin(), x.end());
        return map_->to_conditioned(x);
    }
    [[nodiscard]] bool in_mean_form() const { return map_.has_value(); }

    // L-BFGS-B from z (search coordinates); the estimate in model coordinates.
    [[nodiscard]] SolverResult lbfgsb(std::span<const double> z, const SarimaxConfig& config,
                                      std::size_t maxiter) const {
        auto run = runners::run_lbfgsb(objective(), z, runners::compute_bounds(config), maxiter);
        if (run && map_) run->params = map_->to_model(run->params);
        return run;
    }

private:
    const SarimaxObjective& objective_;
    std::optional<MeanFormMap> map_;
    std::optional<ConditionedObjective> conditioned_;
    std::vector<double> start_;
};

// L-BFGS-B from x (model coordinates) with sigma as the variance coordinate: the search of
// the usual tools. Counted only when it converges.
SolverResult sigma_lbfgsb(const SarimaxObjective& objective, std::span<const double> x, const SarimaxConfig& config,
                          std::size_t maxiter) {
    const SigmaCoordinates sigma{};
    const SigmaCoordinateObjective in_sigma(objective.clone(), sigma);
    auto run = runners::run_lbfgsb(in_sigma, sigma.to_sigma(x), sigma.bounds(runners::compute_bounds(config)), maxiter);
    if (!run) return run;
    if (!run->converged) return std::unexpected(std::string("the search in sigma did not converge"));
    run->params = sigma.to_model(run->params);
    return run;
}

struct Estimate {
    SolverOutcome outcome;
    std::string solver;
    std::string start;
    bool spread_start = true;
};

// The local search from one start.
std::optional<Estimate> local_search(const SearchSpace& space, const SarimaxObjective& objective,
                                     const SearchStart& start, const SarimaxConfig& config, std::size_t maxiter) {
    const bool in_sigma = start.walk == Walk::InSigma;
    auto run = in_sigma                        ? sigma_lbfgsb(objective, start.point, config, maxiter)
               : start.walk == Walk::InModel ? runners::run_lbfgsb(objective, start.point,
                                                                   runners::compute_bounds(config), maxiter)
                                             : space.lbfgsb(start.point, config, maxiter);
    if (!run) return std::nullopt;
    return Estimate{std::move(*run), in_sigma ? "lbfgsb-sigma" : "lbfgsb", start.name,
                    start.spread};
}

// An estimate with a root at the unit circle, carried on by the quasi-Newton trust region.
// Along the curved valley that leads to the boundary (an AR root at 1 against an MA root at
// -1, the trend traded against both) L-BFGS-B stops where the slope falls below its
// tolerance; the trust region's steps, taken only when they lower the value, walk on.
void walk_on_at_boundary(const SarimaxObjective& objective, Estimate& estimate, const SarimaxConfig& config,
                         std::size_t maxiter) {
    if (unit_circle_roots(estimate.outcome.params, config, kPolishedModulus) == UnitCircleRoots::None) return;
    auto walked = fit_trust_region_single(objective, estimate.outcome.params, config, maxiter);
    if (!walked || !(walked->outcome.value < estimate.outcome.value - kReplacementGain)) return;
    walked->outcome.n_iter += estimate.outcome.n_iter;
    walked->outcome.converged = estimate.outcome.converged;
    estimate.outcome = std::move(walked->outcome);
    estimate.solver += "+trust-region";
}

// The local searches of a wave, side by side where the pool can be used (each solver works on
// its own copy of the objective); results in the starts' order. A search that throws counts
// as failed.
std::vector<std::optional<Estimate>> search_wave(const SearchSpace& space, const SarimaxObjective& objective,
                                                 std::span<const SearchStart> starts, const SarimaxConfig& config,
                                                 std::size_t maxiter) {
    std::vector<std::optional<Estimate>> slots(starts.size());
    const interruption::StopRequest* stop = interruption::current();
    auto run = [&](std::size_t i) {
        const interruption::Scope scope(stop);
        try {
            slots[i] = local_search(space, objective, starts[i], config, maxiter);
        } catch (...) {
            slots[i].reset();
        }
    };
    if (starts.size() > 1 && pool::pool_usable())
        tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, starts.size(), run); });
    else
        for (std::size_t i = 0; i < starts.size(); ++i) run(i);
    return slots;
}

// The best estimate so far and how many local searches reached its maximum. Only the starts
// spread over the ARMA region count (SearchStart::spread): the other paths from the warm and
// the plain start mostly end where the warm start's search ended, and prove nothing by
// doing so.
class Tally {
public:
    void offer(std::optional<Estimate> estimate) {
        if (!estimate) return;
        const double value = estimate->outcome.value;
        if (best_ && std::abs(value - best_->outcome.value) <= tolerance(value)) {
            if (estimate->spread_start) ++reached_;
            if (!(value < best_->outcome.value - kReplacementGain)) return;
        } else if (best_ && !(value < best_->outcome.value)) {
            return;
        } else {
            reached_ = 1;
        }
        best_ = std::move(*estimate);
    }
    [[nodiscard]] bool confirmed() const { return reached_ >= 2; }
    [[nodiscard]] std::optional<Estimate>& best() { return best_; }

    [[nodiscard]] StrategyResult result() && {
        std::string method = best_->start == kWarmStartName && best_->solver == "lbfgsb"
                                 ? best_->solver
                                 : fmt::format("{} (global search, {})", best_->solver, best_->start);
        return StrategyResult{std::move(best_->outcome), std::move(method)};
    }

private:
    static double tolerance(double value) { return kSameMaximum + kSameMaximumRelative * std::abs(value); }
    std::optional<Estimate> best_;
    std::size_t reached_ = 0;
};

}  // namespace

StrategyReturn run_default_search(const SarimaxObjective& objective, const differencing::SampleDifferences& observed,
                                  std::span<const double> x0, std::span<const double> plain_x0,
                                  const SarimaxConfig& config, std::size_t maxiter, const LaterStart& later_start) {
    const SearchSpace space(objective, observed, x0);
    Tally tally;
    const SearchStart first = first_start(space.objective(), space.warm_start(), config);
    tally.offer(local_search(space, objective, first, config, maxiter));
    if (!tally.best() || !settled_estimate(objective, tally.best()->outcome)) {
        std::vector<SearchStart> starts =
            other_starts(space.objective(), space.warm_start(),
                         space.in_mean_form() ? x0 : std::span<const double>(), plain_x0, first, config);
        if (later_start)
            if (auto x = later_start())
                starts.insert(starts.begin(),
                              SearchStart{"conditional-sum-of-squares start", std::move(*x), Walk::InModel});
        for (std::size_t begin = 0; begin < starts.size() && !tally.confirmed(); begin += kWave) {
            if (interruption::stop_requested()) return fail(SarimaxError::data_error(interruption::kStopMessage));
            const auto wave = std::span(starts).subspan(begin, std::min(kWave, starts.size() - begin));
            for (auto& estimate : search_wave(space, objective, wave, config, maxiter))
                tally.offer(std::move(estimate));
        }
    }
    if (!tally.best()) {
        multistart::Budget budget(maxiter);
        return multistart::nelder_mead_fallback(objective, x0, budget);
    }
    walk_on_at_boundary(objective, *tally.best(), config, maxiter);
    return std::move(tally).result();
}

}  // namespace velkora::optimizer
