// The L-BFGS-B solver, its task codes, the budgeted runner and the parameter bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <utility>

#include <Eigen/Dense>

#include "optimizer/local/lbfgsb_wrapper.hpp"
#include "optimizer/local/preconditioned_lbfgsb.hpp"
#include "optimizer/local/run_lbfgsb.hpp"
#include "optimizer/search/parameter_bounds.hpp"
#include "solver_test_objective.hpp"

using namespace velkora;
using namespace velkora::lbfgsb_wrapper;
using velkora::solver_fixtures::quadratic;
using velkora::solver_fixtures::rosenbrock;

namespace {

// Tests a bound-constrained minimiser layer by layer. The task codes come first, then a problem
// and its state driven by small lambdas that receive x and write f and g in place. After that come
// the budgeted runner and its preconditioned variant, on objectives that mostly count their own
// calls. Bounds computed from a model configuration are checked last, passed through the same
// set_bounds as the hand-written ones. Many comparisons are exact on purpose: the runs are
// deterministic, so a changed evaluation sequence shows up as a failure.
TEST(TaskCodes, ClassifiesEnds) {
    for (int code : {task::kConvergedPgtol, task::kConvergedFactr}) {
        EXPECT_TRUE(task::is_convergence(code));
        EXPECT_FALSE(task::is_error(code));
    }
    for (int code : {task::kAbnormal, task::kErrorN, task::kErrorM, task::kErrorFactr, task::kErrorNbd,
                     task::kErrorInfeasible, task::kErrorPgtol}) {
        EXPECT_TRUE(task::is_error(code));
        EXPECT_FALSE(task::is_convergence(code));
    }
}

// The centre is captured by value, so the callback outlives the argument it was built from. Since
// this is a plain function, its lambda has one closure type whatever the centre, which is why
// decltype(quadratic_callback({})) can name the problem type for callbacks with other centres.
auto quadratic_callback(std::vector<double> centre) {
    return [centre](std::span<const double> x, double& f, std::span<double> g) {
        f = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            f += (x[i] - centre[i]) * (x[i] - centre[i]);
            g[i] = 2.0 * (x[i] - centre[i]);
        }
    };
}

TEST(LbfgsbProblem, BoundTypesPerCoordinate) {
    // Five coordinates against the four bounds below, so the last one tests what a list that is
    // too short leaves behind.
    const std::vector<double> x0(5, 0.0);
    auto problem = LbfgsbProblem<decltype(quadratic_callback({}))>::build(x0, quadratic_callback({}));
    const BoundList bounds{{-1.0, 2.0}, {-3.0, std::nullopt}, {std::nullopt, 4.0}, {}};
    ASSERT_TRUE(problem.set_bounds(bounds));
    // The kinds are 2 for both ends, 1 for a lower end alone, 3 for an upper end alone and 0 for a
    // free coordinate. The fifth coordinate has no entry in the list and stays at 0.
    EXPECT_EQ(problem.nbd, (std::vector<int>{2, 1, 3, 0, 0}));
    EXPECT_EQ(problem.l[0], -1.0);
    EXPECT_EQ(problem.u[0], 2.0);
    EXPECT_EQ(problem.l[1], -3.0);
    EXPECT_EQ(problem.u[2], 4.0);

    // A list shorter than the parameters is accepted above, but a longer one is refused, even
    // though its six default bounds restrict nothing.
    const BoundList too_many(6);
    const auto refused = problem.set_bounds(too_many);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "6 bounds given for 5 parameters");
}

