// The fit driver, its result, the warm starts and the multi-start strategies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/transforms.hpp"
#include "optimizer/fit/fit.hpp"
#include "optimizer/local/run_lbfgsb.hpp"
#include "optimizer/objectives/css_objective.hpp"
#include "optimizer/objectives/sarimax_objective.hpp"
#include "optimizer/search/multistart/best_candidate.hpp"
#include "optimizer/search/multistart/grid_and_polish.hpp"
#include "optimizer/search/multistart/random_starts.hpp"
#include "optimizer/search/multistart/restart_level.hpp"
#include "optimizer/search/multistart/strategies.hpp"
#include "optimizer/search/multistart/zero_start_and_grid.hpp"
#include "optimizer/search/parameter_bounds.hpp"
#include "optimizer/starts/warm_start.hpp"
#include "solver_test_objective.hpp"

using namespace velkora;
using namespace velkora::multistart;

namespace {

// Orders are given by position as p, d, q, P, D, Q, s. Fields not set here keep their defaults;
// the MA grid test below relies on invertibility being enforced by default.
SarimaxConfig fit_config(SarimaxOrder order, bool concentrate = false, Trend trend = Trend::TrendNone) {
    SarimaxConfig config;
    config.order = order;
    config.concentrate_scale = concentrate;
    config.trend = trend;
    return config;
}

// Two free coefficients without bounds: a constant-and-linear trend, scale concentrated.
const SarimaxConfig kTwoFreeParameters = fit_config({}, true, Trend::TrendConstantLinear);

// ARMA(p, q) driven by Gaussian noise, then integrated d times.
std::vector<double> simulate(std::size_t n, std::vector<double> ar, std::vector<double> ma, std::size_t d,
                             unsigned seed) {
    // A fixed seed repeats the series on one platform, but the standard leaves the algorithm of
    // normal_distribution open, so another library may draw other values. Expectations on
    // estimates therefore need tolerances.
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise;
    std::vector<double> e(n), x(n, 0.0);
    // The noise is drawn completely before the recursion, so one seed gives the same noise
    // whatever the coefficients are.
    for (double& v : e) v = noise(gen);
    for (std::size_t t = 0; t < n; ++t) {
        x[t] = e[t];
        // Lags from before the sample are left out, as if they were zero: at t = 0 the value is
        // the noise alone, and at t = 1 an AR(2) uses just its first coefficient.
        for (std::size_t i = 0; i < ar.size() && i < t; ++i) x[t] += ar[i] * x[t - 1 - i];
        for (std::size_t j = 0; j < ma.size() && j < t; ++j) x[t] += ma[j] * e[t - 1 - j];
    }
    // Each pass is a running sum that undoes one differencing: {1, 2, 3} becomes {1, 3, 6}.
    for (std::size_t pass = 0; pass < d; ++pass)
        for (std::size_t t = 1; t < n; ++t) x[t] += x[t - 1];
    return x;
}

// Monthly series with a seasonal MA structure for the airline model.
std::vector<double> airline_like(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise;
    std::vector<double> e(n), y(n, 0.0);
    // Standard deviation 0.1, so the noise variance is 0.01; the variance entries of the starts
    // used with this series lie near it.
    for (double& v : e) v = 0.1 * noise(gen);
    for (std::size_t t = 0; t < n; ++t) {
        double w = e[t];
        if (t >= 1) w -= 0.4 * e[t - 1];
        if (t >= 12) w -= 0.6 * e[t - 12];
        // The two MA factors multiply out: (1 - 0.4 L)(1 - 0.6 L^12) has +0.4 * 0.6 = +0.24 at lag
        // 13.
        if (t >= 13) w += 0.24 * e[t - 13];
        // Inverts the differencing (1 - L)(1 - L^12), so y[t] = w + y[t-1] + y[t-12] - y[t-13],
        // with values before the sample taken as zero.
        y[t] = w + (t >= 1 ? y[t - 1] : 0.0) + (t >= 12 ? y[t - 12] : 0.0) - (t >= 13 ? y[t - 13] : 0.0);
    }
    return y;
}

// Three free parameters in this order: MA, seasonal MA, variance.
const SarimaxConfig kAirline = fit_config({0, 1, 1, 0, 1, 1, 12});

// Readable in either state, so an assertion can stream it without first asking whether the result
// holds an error.
std::string error_text(const Result<optimizer::FitResult>& result) {
    return result ? std::string("(no error)") : result.error().display();
}

}  // namespace

