// Nelder-Mead, BFGS and L-BFGS runners, the More-Thuente line search and the
// finite-difference gradients.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>

#include "optimizer/local/local_runners.hpp"
#include "optimizer/local/more_thuente.hpp"
#include "optimizer/local/nelder_mead.hpp"
#include "optimizer/local/quasi_newton.hpp"
#include "optimizer/objectives/finite_difference.hpp"
#include "solver_test_objective.hpp"

using namespace velkora;
using velkora::solver_fixtures::FunctionObjective;
using velkora::solver_fixtures::quadratic;
using velkora::solver_fixtures::rosenbrock;

namespace {

using Runner = optimizer::SolverResult (*)(const optimizer::SolverObjective&, std::span<const double>, std::size_t);

// The name does double duty: it is the prefix expected in the runner's error message and, without
// hyphens, the name of the test instance.
struct RunnerCase {
    std::string name;
    Runner run;
    std::size_t cap;
    double tolerance;   // on the distance to the minimiser
};

// Lets GoogleTest print a failing parameter by name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const RunnerCase& c) { return os << c.name; }

class LocalRunners : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(LocalRunners, ConvergeOnRosenbrockAndAQuadratic) {
    const RunnerCase& c = GetParam();
    const auto banana = rosenbrock();
    const std::vector<double> x0{-1.2, 1.0};
    const auto r = c.run(banana, x0, c.cap);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->converged);
    // Strictly below the cap, so the run ended by its own test and not by running out.
    EXPECT_LT(r->n_iter, c.cap);
    EXPECT_NEAR(r->params[0], 1.0, c.tolerance);
    // Near the minimum the valley follows x1 = x0^2, so an error e in x0 shows up as about 2e in
    // x1.
    EXPECT_NEAR(r->params[1], 1.0, 2 * c.tolerance);
    // Exact equality: the value reported is the cost at the returned point, not one kept from
    // another trial.
    EXPECT_EQ(r->value, banana.cost(r->params));

    // The coefficients differ by a factor of 100, so no single step length suits all three
    // coordinates.
    const auto bowl = quadratic({1.0, -2.0, 0.5}, {1.0, 10.0, 100.0});
    const std::vector<double> y0{0.0, 0.0, 0.0};
    const auto q = c.run(bowl, y0, c.cap);
    ASSERT_TRUE(q) << q.error();
    EXPECT_TRUE(q->converged);
    EXPECT_NEAR(q->params[0], 1.0, c.tolerance);
    EXPECT_NEAR(q->params[1], -2.0, c.tolerance);
    EXPECT_NEAR(q->params[2], 0.5, c.tolerance);
}

TEST_P(LocalRunners, StopAtTheIterationCapWithoutConvergence) {
    const auto banana = rosenbrock();
    const std::vector<double> x0{-1.2, 1.0};
    const auto r = GetParam().run(banana, x0, 3);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->converged);
    EXPECT_EQ(r->n_iter, 3u);
    // A capped run is still a success that hands back the best point so far, which must beat the
    // start.
    EXPECT_LT(r->value, banana.cost(x0));
}

TEST_P(LocalRunners, MoveAwayFromPointsThatCannotBeEvaluated) {
    // Minimum at (2, 0); nothing can be evaluated at x0 > 2.1, where cost is the penalty.
    auto bowl = quadratic({2.0, 0.0}, {1.0, 10.0});
    // The counter sits behind a shared pointer because the lambda is copied into the objective:
    // the copies count into one integer, and the test can read it afterwards.
    auto penalised = std::make_shared<int>(0);
    bowl.fails_everywhere_at = [penalised](std::span<const double> x) {
        *penalised += x[0] > 2.1;
        return x[0] > 2.1;
    };
    // The start is far to the left, so the steps grow long and overshoot the minimum, which lies
    // only 0.1 from the edge of the penalty.
    const std::vector<double> x0{-50.0, 1.0};
    const auto r = GetParam().run(bowl, x0, GetParam().cap);
    ASSERT_TRUE(r) << r.error();
    // Without a crossing the remaining checks would pass without testing the step back.
    EXPECT_GT(*penalised, 0) << "the path should cross into the penalty";
    EXPECT_TRUE(r->converged);
    EXPECT_NEAR(r->params[0], 2.0, GetParam().tolerance);
    EXPECT_NEAR(r->params[1], 0.0, GetParam().tolerance);
}