TEST(LbfgsbState, StopsOnActiveBoundsWithConvergenceCode) {
    const std::vector<double> x0{0.0, 0.0, 0.0};
    auto problem = LbfgsbProblem<decltype(quadratic_callback({}))>::build(x0, quadratic_callback({3.0, -2.0, 0.5}));
    // The unbounded minimum (3, -2, 0.5) lies outside the box in the first two coordinates, so the
    // run has to end with the gradient still non-zero there. Convergence must therefore be judged
    // on the projected gradient.
    ASSERT_TRUE(problem.set_bounds(BoundList{{-1.0, 1.0}, {-1.0, std::nullopt}, {}}));
    LbfgsbState state(std::move(problem), LbfgsbSettings{});
    const auto code = state.minimize();
    ASSERT_TRUE(code) << code.error();
    EXPECT_TRUE(task::is_convergence(*code));
    // Exact equality: a coordinate held by its bound is expected to sit on the bound itself, not
    // merely close to it.
    EXPECT_EQ(state.problem().x[0], 1.0);
    EXPECT_EQ(state.problem().x[1], -1.0);
    EXPECT_NEAR(state.problem().x[2], 0.5, 1e-6);
    // What remains is the distance the bounds enforce: (1 - 3)^2 = 4 from the first coordinate,
    // (-1 + 2)^2 = 1 from the second and nearly nothing from the free third.
    EXPECT_NEAR(state.problem().f, 4.0 + 1.0, 1e-10);
}

// One invalid input and the task code it must end with. The kind and the two bound values are
// written to each of the n coordinates; the settings are given in the order m, factr, pgtol.
struct BadInputCase {
    std::string name;
    std::size_t n;
    LbfgsbSettings settings;
    int nbd;
    double lower;
    double upper;
    int code;
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, EndsWithItsErrorCodeBeforeAnyEvaluation) {
    const BadInputCase& c = GetParam();
    int evaluations = 0;
    // The gradient is left unwritten because the test requires that the input is rejected before
    // the callback runs.
    auto callback = [&](std::span<const double>, double& f, std::span<double>) {
        ++evaluations;
        f = 0.0;
    };
    auto problem = LbfgsbProblem<decltype(callback)>::build(std::vector<double>(c.n, 0.5), callback);
    // The bound arrays are filled directly rather than through set_bounds. Two optional ends can
    // express just four kinds, so a kind of 4 could not be produced that way.
    for (std::size_t i = 0; i < c.n; ++i) {
        problem.nbd[i] = c.nbd;
        problem.l[i] = c.lower;
        problem.u[i] = c.upper;
    }
    LbfgsbState state(std::move(problem), c.settings);
    const auto code = state.minimize();
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), fmt::format("L-BFGS-B terminated with error (task code {})", c.code));
    // The code must stay readable on the state after the failure, as minimize hands it back only
    // inside the message.
    EXPECT_EQ(state.task(), c.code);
    EXPECT_EQ(evaluations, 0);
}