// ---- bookkeeping and seeded starts -------------------------------------------------------

TEST(MultiStartBest, FirstCandidateThenOnlyStrictImprovements) {
    std::optional<MultiStartBest> best;
    try_update_best(best, std::vector<double>{1.0}, false, "a", 5.0);
    // An equal value does not replace the holder, even though this candidate converged and the
    // first did not.
    try_update_best(best, std::vector<double>{2.0}, true, "b", 5.0);
    // NaN must not win either; it would block or confuse later comparisons.
    try_update_best(best, std::vector<double>{3.0}, true, "c", std::nan(""));
    ASSERT_TRUE(best);
    EXPECT_EQ(best->method, "a");
    // 4.5 is below 5, so parameters, method and convergence flag must change together.
    try_update_best(best, std::vector<double>{4.0}, true, "d", 4.5);
    EXPECT_EQ(best->method, "d");
    EXPECT_EQ(best->params, std::vector<double>{4.0});
    EXPECT_TRUE(best->converged);
}

TEST(Budget, ChargesAtMostWhatWasGivenAndSaturates) {
    Budget budget(10);
    // Takes the smaller number, 4, leaving 10 - 4 = 6.
    budget.charge(7, 4);
    EXPECT_EQ(budget.remaining, 6U);
    EXPECT_EQ(budget.used, 4U);
    // 9 exceeds the remaining 6: the remainder stops at 0 instead of wrapping, while the use is
    // booked in full, 4 + 9 = 13.
    budget.charge_total(9);
    EXPECT_EQ(budget.remaining, 0U);
    EXPECT_EQ(budget.used, 13U);
    // One below the largest value; adding 5 without saturation would wrap around to 3.
    budget.used = std::numeric_limits<std::size_t>::max() - 1;
    budget.charge_total(5);
    EXPECT_EQ(budget.used, std::numeric_limits<std::size_t>::max());
}

TEST(RestartLevel, FromParameterCountAndSeasonalOrders) {
    struct Case {
        std::size_t m, P, Q, expected;
    };
    // Size alone gives 0, 0, 1, 2, 3 for m = 0 to 4. A seasonal AR or MA term lifts small models
    // to 2, as m = 1 shows: level 2 with P = 1, level 0 without.
    for (const Case& c : {Case{5, 1, 0, 3}, Case{3, 1, 0, 2}, Case{1, 1, 0, 2}, Case{4, 0, 0, 3}, Case{2, 0, 1, 2},
                          Case{3, 0, 0, 2}, Case{2, 0, 0, 1}, Case{1, 0, 0, 0}, Case{0, 0, 0, 0}}) {
        SarimaxOrder order;
        order.P = c.P;
        order.Q = c.Q;
        EXPECT_EQ(restart_level(c.m, order), c.expected) << "m=" << c.m << " P=" << c.P << " Q=" << c.Q;
    }
}

TEST(PerturbedStarts, SeededJitterWithinTheBoxAndNoneWithoutBudget) {
    // Covers both width rules: 2.0 and -4.0 scale with their size, while 0.0 and -0.05 are small
    // enough to take the fixed width.
    const std::vector<double> x0 = {0.0, 2.0, -0.05, -4.0};
    EXPECT_TRUE(lcg_perturbed_starts(x0, 3, 0).empty());
    const auto starts = lcg_perturbed_starts(x0, 3, 10);
    ASSERT_EQ(starts.size(), 3U);
    // A budget of 1 gives the same three starts as 10: the budget decides whether there are
    // starts, not how many.
    EXPECT_EQ(starts, lcg_perturbed_starts(x0, 3, 1));
    EXPECT_NE(starts[0], starts[1]);
    for (const auto& start : starts)
        for (std::size_t j = 0; j < x0.size(); ++j) {
            // Half the jitter's full width: 0.5 around 2.0, 1.0 around -4.0, and 0.05 around the
            // two small entries.
            const double half_width = 0.5 * (std::abs(x0[j]) > 0.1 ? 0.5 * std::abs(x0[j]) : 0.1);
            EXPECT_LE(std::abs(start[j] - x0[j]), half_width);
        }
    // The generator's first draw from seed 12345, (state >> 33) / 2^31.
    const std::uint64_t state = 12345ULL * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 31 bits, so the scaled draw lies in [0, 1).
    const double u = static_cast<double>(state >> 33) * 0x1p-31;
    // x0[0] is zero, so the start is the jitter itself: full width 0.1 times a draw centred on
    // zero.
    EXPECT_DOUBLE_EQ(starts[0][0], 0.1 * (u - 0.5));
}

