/*
 * Runs the bounded minimisation as one loop over shared buffers. Each pass builds a target z from
 * the stored pairs, searches from x towards it, tests for convergence, and offers the step and
 * gradient change as a new pair. A failed factorisation, line search or pair update resets the
 * memory and the loop goes on from the last accepted point, except that a line search failing with
 * no pairs ends the run.
 */
#include "optimizer/local/lbfgsb/solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "optimizer/local/lbfgsb/cauchy_point.hpp"
#include "optimizer/local/lbfgsb/free_set.hpp"
#include "optimizer/local/lbfgsb/limited_memory.hpp"
#include "optimizer/local/lbfgsb/subspace.hpp"
#include "optimizer/local/lbfgsb/task_codes.hpp"

namespace velkora::lbfgsb {

int minimize(std::span<double> x, double& f, std::span<double> g, const Box& box, const Settings& settings,
             const Evaluate& evaluate) {
    if (const int code = check_input(x.size(), settings.m, settings.factr, settings.pgtol, box)) return code;
    const auto n = static_cast<Eigen::Index>(x.size());
    const auto m = static_cast<Eigen::Index>(settings.m);
    const double epsilon = std::numeric_limits<double>::epsilon();
    const double tolerance = settings.factr * epsilon;

    std::vector<int> status(x.size());
    const BoxShape shape = project_start(x, box, status);
    LimitedMemory memory(n, m);
    FreeSet free_set(x.size());
    SubspaceMatrix k_matrix(m);
    CauchyWork cauchy(n, m);
    Eigen::VectorXd z(n), r(n), d(n), saved(n), x_start(n), g_start(n);
    Eigen::Map<Eigen::VectorXd> x_now(x.data(), n);
    Eigen::Map<Eigen::VectorXd> g_now(g.data(), n);

    evaluate(x, f, g);
    double projected = projected_gradient_norm(x, g, box);
    if (projected <= settings.pgtol) return task::kConvergedPgtol;

    bool first_iteration = true;
    bool updated = false;
    for (;;) {
        bool rebuild = updated;
        // Without bounds, once pairs exist, the Cauchy search is skipped: z starts at x, and K is
        // rebuilt only if the last pass added a pair.
        if (!shape.constrained && memory.pairs() > 0) {
            z = x_now;
        } else {
            cauchy_point(x, g, box, status, memory, projected, epsilon, z, cauchy);
            rebuild = free_set.refresh(status, !first_iteration && shape.constrained, updated);
        }

        if (free_set.free != 0 && memory.pairs() != 0) {
            if (rebuild && !k_matrix.form(free_set, memory, updated)) {
                // x, f, g and projected have not changed in this pass, so the retry needs no new
                // evaluation.
                memory.reset();
                updated = false;
                continue;
            }
            // cauchy.c is out of date when the Cauchy search was skipped, but reduced_gradient
            // then returns before reading it.
            reduced_gradient(x, g, z, memory, free_set, shape.constrained, cauchy.c, cauchy.p, r);
            subspace_minimum(x, g, box, memory, free_set, k_matrix, z, r, saved, cauchy.p);
        }

        d = z - x_now;
        x_start = x_now;
        g_start = g_now;
        const double f_start = f;
        const LineSearchResult search = line_search(x, f, g, z, d, x_start, first_iteration, box, shape, evaluate);
        if (!search.accepted) {
            x_now = x_start;
            g_now = g_start;
            f = f_start;
            // With no pairs to drop, a retry would only repeat the same search.
            if (memory.pairs() == 0) return task::kAbnormal;
            // Start again from steepest descent.
            memory.reset();
            updated = false;
            continue;
        }
        first_iteration = false;

        projected = projected_gradient_norm(x, g, box);
        if (projected <= settings.pgtol) return task::kConvergedPgtol;
        // With factr = 1e7 the tolerance is about 2.2e-9, so at |f| = 1000 a reduction of about
        // 2.2e-6 or less ends the run.
        if (f_start - f <= tolerance * std::max({std::abs(f_start), std::abs(f), 1.0}))
            return task::kConvergedFactr;

        // The correction pair s = step * d, y = g - g_start, kept only with enough curvature.
        r = g_now - g_start;
        const double yy = r.dot(r);
        const double step = search.step;
        double ys;
        double descent;
        if (step == 1.0) {
            ys = search.slope_end - search.slope_start;
            descent = -search.slope_start;
        } else {
            // Both slopes are along the unscaled d, so y's is their difference times the step:
            // slopes -4 and -1 with step 0.5 give ys = 1.5 and descent = 2.
            ys = (search.slope_end - search.slope_start) * step;
            d *= step;
            descent = -search.slope_start * step;
        }
        if (ys <= epsilon * descent) {
            // The stored pairs stay as they were, so K needs no new row next time.
            updated = false;
            continue;
        }
        updated = true;
        const double ss = step == 1.0 ? search.squared_length : step * step * search.squared_length;
        if (!memory.add_pair(d, r, yy, ys, ss)) {
            memory.reset();
            updated = false;
        }
    }
}

}  // namespace velkora::lbfgsb