// Each row spoils one input and keeps the others valid, so the code can be traced to a single
// check. The NaN row matters because a plain test for factr < 0 is false for NaN and would let it
// through. The lambda turns the row's name into the test name, so names must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Settings, BadInput,
    ::testing::Values(BadInputCase{"NoCoordinates", 0, {}, 0, 0.0, 0.0, task::kErrorN},
                      BadInputCase{"NoHistory", 2, {0, 1e7, 1e-5}, 0, 0.0, 0.0, task::kErrorM},
                      BadInputCase{"NegativeFactr", 2, {10, -1.0, 1e-5}, 0, 0.0, 0.0, task::kErrorFactr},
                      BadInputCase{"NanFactr", 2, {10, std::nan(""), 1e-5}, 0, 0.0, 0.0, task::kErrorFactr},
                      BadInputCase{"NegativePgtol", 2, {10, 1e7, -1e-5}, 0, 0.0, 0.0, task::kErrorPgtol},
                      BadInputCase{"BoundKindOutOfRange", 2, {}, 4, 0.0, 1.0, task::kErrorNbd},
                      BadInputCase{"LowerAboveUpper", 2, {}, 2, 1.0, -1.0, task::kErrorInfeasible}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

TEST(LbfgsbState, ProjectsTheStartIntoTheBoxBeforeTheFirstEvaluation) {
    std::vector<std::vector<double>> evaluated;
    auto callback = [&](std::span<const double> x, double& f, std::span<double> g) {
        evaluated.emplace_back(x.begin(), x.end());
        // The minimum at the origin lies outside the box in each coordinate, so the solver is
        // pulled against the bounds throughout the run.
        quadratic_callback({0.0, 0.0, 0.0})(x, f, g);
    };
    const std::vector<double> x0{5.0, -1.0, 0.25};
    auto problem = LbfgsbProblem<decltype(callback)>::build(x0, callback);
    ASSERT_TRUE(problem.set_bounds(BoundList{{1.0, 2.0}, {std::nullopt, -3.0}, {0.5, std::nullopt}}));
    LbfgsbState state(std::move(problem), LbfgsbSettings{});
    ASSERT_TRUE(state.minimize());
    ASSERT_FALSE(evaluated.empty());
    // The start (5, -1, 0.25) is clipped per coordinate: 5 to the upper end 2, -1 to the upper end
    // -3 and 0.25 to the lower end 0.5.
    EXPECT_EQ(evaluated.front(), (std::vector<double>{2.0, -3.0, 0.5}));
    EXPECT_EQ(state.problem().x, (std::vector<double>{1.0, -3.0, 0.5}));
    // Trial points of the line search count as well as the result: an objective that is undefined
    // outside its box must not be asked there.
    for (const auto& x : evaluated) {
        EXPECT_GE(x[0], 1.0);
        EXPECT_LE(x[0], 2.0);
        EXPECT_LE(x[1], -3.0);
        EXPECT_GE(x[2], 0.5);
    }
}

TEST(LbfgsbState, EachStoppingTestEndsWithItsOwnCode) {
    // A smooth bowl: the projected gradient reaches pgtol first; with pgtol 0 only the
    // relative reduction of f can stop the run.
    auto bowl = [](std::span<const double> x, double& f, std::span<double> g) {
        // The minimum is 1 at x = (1, 1, ...). The weights 1, 2, 3, 4 give the coordinates
        // different curvatures and the quartic term makes the bowl non-quadratic, so the run needs
        // several iterations before a stopping test applies.
        f = 1.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double w = static_cast<double>(i + 1);
            f += w * (x[i] - 1.0) * (x[i] - 1.0) + 0.1 * std::pow(x[i] - 1.0, 4);
            g[i] = 2.0 * w * (x[i] - 1.0) + 0.4 * std::pow(x[i] - 1.0, 3);
        }
    };
    const std::vector<double> x0{-2.0, 3.0, 0.0, 4.0};
    struct Case {
        LbfgsbSettings settings;
        int code;
    };
    // The last two rows set pgtol to 0, which leaves factr in charge. The third also shortens the
    // history to 3 and loosens factr to 1e12.
    for (const Case& c : {Case{{10, 1e7, 1e-5}, task::kConvergedPgtol}, Case{{10, 1e7, 0.0}, task::kConvergedFactr},
                          Case{{3, 1e12, 0.0}, task::kConvergedFactr}}) {
        LbfgsbState state(LbfgsbProblem<decltype(bowl)>::build(x0, bowl), c.settings);
        const auto code = state.minimize();
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(*code, c.code) << "m " << c.settings.m << " factr " << c.settings.factr;
        // The reduction test compares with factr times the machine epsilon: 1e7 stands for about
        // 2e-9, but 1e12 for about 2e-4. The looser run stops further from the minimum and gets a
        // wider tolerance.
        const double tolerance = c.settings.factr > 1e10 ? 1e-2 : 1e-5;
        for (double xi : state.problem().x) EXPECT_NEAR(xi, 1.0, tolerance);
    }
}

TEST(LbfgsbState, ALineSearchThatFindsNothingEndsAbnormallyAtTheStart) {
    // The gradient promises descent, but every point other than the start is higher: the
    // line search gives up after its 20 trials and the start comes back.
    const std::vector<double> x0{1.0, -2.0};
    int evaluations = 0;
    auto spike = [&](std::span<const double> x, double& f, std::span<double> g) {
        ++evaluations;
        // The comparison with the start is exact, so the smallest step already costs 1 instead of
        // 0 while the constant gradient keeps promising a decrease.
        f = x[0] == x0[0] && x[1] == x0[1] ? 0.0 : 1.0;
        g[0] = 1.0;
        g[1] = 1.0;
    };
    LbfgsbState state(LbfgsbProblem<decltype(spike)>::build(x0, spike), LbfgsbSettings{});
    const auto code = state.minimize();
    ASSERT_FALSE(code);
    // The number is spelled out instead of built from the constant, so renumbering the task codes
    // fails here.
    EXPECT_EQ(code.error(), "L-BFGS-B terminated with error (task code 3)");
    // Point, value and gradient must all be those from before the line search. Keeping the last
    // trial's value would leave f at 1 beside an x that costs 0.
    EXPECT_EQ(state.problem().x, x0);
    EXPECT_EQ(state.problem().f, 0.0);
    EXPECT_EQ(state.problem().g, (std::vector<double>{1.0, 1.0}));
    // One evaluation at the start plus the 20 trials. A second line search from the same point
    // would raise the count.
    EXPECT_EQ(evaluations, 21);
}

