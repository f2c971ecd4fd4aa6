/*
 * Estimates a gradient from function values alone, at two evaluations per coordinate. Both public
 * functions adapt their objective to one callable that returns a negative log-likelihood or a
 * message, and the shared loop does the rest.
 */
#include "optimizer/objectives/finite_difference.hpp"

#include <cmath>
#include <functional>

namespace velkora::runners {

namespace {

TextResult<std::vector<double>> central_difference(
    const std::function<TextResult<double>(std::span<const double>)>& negloglike, std::span<const double> x,
    double relative_step) {
    std::vector<double> point(x.begin(), x.end());
    std::vector<double> gradient(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The added 1 keeps the step non-zero at x = 0, while large coordinates get a
        // proportionally larger one: with relative_step 1e-6, x = 3 gives h = 4e-6.
        const double h = relative_step * (std::abs(x[i]) + 1.0);
        point[i] = x[i] + h;
        const auto plus = negloglike(point);
        if (!plus) return fail_text(plus.error());
        point[i] = x[i] - h;
        const auto minus = negloglike(point);
        if (!minus) return fail_text(minus.error());
        // Restored from x rather than by adding h back, so no rounding error leaks into the other
        // coordinates' differences.
        point[i] = x[i];
        gradient[i] = (*plus - *minus) / (2.0 * h);
    }
    return gradient;
}

}  // namespace

TextResult<std::vector<double>> finite_diff_grad_negll(const optimizer::SolverObjective& objective,
                                                       std::span<const double> x, double relative_step) {
    return central_difference(
        [&](std::span<const double> p) -> TextResult<double> {
            const auto ll = objective.eval_loglike(p);
            if (!ll) return fail_text(ll.error());
            // The objective reports a log-likelihood, so the sign flips here; the profiled one is
            // already negative.
            return -*ll;
        },
        x, relative_step);
}

TextResult<std::vector<double>> finite_diff_grad_profile_negll(const optimizer::ProfiledObjective& objective,
                                                               std::span<const double> x, double relative_step) {
    return central_difference([&](std::span<const double> p) { return objective.profiled_negloglike(p); }, x,
                              relative_step);
}

}  // namespace velkora::runners