TEST_P(LocalRunners, ReportNoBestPointWhenEveryValueIsNaN) {
    // NaN compares false with every number, so no point ever becomes the best one. The gradient is
    // finite, which leaves the values as the only cause of the failure.
    const FunctionObjective nothing([](std::span<const double>) { return std::nan(""); },
                                    [](std::span<const double> x) { return std::vector<double>(x.size(), 1.0); });
    const std::vector<double> x0{0.5};
    const auto r = GetParam().run(nothing, x0, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), GetParam().name + ": no best parameter found");
}

INSTANTIATE_TEST_SUITE_P(Solvers, LocalRunners,
                         ::testing::Values(RunnerCase{"Nelder-Mead", runners::run_nelder_mead, 2000, 3e-3},
                                           RunnerCase{"BFGS", runners::run_bfgs, 500, 1e-4},
                                           RunnerCase{"L-BFGS", runners::run_lbfgs, 500, 1e-4}),
                         [](const auto& info) {
                             // GoogleTest does not accept hyphens in instance names, so "L-BFGS"
                             // becomes "LBFGS".
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

TEST(NelderMead, InitialSimplexPerturbsOneCoordinatePerVertex) {
    const std::vector<double> x0{0.0, 1e-9, 2.0, -4.0};
    const auto simplex = solvers::initial_simplex(x0);
    ASSERT_EQ(simplex.size(), 5u);
    EXPECT_EQ(simplex[0], x0);
    // Coordinates away from zero grow by 5 percent: 2 becomes 2.1 and -4 becomes -4.2. Zero gets
    // 0.00025 added instead, and so does 1e-9, which scaling would move by only 5e-11, leaving the
    // simplex almost flat in that direction.
    const std::vector<double> moved{0.00025, 1e-9 + 0.00025, 2.1, -4.2};
    for (std::size_t i = 0; i < x0.size(); ++i) {
        std::vector<double> expected = x0;
        expected[i] = moved[i];
        EXPECT_EQ(simplex[i + 1], expected) << "vertex " << i + 1;
    }
}

TEST(NelderMead, ZeroCapReturnsTheBestStartingVertex) {
    // Lowest value at the second vertex (x0 moved up in coordinate 0).
    const auto sloped = quadratic({10.0, 0.0}, {1.0, 1.0});
    // The costs are 64 at x0, 7.9^2 = 62.41 at (2.1, 0) and just above 64 at (2, 0.00025), so the
    // second vertex wins before any iteration.
    const std::vector<double> x0{2.0, 0.0};
    const auto r = runners::run_nelder_mead(sloped, x0, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->params, (std::vector<double>{2.1, 0.0}));
    EXPECT_EQ(r->n_iter, 0u);
    EXPECT_FALSE(r->converged);

    // Equal values everywhere: x0 itself, and the spread test already holds.
    const FunctionObjective flat([](std::span<const double>) { return 3.0; },
                                 [](std::span<const double> x) { return std::vector<double>(x.size(), 0.0); });
    const auto f = runners::run_nelder_mead(flat, x0, 0);
    ASSERT_TRUE(f);
    // Ties keep the first vertex, which is x0.
    EXPECT_EQ(f->params, x0);
    EXPECT_EQ(f->value, 3.0);
    // The spread is tested even when no iteration is allowed, so a cap of 0 can still report
    // convergence.
    EXPECT_TRUE(f->converged);
}

TEST(NelderMead, SpreadTestIsTheSampleStandardDeviation) {
    // Two vertices 0.00025 apart on a line of slope c: values differ by d = 0.00025 c and
    // their sample standard deviation (divided by n = 1) is d / sqrt(2).
    for (const auto& [slope, converged] : {std::pair{0.0064, false}, std::pair{0.0050, true}}) {
        // Slope 0.0064 gives d = 1.6e-6 and a deviation of 1.13e-6; slope 0.0050 gives 1.25e-6 and
        // 8.8e-7. The tolerance lies between the two deviations. Dividing by the number of
        // vertices instead would give 8e-7 for the first slope and wrongly pass it; using d itself
        // would give 1.25e-6 for the second and wrongly fail it.
        const FunctionObjective line([c = slope](std::span<const double> x) { return c * x[0]; },
                                     [c = slope](std::span<const double>) { return std::vector<double>{c}; });
        const std::vector<double> x0{0.0};
        const auto r = runners::run_nelder_mead(line, x0, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->converged, converged) << "slope " << slope;
    }
}

// A traced run whose cap comes down later gives, for every cap up to where it stopped,
// what a run with that cap gives, converged or not.
TEST(NelderMead, TraceGivesTheRunOfEveryCap) {
    const auto banana = rosenbrock();
    const std::vector<double> x0{-1.2, 1.0};
    std::atomic<std::size_t> cap(1000);
    const solvers::SimplexTrace trace = runners::run_nelder_mead_traced(banana, x0, cap);
    // The caps below are built around this iteration, so the traced run has to converge within
    // 1000.
    ASSERT_TRUE(trace.converged_at.has_value());
    const std::size_t converged_at = *trace.converged_at;
    // The caps cover no iteration at all, early stops, the last iteration before convergence,
    // convergence itself and a cap beyond it. At the last one both runs must return the converged
    // result, not one that depends on the unused iterations.
    for (const std::size_t c : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{60},
                                converged_at - 1, converged_at, converged_at + 5}) {
        const auto plain = runners::run_nelder_mead(banana, x0, c);
        const auto traced = runners::nelder_mead_outcome(trace.at_cap(c));
        ASSERT_TRUE(plain && traced) << c;
        // All comparisons are exact, since both paths have to go through the same simplices.
        EXPECT_EQ(traced->params, plain->params) << c;
        EXPECT_EQ(traced->value, plain->value) << c;
        EXPECT_EQ(traced->n_iter, plain->n_iter) << c;
        EXPECT_EQ(traced->converged, plain->converged) << c;
    }
    // A cap lowered before the run starts stops it there.
    cap.store(3);
    const solvers::SimplexTrace stopped = runners::run_nelder_mead_traced(banana, x0, cap);
    EXPECT_EQ(stopped.iterations, 3U);
    EXPECT_EQ(runners::nelder_mead_outcome(stopped.at_cap(3))->params, runners::run_nelder_mead(banana, x0, 3)->params);
}

TEST(NelderMead, UsesOnlyCost) {
    const auto bowl = quadratic({1.0, 1.0}, {1.0, 1.0});
    const std::vector<double> x0{0.0, 0.0};
    ASSERT_TRUE(runners::run_nelder_mead(bowl, x0, 100));
    EXPECT_GT(bowl.counts->cost, 0);
    // Counters only grow from zero, so a sum of zero means that none of the three was called.
    EXPECT_EQ(bowl.counts->gradient + bowl.counts->loglike + bowl.counts->value_and_gradient, 0);
}

TEST(Bfgs, RunsWhenTheStartGradientFails) {
    auto bowl = quadratic({1.0, -1.0}, {1.0, 4.0});
    const std::vector<double> x0{0.0, 0.0};
    // Matches the start alone, so the gradient is available again as soon as the solver has moved.
    // The failure there has to be bridged rather than end the run.
    bowl.gradient_fails_at = [&](std::span<const double> x) { return x[0] == x0[0] && x[1] == x0[1]; };
    const auto r = runners::run_bfgs(bowl, x0, 200);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->converged);
    EXPECT_NEAR(r->params[0], 1.0, 1e-5);
    EXPECT_NEAR(r->params[1], -1.0, 1e-5);
    EXPECT_EQ(bowl.counts->analytic_gradient, 1);
}