TEST(RunLbfgsb, ConvergesOnRosenbrockCountingEveryEvaluation) {
    const auto objective = rosenbrock();
    const std::vector<double> x0{-1.2, 1.0};
    // Two default bounds leave both coordinates free; the list still has an entry for each
    // parameter.
    const auto outcome = runners::run_lbfgsb(objective, x0, BoundList(2), 500);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->converged);
    EXPECT_NEAR(outcome->params[0], 1.0, 1e-3);
    // Twice the tolerance of the first coordinate, because the valley follows x1 = x0^2 and an
    // error of 1e-3 in x0 near 1 becomes about 2e-3 in x1.
    EXPECT_NEAR(outcome->params[1], 1.0, 2e-3);
    EXPECT_LT(outcome->value, 1e-6);
    // Despite its name, n_iter counts evaluations of value and gradient, line-search trials
    // included, rather than solver iterations.
    EXPECT_EQ(outcome->n_iter, static_cast<std::size_t>(objective.counts->value_and_gradient));
    EXPECT_GT(outcome->n_iter, 10u);
    EXPECT_LT(outcome->n_iter, 500u);
}

TEST(RunLbfgsb, SpentBudgetEndsTheRunWithoutConvergence) {
    // The counters sit behind a pointer, so they can be reset for each budget although the
    // objective is const.
    const auto objective = rosenbrock();
    const std::vector<double> x0{-1.2, 1.0};
    for (std::size_t budget : {1u, 5u}) {
        *objective.counts = {};
        const auto outcome = runners::run_lbfgsb(objective, x0, BoundList(2), budget);
        // Running out of budget is an outcome, not an error: the caller still gets a point, with
        // converged set to false.
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_FALSE(outcome->converged) << "budget " << budget;
        EXPECT_EQ(outcome->n_iter, budget);
        EXPECT_EQ(objective.counts->value_and_gradient, static_cast<int>(budget));
        EXPECT_GT(objective.counts->loglike, 0) << "requests past the budget still get a value";
    }
}

TEST(RunLbfgsb, GivingUpEndsTheRunOnceTheRuleHoldsAtThreeEvaluationsInARow) {
    const auto objective = rosenbrock();
    const std::vector<double> x0{-1.2, 1.0};
    // The unrestricted run is the yardstick for both halves: giving up must take fewer
    // evaluations, and a rule that has no effect must reproduce it exactly.
    const auto full = runners::run_lbfgsb(objective, x0, BoundList(2), 500);
    ASSERT_TRUE(full && full->converged);

    std::vector<std::vector<double>> asked;
    // The rule also records the points it is shown, so the streak can be replayed afterwards from
    // the outside.
    const optimizer::GiveUp past_half = [&](std::span<const double> x) {
        asked.emplace_back(x.begin(), x.end());
        return x[0] > 0.5;
    };
    const auto given_up = runners::run_lbfgsb(objective, x0, BoundList(2), 500, past_half);
    ASSERT_TRUE(given_up) << given_up.error();
    EXPECT_FALSE(given_up->converged);
    ASSERT_EQ(asked.size(), given_up->n_iter) << "the rule is asked at every counted evaluation";
    ASSERT_GE(asked.size(), optimizer::kGiveUpEvaluations);
    EXPECT_LT(given_up->n_iter, full->n_iter);
    std::size_t in_a_row = 0;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        in_a_row = asked[i][0] > 0.5 ? in_a_row + 1 : 0;
        // Comparing the two conditions checks both directions: the streak reaches the limit at the
        // last evaluation and at no earlier one. First coordinates 0.6, 0.4, 0.6, 0.7, 0.8 give
        // the counts 1, 0, 1, 2, 3, so such a run must end at the fifth.
        EXPECT_EQ(in_a_row == optimizer::kGiveUpEvaluations, i + 1 == asked.size()) << "evaluation " << i;
    }

    // A rule that never holds three times running leaves the run as it was.
    std::size_t calls = 0;
    // True at even calls alone, so a streak is broken after one evaluation. This would fail if the
    // runner added up the hits instead of requiring them in a row.
    const optimizer::GiveUp every_other = [&](std::span<const double>) { return ++calls % 2 == 0; };
    const auto kept = runners::run_lbfgsb(objective, x0, BoundList(2), 500, every_other);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->converged);
    EXPECT_EQ(kept->n_iter, full->n_iter);
    EXPECT_EQ(kept->params, full->params);
}

