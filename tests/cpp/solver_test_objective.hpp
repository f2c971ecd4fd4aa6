/*
 * Gives the solver tests functions whose minimum is known exactly, so results can be checked
 * without a likelihood. Each evaluation method of FunctionObjective first raises its counter, then
 * asks the failure predicates, then calls the stored function or gradient. The stored function has
 * the sign of a cost to be minimised. A test builds an object with quadratic or rosenbrock, may
 * replace the predicates, runs a solver and reads the counts afterwards.
 */
#pragma once
// Plain test functions dressed as solver objectives, with switchable failures and counts of
// every evaluation (shared by clones, so runs on a copy are still counted).

#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "optimizer/objective.hpp"

namespace velkora::solver_fixtures {

struct EvaluationCounts {
    int loglike = 0;
    int value_and_gradient = 0;
    int analytic_gradient = 0;
    // Includes the calls that gradient() makes for its differences: n + 1 for n coordinates.
    int cost = 0;
    int gradient = 0;
};

using PointTest = std::function<bool(std::span<const double>)>;

class FunctionObjective : public optimizer::SolverObjective {
public:
    using Value = std::function<double(std::span<const double>)>;
    using Gradient = std::function<std::vector<double>(std::span<const double>)>;

    // `g` must be the gradient of `f` itself, not of its negative; nothing checks that they agree.
    FunctionObjective(Value f, Gradient g) : f_(std::move(f)), g_(std::move(g)) {}

    // Points where nothing can be evaluated, and points where only the gradient fails.
    PointTest fails_everywhere_at = [](std::span<const double>) { return false; };
    // Leaves cost() working, which is what lets gradient() fall back to differences at such a
    // point.
    PointTest gradient_fails_at = [](std::span<const double>) { return false; };
    std::shared_ptr<EvaluationCounts> counts = std::make_shared<EvaluationCounts>();

    // The copy takes the predicates as they are now; replacing them later on the original does not
    // reach it.
    std::unique_ptr<SolverObjective> clone() const override { return std::make_unique<FunctionObjective>(*this); }

    TextResult<double> eval_loglike(std::span<const double> x) const override {
        ++counts->loglike;
        if (fails_everywhere_at(x)) return fail_text("test: no value here");
        // Negated because `f_` plays the negative log-likelihood.
        return -f_(x);
    }
    TextResult<optimizer::ValueAndGradient> eval_negloglike_with_gradient(std::span<const double> x) const override {
        // One joint evaluation counts once here and leaves the cost and gradient counters alone.
        ++counts->value_and_gradient;
        if (fails_everywhere_at(x) || gradient_fails_at(x)) return fail_text("test: no gradient here");
        return optimizer::ValueAndGradient{f_(x), g_(x)};
    }
    TextResult<std::vector<double>> analytical_gradient_negloglike(std::span<const double> x) const override {
        ++counts->analytic_gradient;
        if (fails_everywhere_at(x) || gradient_fails_at(x)) return fail_text("test: no gradient here");
        return g_(x);
    }
    double cost(std::span<const double> x) const override {
        ++counts->cost;
        // A plain double cannot carry an error, so failure shows as the penalty value.
        return fails_everywhere_at(x) ? optimizer::kPenaltyValue : f_(x);
    }
    // Analytic where available, else forward differences on cost with non-finite entries 0.
    std::vector<double> gradient(std::span<const double> x) const override {
        ++counts->gradient;
        if (!fails_everywhere_at(x) && !gradient_fails_at(x)) return g_(x);
        std::vector<double> point(x.begin(), x.end());
        std::vector<double> g(x.size());
        const double f0 = cost(x);
        for (std::size_t i = 0; i < x.size(); ++i) {
            // The step grows with the coordinate, and the added 1 keeps it above zero at the
            // origin: 1e-7 at x = 0, 1e-6 at x = 9.
            const double h = (std::abs(x[i]) + 1.0) * 1e-7;
            point[i] = x[i] + h;
            g[i] = (cost(point) - f0) / h;
            if (!std::isfinite(g[i])) g[i] = 0.0;
            // Restores the coordinate so that the next difference moves one coordinate alone.
            point[i] = x[i];
        }
        return g;
    }

private:
    Value f_;
    Gradient g_;
};

// sum_i w_i (x_i - c_i)^2
inline FunctionObjective quadratic(std::vector<double> centre, std::vector<double> weights) {
    // Captures by copy, since the parameters are gone once the function returns. Both vectors must
    // be at least as long as x. Centre (1, -2) with weights (1, 10) gives 0.25 + 62.5 = 62.75 at
    // (0.5, 0.5).
    auto f = [=](std::span<const double> x) {
        double s = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) s += weights[i] * (x[i] - centre[i]) * (x[i] - centre[i]);
        return s;
    };
    auto g = [=](std::span<const double> x) {
        std::vector<double> out(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) out[i] = 2.0 * weights[i] * (x[i] - centre[i]);
        return out;
    };
    return {f, g};
}

// (1 - x0)^2 + 100 (x1 - x0^2)^2, minimum 0 at (1, 1).
inline FunctionObjective rosenbrock() {
    // At the usual start (-1.2, 1) this is 4.84 + 19.36 = 24.2, with gradient (-215.6, -88).
    auto f = [](std::span<const double> x) {
        return (1 - x[0]) * (1 - x[0]) + 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]);
    };
    auto g = [](std::span<const double> x) {
        return std::vector<double>{-2 * (1 - x[0]) - 400 * x[0] * (x[1] - x[0] * x[0]),
                                   200 * (x[1] - x[0] * x[0])};
    };
    return {f, g};
}

}  // namespace velkora::solver_fixtures