TEST(Bfgs, InitialInverseHessianFollowsTheStartGradient) {
    // First trial step: -0.1 / max(|g0_i|, 0.001) * g0_i per coordinate, so (-0.1, -1e-4).
    std::vector<std::vector<double>> points;
    // The start gradient is (50, 1e-6). The first coordinate moves by -0.1 / 50 * 50 = -0.1. The
    // second is below the floor of 0.001, so it moves by -0.1 / 0.001 * 1e-6 = -1e-4; without the
    // floor it would also move by -0.1, however flat the function is there.
    const FunctionObjective plane(
        [](std::span<const double> x) { return 50 * x[0] + x[0] * x[0] + 1e-6 * x[1] + x[1] * x[1]; },
        [&points](std::span<const double> x) {
            points.emplace_back(x.begin(), x.end());
            return std::vector<double>{50 + 2 * x[0], 1e-6 + 2 * x[1]};
        });
    const std::vector<double> x0{0.0, 0.0};
    // One iteration is enough, as only the first trial point is examined.
    ASSERT_TRUE(runners::run_bfgs(plane, x0, 1));
    // points[0]: the start gradient for the inverse Hessian; points[1]: the solver's at x0.
    ASSERT_GE(points.size(), 3u);
    // points[2] is that first trial, taken with the full step. Since x0 is the origin, the point
    // equals the step.
    EXPECT_DOUBLE_EQ(points[2][0], -0.1);
    EXPECT_DOUBLE_EQ(points[2][1], -1e-4);
}