TEST(RunLbfgsb, FallsBackToForwardDifferencesWhenTheGradientFails) {
    auto objective = quadratic({1.0, -2.0}, {1.0, 3.0});
    // The analytic gradient fails at each point while the value stays available, which forces the
    // whole run onto differences.
    objective.gradient_fails_at = [](std::span<const double>) { return true; };
    const std::vector<double> x0{0.0, 0.0};
    const auto outcome = runners::run_lbfgsb(objective, x0, BoundList(2), 500);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->converged);
    EXPECT_NEAR(outcome->params[0], 1.0, 1e-4);
    EXPECT_NEAR(outcome->params[1], -2.0, 1e-4);
    EXPECT_EQ(objective.counts->analytic_gradient, 0);
    // A forward difference in two coordinates needs two shifted values per evaluation. With n_iter
    // = 6 the check asks for more than 11 value calls, that is at least 12.
    EXPECT_GT(objective.counts->loglike, static_cast<int>(2 * outcome->n_iter) - 1);
}

TEST(RunLbfgsb, StepsBackFromPointsThatCannotBeEvaluated) {
    // Minimum at x = 3, but nothing can be evaluated beyond 2: the penalty there must not
    // end the run in an error nor be reported as the result.
    auto objective = quadratic({3.0}, {1.0});
    objective.fails_everywhere_at = [](std::span<const double> x) { return x[0] > 2.0; };
    const std::vector<double> x0{0.0};
    const auto outcome = runners::run_lbfgsb(objective, x0, BoundList(1), 200);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_LE(outcome->params[0], 2.0);
    // The start costs (0 - 3)^2 = 9, so a result below 9 shows that the run made progress before
    // it met the region it cannot evaluate.
    EXPECT_LT(outcome->value, 9.0);
    // Exact equality with the formula proves that the reported value belongs to the reported point
    // and is not a penalty left over from a trial.
    EXPECT_EQ(outcome->value, (outcome->params[0] - 3.0) * (outcome->params[0] - 3.0));
}

TEST(RunLbfgsb, RespectsBoundsAndReportsMisfittingLists) {
    const auto objective = quadratic({3.0, 3.0}, {1.0, 1.0});
    const std::vector<double> x0{0.0, 0.0};
    const auto outcome = runners::run_lbfgsb(objective, x0, BoundList{{-0.999, 0.999}, {}}, 500);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->params[0], 0.999);
    EXPECT_NEAR(outcome->params[1], 3.0, 1e-6);

    const auto refused = runners::run_lbfgsb(objective, x0, BoundList(3), 500);
    ASSERT_FALSE(refused);
    // The runner puts its own prefix before the text that set_bounds returns, so the cause
    // survives into the message.
    EXPECT_EQ(refused.error(), "L-BFGS-B failed: 3 bounds given for 2 parameters");
}