// ---- strategies on test functions ---------------------------------------------------------

TEST(MultiStart, TheFirstRunMaySpendTheWholeBudget) {
    const auto banana = velkora::solver_fixtures::rosenbrock();
    const std::vector<double> x0 = {-1.2, 1.0};
    // Seven iterations are too few to converge from this start, so nothing is left for the restart
    // that was also requested.
    auto result = fit_lbfgsb_multi(banana, x0, kTwoFreeParameters, 7, 1);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->outcome.n_iter, 7U);
    EXPECT_FALSE(result->outcome.converged);
    EXPECT_EQ(result->method, "lbfgsb-multi");
    // The objective's own counter confirms the reported 7: no evaluation goes unbooked.
    EXPECT_EQ(banana.counts->value_and_gradient, 7);
}

TEST(MultiStart, RestartsAndPolishStayWithinTheBudget) {
    // From a cap that is tight for this curved valley to an ample one.
    for (std::size_t cap : {30U, 80U, 500U}) {
        const auto banana = velkora::solver_fixtures::rosenbrock();
        auto result = fit_lbfgsb_multi(banana, std::vector<double>{-1.2, 1.0}, kTwoFreeParameters, cap, 1);
        ASSERT_TRUE(result);
        EXPECT_LE(result->outcome.n_iter, cap);
        // Either label is accepted: the test pins the budget, not which stage supplied the result.
        EXPECT_TRUE(result->method == "lbfgsb-multi" || result->method == "lbfgsb-multi+nm") << result->method;
    }
}

TEST(MultiStart, HybridAndAdaptiveReportTheirOwnCounts) {
    // The minimum is 0 at (1, -2), with one direction ten times as steep as the other.
    const auto bowl = velkora::solver_fixtures::quadratic({1.0, -2.0}, {1.0, 10.0});
    const std::vector<double> x0 = {0.5, 0.5};
    auto multi = fit_lbfgsb_multi(bowl, x0, kTwoFreeParameters, 200, 1);
    auto hybrid = fit_lbfgsb_hybrid(bowl, x0, kTwoFreeParameters, 200, 1);
    ASSERT_TRUE(multi && hybrid);
    EXPECT_EQ(hybrid->method, "lbfgsb-hybrid");
    // The hybrid must report the same count as the multi-start and, below, a value no worse.
    EXPECT_EQ(hybrid->outcome.n_iter, multi->outcome.n_iter);
    EXPECT_LE(hybrid->outcome.value, multi->outcome.value);

    auto single = fit_lbfgsb_single(bowl, x0, kTwoFreeParameters, 200);
    auto adaptive = fit_lbfgsb_adaptive_restart(bowl, x0, kTwoFreeParameters, 200, 1);
    ASSERT_TRUE(single && adaptive);
    // The adaptive strategy uses its whole budget even on a bowl this easy, so the count equals
    // the cap.
    EXPECT_EQ(adaptive->outcome.n_iter, 200U);
    EXPECT_LE(adaptive->outcome.value, single->outcome.value);
    EXPECT_NEAR(adaptive->outcome.params[0], 1.0, 1e-4);
    EXPECT_NEAR(adaptive->outcome.params[1], -2.0, 1e-4);
}