TEST(QuasiNewton, RefusesInvalidSettings) {
    const auto bowl = quadratic({0.0}, {1.0});
    auto cost = [&](std::span<const double> x) { return bowl.cost(x); };
    auto gradient = [&](std::span<const double> x) { return bowl.gradient(x); };
    const std::vector<double> x0{1.0};
    solvers::QuasiNewtonSettings settings;
    settings.cost_tolerance = -1.0;
    const auto refused = solvers::lbfgs(cost, gradient, x0, 10, settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cost tolerance must be non-negative, got -1");
    // Back to the defaults, so that the next refusal comes from the gradient tolerance alone.
    settings = {};
    settings.grad_tolerance = std::nan("");
    EXPECT_FALSE(solvers::bfgs(cost, gradient, x0, std::vector<double>{1.0}, settings));
    EXPECT_FALSE(solvers::lbfgs(cost, gradient, x0, 0, solvers::QuasiNewtonSettings{}));
    // Two entries for a problem with one parameter: the length of the starting inverse Hessian has
    // to match x0.
    EXPECT_FALSE(solvers::bfgs(cost, gradient, x0, std::vector<double>{1.0, 1.0}, solvers::QuasiNewtonSettings{}));
}

TEST(QuasiNewton, EmptyProblemConvergesAtOnce) {
    const FunctionObjective constant([](std::span<const double>) { return 7.0; },
                                     [](std::span<const double>) { return std::vector<double>{}; });
    for (Runner run : {runners::run_bfgs, runners::run_lbfgs, runners::run_nelder_mead}) {
        // With no coordinates the gradient is empty and the simplex is the single vertex x0. The
        // spread formula would then divide by n = 0, and NaN passes no tolerance test, so
        // convergence here needs its own answer. The value is still evaluated and returned.
        const auto r = run(constant, {}, 50);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->converged);
        EXPECT_EQ(r->n_iter, 0u);
        EXPECT_EQ(r->value, 7.0);
    }
}