TEST(RunLbfgsb, ConcurrentRunsMatchSerialRuns) {
    const auto objective = rosenbrock();
    const std::vector<std::vector<double>> starts{{-1.2, 1.0}, {2.0, -1.0}, {0.5, 0.5}, {-2.0, -2.0}};
    std::vector<optimizer::SolverOutcome> serial;
    for (const auto& x0 : starts) serial.push_back(*runners::run_lbfgsb(objective, x0, BoundList(2), 500));

    // Sized before the threads start, so each thread assigns its own element and the vector does
    // not grow while others write to it.
    std::vector<optimizer::SolverOutcome> parallel(starts.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < starts.size(); ++i)
        threads.emplace_back([&, i] {
            // Each run evaluates its own clone. The index is captured by value because the loop
            // variable changes while the threads are running.
            auto own = objective.clone();
            parallel[i] = *runners::run_lbfgsb(*own, starts[i], BoundList(2), 500);
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // Exact equality with the serial runs would break if the solver kept working state that is
        // shared between threads.
        EXPECT_EQ(parallel[i].params, serial[i].params);
        EXPECT_EQ(parallel[i].n_iter, serial[i].n_iter);
    }
}

// A model configuration with the bound kind expected for each parameter, in the order of the
// parameter vector.
struct BoundsCase {
    SarimaxConfig config;
    std::vector<int> nbd;
};

class ComputeBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(ComputeBounds, OneBoundPerParameter) {
    const SarimaxConfig& config = GetParam().config;
    const BoundList bounds = runners::compute_bounds(config);
    ASSERT_EQ(bounds.size(), config.param_count());
    // The zeros supply just the length; the problem is built so that set_bounds translates the
    // optional ends into kinds that can be compared as a list.
    const std::vector<double> x0(bounds.size(), 0.0);
    auto problem = LbfgsbProblem<decltype(quadratic_callback({}))>::build(x0, quadratic_callback({}));
    ASSERT_TRUE(problem.set_bounds(bounds));
    EXPECT_EQ(problem.nbd, GetParam().nbd);
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        if (problem.nbd[i] == 2) {
            EXPECT_EQ(problem.l[i], -0.999);
            EXPECT_EQ(problem.u[i], 0.999);
        }
        if (problem.nbd[i] == 1) {
            // The one-sided bound belongs to the log variance, so -50 keeps the variance above
            // exp(-50), about 2e-22.
            EXPECT_EQ(problem.l[i], -50.0);
        }
    }
}

// 0.5 (x - c)' A (x - c) with A of condition 1e4 whose first two coordinates are correlated.
struct CorrelatedQuadratic {
    Eigen::MatrixXd a;
    Eigen::VectorXd centre;

    CorrelatedQuadratic() : a(3, 3), centre(3) {
        // The off-diagonal entry is 990 and sqrt(1e4 * 1e2) is 1000, which gives the first two
        // coordinates a correlation of 0.99. The third has curvature 1 and no coupling, so it can
        // be scaled without touching the others.
        a << 1e4, 0.99e4 * 0.1, 0.0, 0.99e4 * 0.1, 1e2, 0.0, 0.0, 0.0, 1.0;
        centre << 0.5, -2.0, 3.0;
    }
    [[nodiscard]] solver_fixtures::FunctionObjective objective() const {
        // The lambdas capture copies of the matrix and centre, so the returned objective does not
        // depend on the lifetime of this struct.
        const Eigen::MatrixXd h = a;
        const Eigen::VectorXd c = centre;
        auto f = [h, c](std::span<const double> x) {
            const Eigen::VectorXd d = Eigen::Map<const Eigen::VectorXd>(x.data(), 3) - c;
            return 0.5 * d.dot(h * d);
        };
        auto g = [h, c](std::span<const double> x) {
            const Eigen::VectorXd out = h * (Eigen::Map<const Eigen::VectorXd>(x.data(), 3) - c);
            return std::vector<double>(out.data(), out.data() + 3);
        };
        return {f, g};
    }
};

