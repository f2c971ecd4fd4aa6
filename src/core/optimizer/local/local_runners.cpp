/*
 * Adapts an optimizer objective to the Nelder-Mead, BFGS and L-BFGS solvers. Each runner clones
 * the objective, wraps the clone in callbacks that live until the solver returns, and passes in a
 * start and settings. Except for the traced run, which returns the solver's own trace, results are
 * converted into a SolverOutcome or an error text. Stopping without convergence is not an error:
 * the best point is still returned, with its converged flag false.
 */
#include "optimizer/local/local_runners.hpp"

#include <cmath>
#include <fmt/format.h>

#include "optimizer/local/quasi_newton.hpp"

namespace velkora::runners {

namespace {

using optimizer::SolverObjective;
using optimizer::SolverOutcome;
using optimizer::SolverResult;

constexpr std::size_t kLbfgsHistory = 10;

// Shared by BFGS and L-BFGS, so a tolerance changed here affects both; only the iteration limit
// comes from the caller.
solvers::QuasiNewtonSettings quasi_newton_settings(std::size_t max_iterations) {
    solvers::QuasiNewtonSettings settings;
    settings.grad_tolerance = 1e-5;
    settings.cost_tolerance = 1e-9;
    settings.max_iterations = max_iterations;
    settings.line_search.ftol = 1e-4;
    settings.line_search.gtol = 0.9;
    return settings;
}

// Two failures are told apart: the solver reported an error, or it finished without a best point.
// The order matters, because run->best may be read only once run is known to hold a value.
SolverResult report_quasi_newton(TextResult<solvers::QuasiNewtonMinimum> run, std::string_view name) {
    if (!run) return fail_text(fmt::format("{} failed: {}", name, run.error()));
    if (!run->best) return fail_text(fmt::format("{}: no best parameter found", name));
    return SolverOutcome{std::move(*run->best), run->value, run->iterations, run->converged};
}

// Diagonal inverse Hessian scaled by the start gradient; 0.1 where it is unavailable.
std::vector<double> initial_inverse_hessian(const SolverObjective& objective, std::span<const double> x0) {
    const auto g0 = objective.analytical_gradient_negloglike(x0);
    std::vector<double> diagonal(x0.size());
    for (std::size_t i = 0; i < diagonal.size(); ++i) {
        // The fallback to 1.0 covers a missing gradient, one of the wrong length, or a single
        // non-finite entry, in which case the other entries keep their own scale.
        const double gi = g0 && g0->size() == x0.size() && std::isfinite((*g0)[i]) ? (*g0)[i] : 1.0;
        // A steep coordinate starts with a small scale: a gradient of 50 gives 0.002. The floor of
        // 0.001 avoids dividing by zero and caps the entry at 100.
        diagonal[i] = 0.1 / std::max(std::abs(gi), 0.001);
    }
    return diagonal;
}

}  // namespace

SolverResult run_nelder_mead(const SolverObjective& objective, std::span<const double> x0,
                             std::size_t max_iterations) {
    const auto own = objective.clone();
    solvers::NelderMeadSettings settings;
    settings.max_iterations = max_iterations;
    auto cost = [&](std::span<const double> x) { return own->cost(x); };
    return nelder_mead_outcome(solvers::nelder_mead(cost, solvers::initial_simplex(x0), settings));
}

// Uses the default settings and hands on the caller's atomic cap by reference, so the cap must
// outlive the run.
solvers::SimplexTrace run_nelder_mead_traced(const SolverObjective& objective, std::span<const double> x0,
                                             const std::atomic<std::size_t>& cap) {
    const auto own = objective.clone();
    auto cost = [&](std::span<const double> x) { return own->cost(x); };
    return solvers::nelder_mead_traced(cost, solvers::initial_simplex(x0), solvers::NelderMeadSettings{}, cap);
}

// Takes the run by value so that the best point can be moved out instead of copied.
SolverResult nelder_mead_outcome(solvers::SimplexMinimum run) {
    if (!run.best) return fail_text("Nelder-Mead: no best parameter found");
    return SolverOutcome{std::move(*run.best), run.value, run.iterations, run.converged};
}

SolverResult run_bfgs(const SolverObjective& objective, std::span<const double> x0, std::size_t max_iterations) {
    const auto own = objective.clone();
    auto cost = [&](std::span<const double> x) { return own->cost(x); };
    auto gradient = [&](std::span<const double> x) { return own->gradient(x); };
    // The starting diagonal is computed from the same clone before the search begins. It uses the
    // analytical gradient, whereas the search itself calls own->gradient.
    return report_quasi_newton(
        solvers::bfgs(cost, gradient, x0, initial_inverse_hessian(*own, x0), quasi_newton_settings(max_iterations)),
        "BFGS");
}

SolverResult run_lbfgs(const SolverObjective& objective, std::span<const double> x0, std::size_t max_iterations) {
    const auto own = objective.clone();
    auto cost = [&](std::span<const double> x) { return own->cost(x); };
    auto gradient = [&](std::span<const double> x) { return own->gradient(x); };
    // Unlike BFGS, this passes a history length and no starting diagonal, so no extra gradient is
    // evaluated here beforehand.
    return report_quasi_newton(
        solvers::lbfgs(cost, gradient, x0, kLbfgsHistory, quasi_newton_settings(max_iterations)), "L-BFGS");
}

}  // namespace velkora::runners