TEST(MultiStart, NelderMeadPolishNeedsTwoParametersAndBudget) {
    const auto line = velkora::solver_fixtures::quadratic({3.0}, {1.0});
    // The fields are parameters, value, convergence and method; 9 is (0 - 3)^2, consistent with
    // the objective.
    const MultiStartBest best{{0.0}, 9.0, false, "lbfgsb-multi"};
    Budget budget(50);
    // Earlier use is set by hand to show that n_iter reports the budget's running total, not the
    // work of the polish.
    budget.used = 4;
    const StrategyResult kept = nm_refinement(best, line, budget);
    // With a single parameter the polish is skipped, so the candidate comes back with its
    // parameters and label unchanged.
    EXPECT_EQ(kept.outcome.params, best.params);
    EXPECT_EQ(kept.outcome.n_iter, 4U);
    EXPECT_EQ(kept.method, "lbfgsb-multi");

    const auto bowl = velkora::solver_fixtures::quadratic({1.0, 1.0}, {1.0, 1.0});
    Budget plenty(200);
    // Starts at (0, 0), where the value is 1 + 1 = 2. With two parameters and budget left the
    // polish runs and adds "+nm" to the label it was given.
    const StrategyResult polished = nm_refinement(MultiStartBest{{0.0, 0.0}, 2.0, false, "lbfgs"}, bowl, plenty);
    EXPECT_EQ(polished.method, "lbfgs+nm");
    EXPECT_LT(polished.outcome.value, 1e-4);
    EXPECT_EQ(polished.outcome.n_iter, plenty.used);
    EXPECT_GT(plenty.used, 0U);
}

TEST(MultiStart, UnboundedAndBfgsStrategiesConverge) {
    const auto banana = velkora::solver_fixtures::rosenbrock();
    const std::vector<double> x0 = {-1.2, 1.0};
    auto lbfgs = fit_lbfgs_unbounded(banana, x0, kTwoFreeParameters, 500, 1);
    // Takes no configuration and no restart count: it is one run from x0.
    auto bfgs = fit_bfgs_single(banana, x0, 500);
    ASSERT_TRUE(lbfgs && bfgs);
    EXPECT_TRUE(lbfgs->method == "lbfgs" || lbfgs->method == "lbfgs+nm") << lbfgs->method;
    EXPECT_EQ(bfgs->method, "bfgs");
    for (const auto* result : {&*lbfgs, &*bfgs}) {
        EXPECT_NEAR(result->outcome.params[0], 1.0, 1e-3);
        // Twice the tolerance of x0, because along the valley x1 = x0^2: near 1, an error of 1e-3
        // in x0 becomes about 2e-3 in x1.
        EXPECT_NEAR(result->outcome.params[1], 1.0, 2e-3);
        EXPECT_LE(result->outcome.n_iter, 500U);
    }
}

// On the cancellation ridge the single run hands its run to the multi-start instead of
// repeating it: the escalation costs what the multi-start alone costs.
TEST(MultiStart, EscalationDoesNotRepeatTheSingleRun) {
    // The concentrated scale leaves phi and theta as the two coordinates, matching the
    // two-dimensional test function.
    const SarimaxConfig arma = fit_config({.p = 1, .q = 1}, true);
    // Minimum at phi = 0.5, theta = -0.48: inverted roots 0.02 apart, on the ridge.
    const std::vector<double> ridge = *transform_params_inner(std::vector<double>{0.5, -0.48}, arma, false);
    const std::vector<double> x0 = {0.1, 0.1};
    // Two separate objects with the same function: copies share their counters, so a single object
    // could not tell the two strategies apart.
    const auto alone = velkora::solver_fixtures::quadratic(ridge, {1.0, 3.0});
    const auto escalated = velkora::solver_fixtures::quadratic(ridge, {1.0, 3.0});

    auto multi = fit_lbfgsb_multi(alone, x0, arma, 300, 2);
    auto single = fit_lbfgsb_single(escalated, x0, arma, 300);
    ASSERT_TRUE(multi && single);
    // The label stays that of the single run although the multi-start did part of the work.
    EXPECT_EQ(single->method, "lbfgsb");
    EXPECT_NEAR(single->outcome.params[0], ridge[0], 1e-4);
    // Makes sure that the comparison of cost counts below is not merely 0 == 0.
    EXPECT_GT(alone.counts->cost, 0);
    // If the first run were repeated on escalation, this count would be higher than that of the
    // multi-start alone.
    EXPECT_EQ(escalated.counts->value_and_gradient, alone.counts->value_and_gradient);
    EXPECT_EQ(escalated.counts->cost, alone.counts->cost);
}

// ---- strategies on the likelihood ---------------------------------------------------------