TEST(PreconditionedLbfgsb, WithTheExactCurvatureAQuadraticTakesANewtonStep) {
    const CorrelatedQuadratic q;
    const auto objective = q.objective();
    const std::vector<double> x0{0.0, 0.0, 0.0};
    const auto plain = runners::run_lbfgsb(objective, x0, BoundList(3), 500);
    // In coordinates that turn this curvature into the identity the quadratic is round, so the
    // steepest descent direction points straight at the minimum.
    const auto guided = runners::run_lbfgsb_preconditioned(objective, x0, q.a, BoundList(3), 500);
    ASSERT_TRUE(plain && guided);
    EXPECT_TRUE(guided->converged);
    for (Eigen::Index i = 0; i < 3; ++i)
        EXPECT_NEAR(guided->params[static_cast<std::size_t>(i)], q.centre(i), 1e-8) << "the point is in x, not z";
    EXPECT_LE(guided->n_iter, 4u) << "a short first step, the Newton step and the test that ends the run";
    // The margin makes sure the problem is hard enough for the plain run; otherwise the small
    // count of the guided run would prove little.
    EXPECT_GT(plain->n_iter, guided->n_iter + 5);
}

TEST(PreconditionedLbfgsb, KeepsTheBoundOfACoordinateItScalesAlone) {
    const CorrelatedQuadratic q;
    const auto objective = q.objective();
    const std::vector<double> x0{0.0, 0.0, 1.0};
    BoundList bounds(3);
    bounds[2] = Bound{std::nullopt, 2.0};   // the minimum's 3.0 lies beyond it
    const auto guided = runners::run_lbfgsb_preconditioned(objective, x0, q.a, bounds, 500);
    ASSERT_TRUE(guided) << guided.error();
    EXPECT_TRUE(guided->converged);
    // The bound on the third coordinate does not move the other two, because the matrix has no
    // entries that couple them to it.
    EXPECT_NEAR(guided->params[0], 0.5, 1e-8);
    EXPECT_NEAR(guided->params[1], -2.0, 1e-8);
    // A tolerance instead of equality, since the bound is scaled into the solver's coordinates and
    // the result scaled back.
    EXPECT_NEAR(guided->params[2], 2.0, 1e-12);
}

TEST(PreconditionedLbfgsb, IsThePlainRunWhereTheCurvatureCannotGuideIt) {
    const CorrelatedQuadratic q;
    const auto objective = q.objective();
    const std::vector<double> x0{0.0, 0.0, 1.0};
    BoundList bounds(3);
    bounds[0] = Bound{-1.0, 1.0};   // a bounded coordinate that the curvature mixes with another
    Eigen::MatrixXd indefinite = q.a;
    indefinite(2, 2) = -1.0;
    // Three reasons to ignore the curvature: it is indefinite, it mixes a bounded coordinate with
    // another, or its size 2 does not fit three parameters. The identity is wrapped in a MatrixXd
    // so that the three pairs have the same type.
    for (const auto& [curvature, box] : {std::pair{indefinite, BoundList(3)}, std::pair{q.a, bounds},
                                        std::pair{Eigen::MatrixXd(Eigen::MatrixXd::Identity(2, 2)), BoundList(3)}}) {
        const auto plain = runners::run_lbfgsb(objective, x0, box, 500);
        const auto guided = runners::run_lbfgsb_preconditioned(objective, x0, curvature, box, 500);
        ASSERT_TRUE(plain && guided);
        EXPECT_EQ(guided->params, plain->params);
        EXPECT_EQ(guided->n_iter, plain->n_iter);
    }
}

TEST(PreconditionedLbfgsb, AsksTheGiveUpRuleAtThePointsInTheSolversCoordinates) {
    const CorrelatedQuadratic q;
    const auto objective = q.objective();
    const std::vector<double> x0{1.0, 1.0, 1.0};
    std::vector<std::vector<double>> asked;
    const optimizer::GiveUp near_the_centre = [&](std::span<const double> x) {
        asked.emplace_back(x.begin(), x.end());
        // The start has x[2] = 1, at distance 2 from 3, so the rule does not hold there and the
        // run gets under way.
        return std::abs(x[2] - 3.0) < 1.0;
    };
    const auto guided = runners::run_lbfgsb_preconditioned(objective, x0, q.a, BoundList(3), 500, near_the_centre);
    ASSERT_TRUE(guided) << guided.error();
    ASSERT_FALSE(asked.empty());
    // The first point must be the start in model coordinates, without even rounding from the
    // change of variables.
    EXPECT_EQ(asked.front(), x0);
    EXPECT_EQ(asked.size(), guided->n_iter);
}

