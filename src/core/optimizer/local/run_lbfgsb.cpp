/*
 * Runs L-BFGS-B on a private clone, with a callback that supplies value and gradient and enforces
 * both early endings. full_eval prefers the analytic gradient, falls back to forward differences
 * and finally to the penalty value, so that the solver gets finite numbers. The counters live in
 * run_lbfgsb and the callback captures them by reference; they decide between a real evaluation
 * and the zero gradient that ends the run.
 */
#include "optimizer/local/run_lbfgsb.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velkora::runners {

namespace {

using optimizer::kPenaltyValue;
using optimizer::SolverObjective;

bool all_finite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::optional<double> finite_loglike(const SolverObjective& objective, std::span<const double> x) {
    auto ll = objective.eval_loglike(x);
    if (ll && std::isfinite(*ll)) return *ll;
    return std::nullopt;
}

// Value and forward-difference gradient from plain log-likelihoods; false when the value
// itself is not available.
bool forward_difference_eval(const SolverObjective& objective, std::span<const double> x, double& f,
                             std::span<double> g) {
    const auto ll = finite_loglike(objective, x);
    if (!ll) return false;
    f = -*ll;
    std::vector<double> shifted(x.begin(), x.end());
    for (std::size_t i = 0; i < shifted.size(); ++i) {
        // The step grows with the coordinate and stays usable at zero: x = 0 gives 1e-7, x = 9
        // gives 1e-6.
        const double h = (std::abs(x[i]) + 1.0) * 1e-7;
        shifted[i] = x[i] + h;
        const auto ll_i = finite_loglike(objective, shifted);
        shifted[i] = x[i];
        // A shifted point that fails reuses f, which makes that one slope zero instead of losing
        // the whole gradient.
        const double f_i = ll_i ? -*ll_i : f;
        const double g_i = (f_i - f) / h;
        g[i] = std::isfinite(g_i) ? g_i : 0.0;
    }
    return true;
}

void full_eval(const SolverObjective& objective, std::span<const double> x, double& f, std::span<double> g) {
    if (auto vg = objective.eval_negloglike_with_gradient(x);
        vg && std::isfinite(vg->value) && vg->gradient.size() == g.size() && all_finite(vg->gradient)) {
        f = vg->value;
        std::copy(vg->gradient.begin(), vg->gradient.end(), g.begin());
        return;
    }
    if (forward_difference_eval(objective, x, f, g)) return;
    f = kPenaltyValue;
    std::fill(g.begin(), g.end(), 0.0);
}

}  // namespace

optimizer::SolverResult run_lbfgsb(const SolverObjective& objective, std::span<const double> x0,
                                   const lbfgsb_wrapper::BoundList& bounds, std::size_t budget,
                                   const optimizer::GiveUp& give_up, const lbfgsb_wrapper::LbfgsbSettings& settings) {
    using namespace lbfgsb_wrapper;
    const auto own = objective.clone();
    std::size_t evaluations = 0;
    std::size_t given_up_in_a_row = 0;
    bool stopped = false;

    auto callback = [&](std::span<const double> x, double& f, std::span<double> g) {
        if (evaluations < budget && given_up_in_a_row < optimizer::kGiveUpEvaluations) {
            ++evaluations;
            full_eval(*own, x, f, g);
            // Only consecutive give-ups count: one evaluation that is not given up resets the
            // tally to zero.
            given_up_in_a_row = give_up && give_up(x) ? given_up_in_a_row + 1 : 0;
            return;
        }
        // Budget spent or run given up: a zero gradient makes L-BFGS-B stop at once.
        stopped = true;
        std::fill(g.begin(), g.end(), 0.0);
        // The value is still computed at this point, outside the evaluation count, so that f
        // matches x where the likelihood is available.
        const auto ll = finite_loglike(*own, x);
        f = ll ? -*ll : kPenaltyValue;
    };

    auto problem = LbfgsbProblem<decltype(callback)>::build(x0, callback);
    if (auto set = problem.set_bounds(bounds); !set)
        return fail_text(fmt::format("L-BFGS-B failed: {}", set.error()));
    LbfgsbState<decltype(callback)> state(std::move(problem), settings);
    const auto code = state.minimize();
    if (!code) return fail_text(fmt::format("L-BFGS-B failed: {}", code.error()));

    // The forced zero gradient can look like convergence to the solver, so stopped overrides its
    // code.
    return optimizer::SolverOutcome{state.problem().x, state.problem().f, evaluations,
                                    task::is_convergence(*code) && !stopped};
}

}  // namespace velkora::runners