TEST(MaGrid, RunsWithAnEstimatedScaleWhenInvertibilityIsEnforced) {
    const std::vector<double> y = airline_like(144, 3);
    const optimizer::SarimaxObjective objective(y, {}, kAirline);
    // The start is written in model parameters and mapped to the solver's unconstrained
    // coordinates; the last entry is the variance.
    const std::vector<double> x0 = *transform_params_inner(std::vector<double>{-0.2, -0.2, 0.01}, kAirline, false);

    Budget budget(300);
    std::optional<MultiStartBest> best;
    grid_ma_initialization(objective, kAirline, x0, budget, best, "grid");
    ASSERT_TRUE(best);
    EXPECT_EQ(best->method, "grid");
    EXPECT_GT(budget.used, 0U);
    // Nothing is lost or booked twice: what was used and what remains still add up to the initial
    // 300.
    EXPECT_EQ(budget.used + budget.remaining, 300U);

    SarimaxConfig free_ma = kAirline;
    // The one difference from the run above. Without enforced invertibility the grid must do
    // nothing, which shows as no candidate and no charge.
    free_ma.enforce_invertibility = false;
    Budget untouched(300);
    std::optional<MultiStartBest> none;
    grid_ma_initialization(optimizer::SarimaxObjective(y, {}, free_ma), free_ma, x0, untouched, none, "grid");
    EXPECT_FALSE(none);
    EXPECT_EQ(untouched.used, 0U);
}

// The zero start's run beside the grid's first run gives the steps run one after the
// other: the same best, the same booking, also when the zero start leaves little or nothing.
TEST(MaGrid, BesideTheZeroStartAsAfterIt) {
    const std::vector<double> y = airline_like(144, 3);
    const optimizer::SarimaxObjective objective(y, {}, kAirline);
    const std::vector<double> x0 = *transform_params_inner(std::vector<double>{-0.2, -0.2, 0.01}, kAirline, false);
    const auto bounds = runners::compute_bounds(kAirline);
    // The smallest cap lets the zero start use up most or all of the budget; the largest leaves
    // ample room for the grid.
    for (const std::size_t cap : {std::size_t{4}, std::size_t{30}, std::size_t{80}, std::size_t{400}}) {
        Budget after(cap);
        std::optional<MultiStartBest> sequential;
        // The reference order: the zero start is run and charged first, and the grid gets what
        // remains.
        run_charged([&](std::span<const double> start,
                        std::size_t given) { return runners::run_lbfgsb(objective, start, bounds, given); },
                    std::vector<double>(x0.size(), 0.0), after, sequential, "zero");
        grid_ma_initialization(objective, kAirline, x0, after, sequential, "grid");

        Budget beside(cap);
        std::optional<MultiStartBest> overlapped;
        zero_start_and_grid(objective, kAirline, x0, bounds, beside, overlapped, "zero", "grid");
        ASSERT_TRUE(sequential && overlapped) << cap;
        // Compared exactly and not within a tolerance, since running the two side by side must not
        // change the result at all.
        EXPECT_EQ(overlapped->params, sequential->params) << cap;
        EXPECT_EQ(overlapped->value, sequential->value) << cap;
        EXPECT_EQ(overlapped->method, sequential->method) << cap;
        // The budget must also be booked alike, or later stages would be given a different
        // allowance.
        EXPECT_EQ(beside.used, after.used) << cap;
        EXPECT_EQ(beside.remaining, after.remaining) << cap;
    }
}

TEST(Strategies, SeededRunsAreReproducible) {
    const std::vector<double> y = airline_like(144, 5);
    const optimizer::SarimaxObjective objective(y, {}, kAirline);
    const std::vector<double> x0 = *transform_params_inner(std::vector<double>{-0.1, -0.1, 0.02}, kAirline, false);
    const std::size_t restarts = restart_level(x0.size(), kAirline.order);
    auto first = fit_lbfgsb_hybrid(objective, x0, kAirline, 150, restarts);
    // Reuses the same objective on purpose: besides fixed seeds, this requires that the first run
    // leaves nothing behind that changes the second.
    auto second = fit_lbfgsb_hybrid(objective, x0, kAirline, 150, restarts);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->outcome.params, second->outcome.params);
    EXPECT_EQ(first->outcome.n_iter, second->outcome.n_iter);
    auto adaptive = fit_lbfgsb_adaptive_restart(objective, x0, kAirline, 150, restarts);
    auto again = fit_lbfgsb_adaptive_restart(objective, x0, kAirline, 150, restarts);
    ASSERT_TRUE(adaptive && again);
    EXPECT_EQ(adaptive->outcome.params, again->outcome.params);
    EXPECT_EQ(adaptive->method, again->method);
}