TEST(PositiveDefiniteCurvature, KeepsAMinimumsCurvatureAndRaisesOthersToTheirModuli) {
    const CorrelatedQuadratic q;
    const auto kept = runners::positive_definite_curvature(q.a);
    ASSERT_TRUE(kept);
    // Exact equality: a matrix that is already positive definite is handed back as it is, not
    // rebuilt from its eigenvectors.
    EXPECT_EQ(*kept, q.a);

    Eigen::MatrixXd saddle(2, 2);
    saddle << 1.0, 2.0, 2.0, 1.0;   // eigenvalues 3 and -1
    const auto raised = runners::positive_definite_curvature(saddle);
    ASSERT_TRUE(raised);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(*raised);
    // The eigenvalues come in ascending order, so the -1 raised to its modulus 1 is first and the
    // untouched 3 second.
    EXPECT_NEAR(eigen.eigenvalues()(0), 1.0, 1e-12);
    EXPECT_NEAR(eigen.eigenvalues()(1), 3.0, 1e-12);
    // An eigenvector's sign is arbitrary, so the moduli are compared with (1, 1) / sqrt(2).
    EXPECT_LT((eigen.eigenvectors().col(1).cwiseAbs() - Eigen::Vector2d(1.0, 1.0) / std::sqrt(2.0)).norm(), 1e-12)
        << "the directions stay";

    Eigen::MatrixXd flat = Eigen::MatrixXd::Zero(2, 2);
    flat(0, 0) = 4.0;
    const auto floored = runners::positive_definite_curvature(flat);
    ASSERT_TRUE(floored);
    // The floor is relative: 1e-4 of the largest eigenvalue, here 1e-4 * 4 = 4e-4.
    EXPECT_NEAR((*floored)(1, 1), 4e-4, 1e-15) << "a flat direction gets a small share of the largest";
    // With all eigenvalues zero there is no largest one to take a share of, so no matrix is
    // returned.
    EXPECT_FALSE(runners::positive_definite_curvature(Eigen::MatrixXd::Zero(2, 2)));
}

SarimaxConfig bounds_config(SarimaxOrder order, bool stationarity, bool invertibility, bool concentrate,
                            Trend trend = Trend::TrendNone, std::size_t n_exog = 0) {
    SarimaxConfig c;
    c.order = order;
    c.enforce_stationarity = stationarity;
    c.enforce_invertibility = invertibility;
    c.concentrate_scale = concentrate;
    c.trend = trend;
    c.n_exog = n_exog;
    return c;
}

// An enforced condition leaves its coefficients free, and an unenforced one boxes them. In the
// fourth row two trend terms, one regressor and the AR term are free (0, 0, 0, 0), then MA is
// boxed (2), seasonal AR free (0), seasonal MA boxed (2), and the log variance has its lower end
// (1). A concentrated scale drops that last entry, so the final row has no parameters at all.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ComputeBounds,
    ::testing::Values(
        BoundsCase{bounds_config({2, 0, 0, 0, 0, 0, 0}, true, true, false), {0, 0, 1}},
        BoundsCase{bounds_config({2, 0, 0, 0, 0, 0, 0}, false, true, false), {2, 2, 1}},
        BoundsCase{bounds_config({2, 0, 0, 0, 0, 0, 0}, false, true, true), {2, 2}},
        BoundsCase{bounds_config({1, 1, 1, 1, 1, 1, 12}, true, false, false, Trend::TrendConstantLinear, 1),
                   {0, 0, 0, 0, 2, 0, 2, 1}},
        BoundsCase{bounds_config({1, 0, 1, 1, 0, 1, 4}, false, true, false), {2, 0, 2, 0, 1}},
        BoundsCase{bounds_config({0, 0, 0, 0, 0, 0, 0}, true, true, true), {}}));

}  // namespace
