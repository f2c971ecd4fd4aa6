/*
 * Minimises the negative log-likelihood with the trust-region loop, either over the full parameter
 * vector or over the vector without its regression block. The second path can use the first as a
 * warm-up, then strips the regression coefficients from the result, spends the remaining
 * iterations on the shorter vector and restores the coefficients with one last evaluation. Its
 * value and gradient functions share the latest evaluation, so the value at a point has to be
 * computed before the gradient there for that work to be reused.
 */
#include "optimizer/search/trust_region_fits.hpp"

#include <algorithm>
#include <optional>
#include <fmt/format.h>
#include <utility>

#include "optimizer/local/local_runners.hpp"
#include "optimizer/local/trust_region.hpp"
#include "optimizer/objectives/exog_block.hpp"
#include "optimizer/objectives/finite_difference.hpp"
#include "optimizer/objectives/profiled_objective.hpp"
#include "optimizer/search/regression_polish.hpp"

namespace velkora::optimizer {

namespace {

constexpr double kRelativeStep = 1e-5;

multistart::StrategyReturn nelder_mead_fallback(const SarimaxObjective& objective, std::span<const double> x0,
                                                std::size_t maxiter) {
    auto run = runners::run_nelder_mead(objective, x0, maxiter);
    if (!run) return fail(SarimaxError::optimization(std::move(run.error())));
    return multistart::StrategyResult{std::move(*run), "nelder-mead (fallback)"};
}

}  // namespace

multistart::StrategyReturn fit_trust_region_single(const SarimaxObjective& objective, std::span<const double> x0,
                                                   const SarimaxConfig& config, std::size_t maxiter) {
    const SarimaxObjective own(objective);
    const PointValue value = [&](std::span<const double> x) -> TextResult<double> {
        auto loglike = own.eval_loglike(x);
        if (!loglike) return fail_text(std::move(loglike.error()));
        return -*loglike;
    };
    const PointGradient gradient = [&](std::span<const double> x) {
        return runners::finite_diff_grad_negll(own, x, kRelativeStep);
    };

    const auto f0 = value(x0);
    // The fallback restarts from the untouched x0 with the full maxiter, as no iteration has been
    // spent yet.
    if (!f0) return nelder_mead_fallback(objective, x0, maxiter);
    auto g0 = gradient(x0);
    // A gradient whose length differs from x0 counts as a failed start, just like an error.
    if (!g0 || g0->size() != x0.size()) return nelder_mead_fallback(objective, x0, maxiter);

    SolverOutcome outcome = trust_region_minimize(
        value, gradient, TrustRegionStart{std::vector<double>(x0.begin(), x0.end()), *f0, std::move(*g0)}, maxiter);
    // The polish replaces the point and its value together so that they stay consistent; the
    // iteration count and convergence flag remain those of the loop.
    if (config.n_exog > 0) {
        PolishedPoint polished = polish_regression(objective, std::move(outcome.params), outcome.value);
        outcome.params = std::move(polished.x);
        outcome.value = polished.value;
    }
    return multistart::StrategyResult{std::move(outcome), "trust-region"};
}

multistart::StrategyReturn fit_profile_trust_region(const SarimaxObjective& objective, std::span<const double> x0,
                                                    const SarimaxConfig& config, std::size_t maxiter,
                                                    bool start_given) {
    if (config.n_exog == 0) return fit_trust_region_single(objective, x0, config, maxiter);
    // The count in the configuration and the columns held by the objective are separate inputs, so
    // a positive n_exog alone does not show that there is data to profile on.
    if (objective.exog().empty())
        return fail(SarimaxError::invalid_input("profile-trust-region requires exog columns when n_exog > 0"));
    const ProfiledSarimaxObjective profiled(objective.series(), objective.exog(), config);

    std::vector<double> start(x0.begin(), x0.end());
    std::size_t used = 0;
    if (maxiter >= 2 && !start_given) {
        // With maxiter = 100 the warm-up gets 75 iterations; with 2 it gets 6 / 4 = 1. A failed
        // warm-up is not an error: start stays at x0 and used at 0, so the loop below keeps the
        // whole budget.
        if (auto warm = fit_trust_region_single(objective, x0, config, std::max<std::size_t>(3 * maxiter / 4, 1))) {
            start = std::move(warm->outcome.params);
            used = warm->outcome.n_iter;
        }
    }
    std::vector<double> x = remove_exog_block(start, config);
    const std::size_t n = x.size();
    // The comparison comes before the subtraction because these are unsigned: used above maxiter
    // would wrap to a huge limit. With maxiter = 100 and used = 75 the loop gets 25, and it gets
    // at least 1 even when nothing is left.
    const std::size_t limit = std::max<std::size_t>(maxiter > used ? maxiter - used : 0, 1);

    // The loop asks for the gradient only at the point it has just evaluated; the gradient
    // reuses that evaluation instead of profiling the point again.
    std::optional<ProfiledEval> last;
    const PointValue value = [&](std::span<const double> p) -> TextResult<double> {
        auto eval = profiled.eval_profiled(p);
        if (!eval) return fail_text(std::move(eval.error()));
        // Stored only on success, so after a failed evaluation this still describes an earlier
        // point. The gradient therefore compares points before it reuses it.
        last = std::move(*eval);
        return last->negloglike;
    };
    const PointGradient gradient = [&](std::span<const double> p) -> TextResult<std::vector<double>> {
        const bool evaluated_here = last && std::ranges::equal(remove_exog_block(last->full_params, config), p);
        // When the analytic gradient fails, whether reused or computed afresh, finite differences
        // of the profiled objective take its place.
        if (auto analytic = evaluated_here ? profiled.gradient_at(*last) : profiled.analytical_gradient_negloglike(p))
            return analytic;
        return runners::finite_diff_grad_profile_negll(profiled, p, kRelativeStep);
    };

    const auto f0 = value(x);
    // Unlike the full-vector fit, a start that fails here is returned as an error, with no
    // Nelder-Mead run.
    if (!f0) return fail(SarimaxError::optimization(fmt::format("profile-trust-region: initial cost failed: {}", f0.error())));
    auto g0 = gradient(x);
    if (!g0)
        return fail(SarimaxError::optimization(fmt::format("profile-trust-region: initial gradient failed: {}", g0.error())));
    if (g0->size() != n)
        return fail(SarimaxError::optimization(
            fmt::format("profile-trust-region: gradient len {} != n {}", g0->size(), n)));

    SolverOutcome outcome = trust_region_minimize(value, gradient, TrustRegionStart{std::move(x), *f0, std::move(*g0)}, limit);
    // The loop's point has no regression coefficients. Evaluating once more at that point yields
    // the full vector that callers expect in params.
    auto final_eval = profiled.eval_profiled(outcome.params);
    if (!final_eval) return fail(SarimaxError::optimization(std::move(final_eval.error())));
    outcome.params = std::move(final_eval->full_params);
    // Adds the warm-up's iterations, so the count covers both stages.
    outcome.n_iter += used;
    return multistart::StrategyResult{std::move(outcome), "profile-trust-region"};
}

}  // namespace velkora::optimizer
