/*
 * Searches along d for a step that lowers f enough, and returns the slopes and squared length that
 * the solver reuses for its correction pair. It settles the longest permitted step and the first
 * trial, then hands More-Thuente a callback that overwrites x, f and g at each trial. Those
 * buffers belong to the caller, so a search that fails after a trial leaves them changed.
 */
#include "optimizer/local/lbfgsb/line_search.hpp"

#include <algorithm>
#include <cmath>

#include "optimizer/local/more_thuente.hpp"

namespace velkora::lbfgsb {

namespace {

constexpr double kUnboundedStep = 1e10;

// Longest step along d from x that stays in the box.
double longest_feasible_step(std::span<const double> x, const Eigen::VectorXd& d, const Box& box) {
    double longest = kUnboundedStep;
    for (std::size_t i = 0; i < x.size(); ++i)
        longest = step_to_bound(box, i, x[i], d(static_cast<Eigen::Index>(i)), longest);
    return longest;
}

double directional_slope(std::span<const double> g, const Eigen::VectorXd& d) {
    return Eigen::Map<const Eigen::VectorXd>(g.data(), static_cast<Eigen::Index>(g.size())).dot(d);
}

}  // namespace

LineSearchResult line_search(std::span<double> x, double& f, std::span<double> g, const Eigen::VectorXd& z,
                             const Eigen::VectorXd& d, const Eigen::VectorXd& x_start, bool first_iteration,
                             const Box& box, const BoxShape& shape, const Evaluate& evaluate) {
    LineSearchResult result;
    result.squared_length = d.dot(d);
    const double length = std::sqrt(result.squared_length);

    result.slope_start = directional_slope(g, d);
    // Negated so that a NaN slope is refused too. A zero d also stops here, before 1 / length is
    // formed.
    if (!(result.slope_start < 0.0)) return result;

    double longest = kUnboundedStep;
    if (shape.constrained) longest = first_iteration ? 1.0 : longest_feasible_step(x, d, box);
    // Unless the problem is fully boxed, the first trial aims at unit length: |d| = 4 gives step
    // 0.25. |d| = 0.5 gives 2 when unconstrained, but 1 with bounds, where longest is 1.
    const double step = first_iteration && !shape.boxed ? std::min(1.0 / length, longest) : 1.0;
    if (step > longest) return result;

    // A view of x's own memory: assigning to point moves the x that evaluate reads, so trials must
    // start from the separate copy x_start.
    Eigen::Map<Eigen::VectorXd> point(x.data(), static_cast<Eigen::Index>(x.size()));
    auto phi = [&](double trial) {
        // The full step lands exactly on z.
        if (trial == 1.0)
            point = z;
        else
            point = trial * d + x_start;
        evaluate(x, f, g);
        return solvers::ValueSlope{f, directional_slope(g, d)};
    };
    solvers::LineSearchSettings settings;
    settings.ftol = 1e-3;
    settings.gtol = 0.9;
    settings.xtol = 0.1;
    settings.stpmin = 0.0;
    settings.stpmax = longest;
    settings.max_evaluations = 20;
    settings.bisect_overflowing_steps = false;
    const solvers::LineSearchResult search =
        solvers::more_thuente(phi, solvers::ValueSlope{f, result.slope_start}, step, settings);
    if (search.status != solvers::LineSearchStatus::Converged && search.status != solvers::LineSearchStatus::Stalled)
        return result;
    result.accepted = true;
    result.step = search.step;
    result.slope_end = directional_slope(g, d);
    return result;
}

}  // namespace velkora::lbfgsb