// ---- warm starts ----------------------------------------------------------------------------

TEST(WarmStart, CssStageLowersTheCssObjective) {
    const std::vector<double> y = simulate(300, {0.6}, {0.3}, 1, 9);
    const SarimaxConfig config = fit_config({1, 1, 1, 0, 0, 0, 0});
    // Order: AR, MA, variance, in model parameters.
    const std::vector<double> start = {0.0, 0.0, 1.0};
    const differencing::SampleDifferences sample(y, {}, config.order);
    auto found = optimizer::run_css_optimization(sample, config, start, 300);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 3U);
    const optimizer::CssObjective css(sample.seasonal_first(), config);
    // cost() expects unconstrained coordinates, while the start and the stage's result are model
    // parameters, so both are mapped before the comparison.
    const double before = css.cost(*transform_params_inner(start, config, false));
    const double after = css.cost(*transform_params_inner(*found, config, false));
    // The margin of 1 demands a real descent and not just rounding.
    EXPECT_LT(after, before - 1.0);
    // The series was simulated with AR coefficient 0.6.
    EXPECT_NEAR((*found)[0], 0.6, 0.15);

    const SarimaxConfig nothing_to_fit = fit_config({}, true);
    // With no orders, no trend and a concentrated scale there is nothing to optimise, and the
    // stage reports this by returning no start.
    EXPECT_FALSE(optimizer::run_css_optimization(differencing::SampleDifferences(y, {}, nothing_to_fit.order),
                                                 nothing_to_fit, {}, 300));
}

// The CSS stage estimates the constant with the AR coefficient of a series far from zero
// (600 + 50 AR(1) with coefficient 0.5), and leaves the variance, which it
// does not read, at its start; it once clamped both to the bounds of the ARMA coordinates
// and drove the AR coefficient to the unit root.
TEST(WarmStart, CssStageEstimatesTheConstantAndKeepsTheVariance) {
    std::vector<double> y = simulate(400, {0.5}, {}, 0, 11);
    for (double& v : y) v = 600.0 + 50.0 * v;
    const SarimaxConfig config = fit_config({1, 0, 0, 0, 0, 0, 0}, false, Trend::TrendConstant);
    // Order: constant, AR, variance. The constant starts at 10, far from the roughly 600 * (1 -
    // 0.5) = 300 it should reach; 2500 is 50 squared, the variance of the scaled noise.
    const std::vector<double> start = {10.0, 0.0, 2500.0};
    auto found = optimizer::run_css_optimization(differencing::SampleDifferences(y, {}, config.order), config, start,
                                                 300);
    ASSERT_TRUE(found);
    double mean = 0.0;
    for (double v : y) mean += v / static_cast<double>(y.size());
    EXPECT_NEAR((*found)[1], 0.5, 0.1);
    // The constant of the AR equation is the mean times 1 - phi.
    EXPECT_NEAR((*found)[0], mean * (1.0 - (*found)[1]), 0.02 * mean * (1.0 - (*found)[1]));
    // Exact equality, since an entry the stage does not read must come back as it was given.
    EXPECT_DOUBLE_EQ((*found)[2], 2500.0);
}

TEST(WarmStart, SimpleDifferencingStageOffersAFullLengthStart) {
    const std::vector<double> y = airline_like(200, 13);
    // Differencing costs 1 + 40 = 41 of the 200 observations, so 159 remain for this stage.
    const SarimaxConfig config = fit_config({1, 1, 1, 0, 1, 1, 40});
    auto start = optimizer::run_sd_warm_start(differencing::SampleDifferences(y, {}, config.order), config);
    ASSERT_TRUE(start);
    // The start must fit the original model, not just the differenced one: MA, seasonal MA and
    // variance.
    EXPECT_EQ(start->size(), config.param_count());
    // The last entry is the variance, which has to be positive to be usable as a start.
    EXPECT_GT((*start).back(), 0.0);
}

// ---- the driver -------------------------------------------------------------------------------