// One-dimensional test functions of More and Thuente (1994), with their tolerances.
struct LineCase {
    std::string name;
    std::function<solvers::ValueSlope(double)> phi;
    double ftol;
    double gtol;
};

class MoreThuente : public ::testing::TestWithParam<LineCase> {};

TEST_P(MoreThuente, FindsStrongWolfeStepsFromNearAndFar) {
    const LineCase& c = GetParam();
    solvers::LineSearchSettings settings;
    settings.ftol = c.ftol;
    settings.gtol = c.gtol;
    settings.max_evaluations = 30;
    const solvers::ValueSlope at0 = c.phi(0.0);
    // The starts span six orders of magnitude: from the short ones the search has to extend the
    // step, from the long ones it has to come back.
    for (double start : {1e-3, 1e-1, 1e1, 1e3}) {
        const auto r = solvers::more_thuente(c.phi, at0, start, settings);
        ASSERT_EQ(r.status, solvers::LineSearchStatus::Converged) << c.name << " from " << start;
        // Evaluated afresh, outside the search, so the conditions are checked on the function
        // itself and r.evaluations is not affected.
        const solvers::ValueSlope at = c.phi(r.step);
        // Sufficient decrease: the slope at 0 is negative, so the allowed value sinks as the step
        // grows. The next check bounds the slope that remains; together they are the strong Wolfe
        // conditions.
        EXPECT_LE(at.value, at0.value + c.ftol * r.step * at0.slope);
        EXPECT_LE(std::abs(at.slope), c.gtol * std::abs(at0.slope));
        EXPECT_LE(r.evaluations, 15u) << c.name << " from " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Functions, MoreThuente,
    ::testing::Values(
        LineCase{"rational",
                 [](double a) {
                     // The slope is -0.5 at 0 and vanishes at a = sqrt(2), the minimum.
                     return solvers::ValueSlope{-a / (a * a + 2.0), (a * a - 2.0) / ((a * a + 2.0) * (a * a + 2.0))};
                 },
                 1e-3, 1e-1},
        LineCase{"quintic",
                 [](double a) {
                     // With t = a + 0.004 the slope 5t^4 - 8t^3 vanishes at t = 1.6, so the
                     // minimum is at a = 1.596. At 0 the slope is only about -5.1e-7, which makes
                     // the curvature condition very tight.
                     return solvers::ValueSlope{std::pow(a + 0.004, 5) - 2.0 * std::pow(a + 0.004, 4),
                                                5 * std::pow(a + 0.004, 4) - 8 * std::pow(a + 0.004, 3)};
                 },
                 0.1, 0.1},
        LineCase{"penalty beyond 1",
                 [](double a) {
                     // The penalty is flat, so its zero slope meets the curvature condition by
                     // itself; only the decrease test turns such a step down. Starts of 10 and
                     // 1000 land here on the first trial and must come back to the parabola around
                     // 0.8.
                     if (a > 1.0) return solvers::ValueSlope{optimizer::kPenaltyValue, 0.0};
                     return solvers::ValueSlope{(a - 0.8) * (a - 0.8), 2 * (a - 0.8)};
                 },
                 1e-4, 0.9}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::erase(name, ' ');
        return name;
    });

TEST(MoreThuente, RefusesAnAscentDirection) {
    // The slope at 0 is +1, so no positive step is a descent. The input is refused before the
    // function is called, hence zero evaluations.
    const auto r = solvers::more_thuente([](double a) { return solvers::ValueSlope{a, 1.0}; }, {0.0, 1.0}, 1.0, {});
    EXPECT_EQ(r.status, solvers::LineSearchStatus::InvalidInput);
    EXPECT_EQ(r.evaluations, 0u);
}

// sum x_i^3, remembering every point it is evaluated at.
FunctionObjective cubes(std::shared_ptr<std::vector<std::vector<double>>> points =
                            std::make_shared<std::vector<std::vector<double>>>()) {
    // The points are held by shared pointer, so a caller that passes its own vector can read them
    // after the objective has been copied. The gradient is zero everywhere on purpose: a
    // difference routine that used it would miss the expected 3x^2.
    return {[points](std::span<const double> x) {
                points->emplace_back(x.begin(), x.end());
                double s = 0.0;
                for (double v : x) s += v * v * v;
                return s;
            },
            [](std::span<const double> x) { return std::vector<double>(x.size(), 0.0); }};
}

TEST(FiniteDifference, CentralStepsScaleWithTheCoordinate) {
    auto points = std::make_shared<std::vector<std::vector<double>>>();
    const auto objective = cubes(points);
    const std::vector<double> x{0.0, -3.0, 10.0};
    const auto g = runners::finite_diff_grad_negll(objective, x, 1e-5);
    ASSERT_TRUE(g) << g.error();
    // The step is 1e-5 * (1 + |x_i|): 1e-5 at 0, 4e-5 at -3 and 11e-5 at 10.
    const std::vector<double> h{1e-5, 4e-5, 11e-5};
    ASSERT_EQ(points->size(), 6u);
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::vector<double> plus = x, minus = x;
        plus[i] = x[i] + h[i];
        minus[i] = x[i] - h[i];
        // Each coordinate is evaluated first above and then below, with the others left at x, so
        // coordinate i owns entries 2i and 2i + 1.
        EXPECT_EQ((*points)[2 * i], plus) << "coordinate " << i;
        EXPECT_EQ((*points)[2 * i + 1], minus) << "coordinate " << i;
        // For a cube the central difference is 3x^2 + h^2. At 10 the excess is about 1.2e-8, well
        // within the tolerance, which scales with the derivative.
        EXPECT_NEAR((*g)[i], 3 * x[i] * x[i], 1e-6 * std::max(1.0, 3 * x[i] * x[i])) << i;
    }
}