TEST(FitDriver, RefusesUnknownMethodsWrongStartsAndShortSeries) {
    const std::vector<double> y = airline_like(144, 1);
    // Names are case-sensitive: "nm" is a valid method, "NM" is not.
    auto unknown = optimizer::fit(y, kAirline, std::nullopt, std::string("NM"), std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::Optimization);
    EXPECT_EQ(unknown.error().text(),
              "unknown method: 'NM'. Valid methods: lbfgsb, lbfgsb-multi, lbfgsb-adaptive, lbfgsb-hybrid, "
              "lbfgsb-strict, lbfgsb_single, lbfgs, bfgs, trust-region, profile-trust-region, nelder-mead, nm");

    // One short: the airline model needs two MA coefficients and the variance.
    const std::vector<double> two = {0.1, 0.2};
    auto wrong = optimizer::fit(y, kAirline, std::span<const double>(two), std::nullopt, std::nullopt);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(wrong.error().text(), "start_params length mismatch: expected 3, got 2");

    // d + s*D + max(p + s*P, q + s*Q + 1) + 1 = 1 + 12 + 14 + 1 = 28 observations are too few.
    const std::vector<double> short_y(y.begin(), y.begin() + 28);
    // The bound itself is refused, so 29 observations are the fewest that pass this rule.
    auto too_short = optimizer::fit(short_y, kAirline, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().display(),
              "data error: Not enough observations: n=28 <= minimum required 28 for model order");
}

TEST(FitDriver, ZeroIterationsEvaluateTheStart) {
    const std::vector<double> y = airline_like(144, 2);
    const std::vector<double> start = {-0.3, -0.5, 0.011};
    // The last argument is the iteration cap; zero turns the call into an evaluation of the given
    // start.
    auto result = optimizer::fit(y, kAirline, std::span<const double>(start), std::nullopt, 0);
    ASSERT_TRUE(result) << error_text(result);
    // Exact equality: the caller gets back the very numbers passed in.
    EXPECT_EQ(result->params, start);
    EXPECT_EQ(result->n_iter, 0U);
    EXPECT_FALSE(result->converged);
    EXPECT_EQ(result->method, "lbfgsb");
    EXPECT_EQ(result->n_params, 3U);
    // The penalty is 2 * 3 = 6 for two MA coefficients and the variance.
    EXPECT_DOUBLE_EQ(result->aic, -2.0 * result->loglike + 6.0);
    // Uses the full length 144, not the 131 observations left after differencing by 1 + 12.
    EXPECT_DOUBLE_EQ(result->bic, -2.0 * result->loglike + std::log(144.0) * 3.0);
}

TEST(FitDriver, ModelWithoutFreeParameters) {
    const std::vector<double> y = simulate(100, {}, {}, 0, 4);
    // White noise with a concentrated scale: no coordinate is left to search, so convergence is
    // immediate, yet the requested method name is still reported.
    auto result = optimizer::fit(y, fit_config({}, true), std::nullopt, std::string("bfgs"), std::nullopt);
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_TRUE(result->params.empty());
    // The variance counts as a parameter although it is not in the vector.
    EXPECT_EQ(result->n_params, 1U);
    EXPECT_TRUE(result->converged);
    EXPECT_EQ(result->method, "bfgs");
}

TEST(FitDriver, PureAutoregressionsWithConcentratedScaleTakeTheDirectPath) {
    const std::vector<double> y = simulate(400, {0.5, -0.3, 0.2}, {}, 0, 8);
    const SarimaxConfig ar3 = fit_config({3, 0, 0, 0, 0, 0, 0}, true);
    // No method is named, which is what opens the direct path; the two fits below each change one
    // condition and must go through the solver.
    auto direct = optimizer::fit(y, ar3, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(direct) << error_text(direct);
    EXPECT_EQ(direct->method, "burg-direct");
    EXPECT_EQ(direct->n_iter, 0U);
    EXPECT_TRUE(direct->converged);
    EXPECT_EQ(direct->n_params, 4U);
    // Three AR coefficients and the variance give 2 * 4 = 8.
    EXPECT_DOUBLE_EQ(direct->aic, 8.0 - 2.0 * direct->loglike);

    // Naming a method rules out the direct path even for a model that qualifies for it.
    auto strict = optimizer::fit(y, ar3, std::nullopt, std::string("lbfgsb-strict"), std::nullopt);
    auto estimated_scale = optimizer::fit(y, fit_config({3, 0, 0, 0, 0, 0, 0}), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(strict && estimated_scale);
    EXPECT_EQ(strict->method, "lbfgsb-strict");
    EXPECT_EQ(estimated_scale->method, "lbfgsb");
    // The solver maximises the likelihood, so it may not end below the direct estimate by more
    // than rounding.
    EXPECT_GE(strict->loglike, direct->loglike - 1e-9);
}

TEST(FitDriver, CountsTheVarianceEvenWhenConcentrated) {
    const std::vector<double> y = simulate(300, {0.5}, {0.4}, 0, 6);
    auto result = optimizer::fit(y, fit_config({1, 0, 1, 0, 0, 0, 0}, true), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(result->params.size(), 2U);
    // The vector holds the AR and MA coefficients; the concentrated variance is the third
    // parameter counted.
    EXPECT_EQ(result->n_params, 3U);
    EXPECT_TRUE(result->converged);
}

TEST(FitResult, NearCancellingRootsAddAWarning) {
    const std::vector<double> y = simulate(200, {}, {}, 0, 10);
    const SarimaxConfig arma11 = fit_config({1, 0, 1, 0, 0, 0, 0});
    // The inverted roots are 0.5 and 0.48, a distance of 0.02 and so below the threshold of 0.05.
    const std::vector<double> close = *transform_params_inner(std::vector<double>{0.5, -0.48, 1.0}, arma11, false);
    // Parameters go in as unconstrained coordinates, while iteration count, convergence flag and
    // method are supplied by the caller. The warning thus depends on the given point, not on a
    // search.
    auto warned = optimizer::build_fit_result(y, arma11, close, 12, true, "lbfgsb");
    ASSERT_TRUE(warned) << error_text(warned);
    ASSERT_EQ(warned->warnings.size(), 1U);
    EXPECT_EQ(warned->warnings[0],
              "near-cancellation detected in fitted ARMA(1,1) parameters (min inverted-root distance < 0.05). "
              "Model may be non-identifiable.");
    // The result holds model parameters again, so theta must survive the mapping there and back.
    EXPECT_NEAR(warned->params[1], -0.48, 1e-12);
    EXPECT_EQ(warned->n_iter, 12U);

    // With theta = 0.3 the MA root is -0.3, at distance 0.8 from 0.5, so no warning is due.
    const std::vector<double> apart = *transform_params_inner(std::vector<double>{0.5, 0.3, 1.0}, arma11, false);
    auto quiet = optimizer::build_fit_result(y, arma11, apart, 12, true, "lbfgsb");
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->warnings.empty());
}

TEST(FitDriver, EveryMethodReachesTheDefaultOptimum) {
    const std::vector<double> y = airline_like(144, 21);
    auto reference = optimizer::fit(y, kAirline, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(reference) << error_text(reference);
    EXPECT_TRUE(reference->converged);
    struct Case {
        const char* method;
        // A prefix, because a strategy may add a suffix such as "+nm". Aliases report the main
        // name: "lbfgsb_single" gives "lbfgsb-strict" and "nm" gives "nelder-mead".
        const char* reported_prefix;
    };
    for (const Case& c : {Case{"lbfgsb-multi", "lbfgsb-multi"}, Case{"lbfgsb-adaptive", "lbfgsb"},
                          Case{"lbfgsb-hybrid", "lbfgsb-hybrid"}, Case{"lbfgsb-strict", "lbfgsb-strict"},
                          Case{"lbfgsb_single", "lbfgsb-strict"}, Case{"lbfgs", "lbfgs"}, Case{"bfgs", "bfgs"},
                          Case{"nelder-mead", "nelder-mead"}, Case{"nm", "nelder-mead"}}) {
        auto result = optimizer::fit(y, kAirline, std::nullopt, std::string(c.method), std::nullopt);
        ASSERT_TRUE(result) << c.method << ": " << error_text(result);
        // Compares likelihoods rather than parameters, since near a flat optimum the coefficients
        // can differ more than the fit does.
        EXPECT_NEAR(result->loglike, reference->loglike, 1e-3) << c.method;
        EXPECT_TRUE(result->method.starts_with(c.reported_prefix)) << c.method << " reported " << result->method;
        // No cap is passed, so this bounds what a method may spend by default.
        EXPECT_LE(result->n_iter, 500U) << c.method;
    }
}