TEST(FiniteDifference, StopsAtTheFirstFailingEvaluation) {
    auto objective = cubes();
    objective.fails_everywhere_at = [](std::span<const double> x) { return x[1] < -3.0; };
    const std::vector<double> x{0.0, -3.0};
    const auto g = runners::finite_diff_grad_negll(objective, x, 1e-5);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), "test: no value here");
    // Both points of coordinate 0 and the upper point of coordinate 1 succeed; the lower one falls
    // below -3 and fails. The failing call is the fourth and is counted too.
    EXPECT_EQ(objective.counts->loglike, 4);

    // No coordinates is a success with an empty gradient, not an error.
    const auto empty = runners::finite_diff_grad_negll(objective, {}, 1e-5);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

class ProfiledCubes : public optimizer::ProfiledObjective {
public:
    TextResult<double> profiled_negloglike(std::span<const double> x) const override {
        // 5 itself is still allowed, so the failure test below can start from a valid point.
        if (x[0] > 5.0) return fail_text("profiled: out of range");
        return x[0] * x[0] * x[0] - 2.0 * x[1];
    }
};

TEST(FiniteDifference, ProfiledObjective) {
    const ProfiledCubes objective;
    const std::vector<double> x{2.0, 1.0};
    const auto g = runners::finite_diff_grad_profile_negll(objective, x, 1e-5);
    ASSERT_TRUE(g) << g.error();
    // The step is 1e-5 * (1 + 2) = 3e-5, and its square is the 9e-10 added to 3 * 2^2 = 12. The
    // second coordinate is linear, so only rounding separates it from -2.
    EXPECT_NEAR((*g)[0], 12.0 + 9e-10, 1e-7);
    EXPECT_NEAR((*g)[1], -2.0, 1e-9);

    // The step at 5 is 6e-5, so the upper point leaves the allowed range although x does not. The
    // objective's message must come back unchanged.
    const std::vector<double> edge{5.0, 1.0};
    const auto failed = runners::finite_diff_grad_profile_negll(objective, edge, 1e-5);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "profiled: out of range");
}

}  // namespace
