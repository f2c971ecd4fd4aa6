// The trust-region loop, the regression polish and the two trust-region fits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/transforms.hpp"
#include "optimizer/local/brent_minimize.hpp"
#include "optimizer/local/trust_region.hpp"
#include "optimizer/objectives/exog_block.hpp"
#include "optimizer/objectives/profiled_objective.hpp"
#include "optimizer/search/multistart/strategies.hpp"
#include "optimizer/search/regression_polish.hpp"
#include "optimizer/search/trust_region_fits.hpp"
#include "test_support.hpp"

using namespace velkora;
using optimizer::SarimaxObjective;
using optimizer::TrustRegionStart;

namespace {

// The loop runs over a, so b must have at least as many entries.
double distance(std::span<const double> a, std::span<const double> b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

// Records the distance of every trial point from `origin`.
struct TrialLog {
    // The reference point is set first by aggregate initialisation, as in TrialLog{{0.5}, {}}, so
    // the field order matters.
    std::vector<double> origin;
    std::vector<double> distances;
    void record(std::span<const double> x) { distances.push_back(distance(x, origin)); }
};

// y = 1.5 + 0.8 x1 - 0.4 x2 + AR(1) noise, with a linear trend in x1.
struct RegressionData {
    std::vector<double> y;
    ExogColumns exog;
};

// Seeds 5, 6 and 7 make the noise and the two regressors separate but repeatable series. k must be
// 1 or 2: the first column is written unconditionally, and resizing beyond two would add empty
// columns.
RegressionData regression_data(std::size_t n, std::size_t k) {
    const std::vector<double> noise = test_support::white_noise(n, 5);
    const std::vector<double> x1 = test_support::white_noise(n, 6);
    const std::vector<double> x2 = test_support::white_noise(n, 7);
    RegressionData data;
    data.exog = {x1, x2};
    // For k = 1 this drops x2, and the ternary below leaves its term out of y to match.
    data.exog.resize(k);
    data.y.resize(n);
    double ar = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        // The trend is added to the stored column before y is computed, so y and the model see the
        // same regressor. At t = 100 the shift is 2.0.
        data.exog[0][t] += 0.02 * static_cast<double>(t);
        ar = 0.6 * ar + noise[t];
        data.y[t] = 1.5 + ar + 0.8 * data.exog[0][t] - (k > 1 ? 0.4 * data.exog[1][t] : 0.0);
    }
    return data;
}

// Builds an ARMA(1,1) regression on 150 observations. The same k sizes the data and n_exog, which
// keeps the column count and the configuration in step.
SarimaxObjective regression_objective(std::size_t k, Trend trend = Trend::TrendConstant) {
    RegressionData data = regression_data(150, k);
    return SarimaxObjective(std::move(data.y), std::move(data.exog),
                            test_support::make_config({1, 0, 1, 0, 0, 0, 0}, trend, k));
}

// Trend, regression block (zeros), AR 0.3, MA 0.1, variance 1, unconstrained.
std::vector<double> regression_start(const SarimaxConfig& config) {
    // Blocks are appended in parameter order. With a constant and two regressors the constrained
    // vector is {1, 0, 0, 0.3, 0.1, 1}. The last three values are fixed, so this suits only a
    // non-seasonal (1, 0, 1) model with a free variance.
    std::vector<double> constrained(trend_param_count(config.trend), 1.0);
    constrained.resize(constrained.size() + config.n_exog, 0.0);
    constrained.insert(constrained.end(), {0.3, 0.1, 1.0});
    // The result is dereferenced without a check, which holds because the variance of 1 is
    // positive and the vector length follows the configuration.
    return *transform_params_inner(constrained, config, false);
}

}  // namespace

TEST(TrustRegionStep, CutsTheQuasiNewtonStepBackToTheRadius) {
    const Eigen::MatrixXd H = Eigen::MatrixXd::Identity(2, 2);
    struct Case {
        std::vector<double> g;
        double radius;
        std::vector<double> p;
        double norm;
        // The expected reduction is -g'p, with no curvature term: for the full step (-3, -4) it is
        // 9 + 16 = 25, and for the cut step (-0.6, -0.8) it is 1.8 + 3.2 = 5.
        double predicted;
    };
    const Case cases[] = {
        {{3.0, 4.0}, 10.0, {-3.0, -4.0}, 5.0, 25.0},
        {{3.0, 4.0}, 1.0, {-0.6, -0.8}, 1.0, 5.0},
        {{0.0, 0.0}, 1.0, {0.0, 0.0}, 0.0, 1e-30},
    };
    for (const Case& c : cases) {
        // With H as the identity the full step is -g, of length 5. Radius 10 leaves it whole,
        // while radius 1 scales it by 1/5. The zero gradient must give a zero step, not a division
        // by a zero norm.
        const auto step = optimizer::trust_region_step(H, c.g, 2, c.radius);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(step.p[i], c.p[i], 1e-15);
        EXPECT_NEAR(step.norm, c.norm, 1e-15);
        EXPECT_NEAR(step.predicted_reduction, c.predicted, 1e-14);
    }
}

TEST(TrustRegionLoop, MinimisesAQuadraticWithBoundedFirstStep) {
    const std::vector<double> centre = {1.0, -2.0, 0.5};
    // The weights differ by a factor of 100 between the steepest and flattest axes, so the loop
    // has to learn the curvature instead of following the raw gradient.
    const std::vector<double> weights = {1.0, 10.0, 0.1};
    TrialLog log{{0.0, 0.0, 0.0}, {}};
    const optimizer::PointValue value = [&](std::span<const double> x) -> TextResult<double> {
        log.record(x);
        double f = 0.0;
        for (std::size_t i = 0; i < 3; ++i) f += weights[i] * (x[i] - centre[i]) * (x[i] - centre[i]);
        return f;
    };
    const optimizer::PointGradient gradient = [&](std::span<const double> x) -> TextResult<std::vector<double>> {
        std::vector<double> g(3);
        for (std::size_t i = 0; i < 3; ++i) g[i] = 2.0 * weights[i] * (x[i] - centre[i]);
        return g;
    };
    const std::vector<double> x0 = {0.0, 0.0, 0.0};
    // The loop receives the value and gradient at the start, so they are computed here. Calling
    // value(x0) also logs a distance of zero as the first entry.
    auto outcome = optimizer::trust_region_minimize(value, gradient, {x0, *value(x0), *gradient(x0)}, 200);
    EXPECT_TRUE(outcome.converged);
    // Staying under the cap shows that the loop stopped on its own convergence test.
    EXPECT_LT(outcome.n_iter, 200u);
    EXPECT_LT(distance(outcome.params, centre), 1e-5);
    EXPECT_NEAR(outcome.value, 0.0, 1e-9);
    ASSERT_GE(log.distances.size(), 2u);
    // Entry 0 is the start itself, so entry 1 is the first trial. In three dimensions the bound
    // 0.2 * sqrt(3) is about 0.346.
    EXPECT_LE(log.distances[1], 0.2 * std::sqrt(3.0) + 1e-15);
}

TEST(TrustRegionLoop, RadiusDoublesOnBoundaryStepsUpToOneHundred) {
    // Nearly linear: BFGS learns a large inverse Hessian and every step reaches the radius.
    std::vector<double> steps;
    // Holds the point of the latest gradient request, from which the next trial step is measured.
    // It starts at 0 because the start's gradient is passed in and not requested.
    double last = 0.0;
    const optimizer::PointValue value = [&](std::span<const double> x) -> TextResult<double> {
        steps.push_back(std::abs(x[0] - last));
        // The minimum lies at x = 10000 with value -5000, too far for 60 steps of at most 100, so
        // the loop keeps pressing against its radius.
        return -x[0] + 5e-5 * x[0] * x[0];
    };
    const optimizer::PointGradient gradient = [&](std::span<const double> x) -> TextResult<std::vector<double>> {
        last = x[0];
        return std::vector<double>{-1.0 + 1e-4 * x[0]};
    };
    auto outcome = optimizer::trust_region_minimize(value, gradient, {{0.0}, 0.0, {-1.0}}, 60);
    double largest = 0.0;
    for (double s : steps) largest = std::max(largest, s);
    // Doubling from 0.2 gives 102.4 after nine doublings, so the largest step equals 100 only if
    // the cap is applied.
    EXPECT_NEAR(largest, 100.0, 1e-9);
    // A value below -2000 needs x beyond about 2254, which short steps could not reach within 60
    // iterations.
    EXPECT_LT(outcome.value, -2000.0);
}

TEST(TrustRegionLoop, RejectionsShrinkTheRadiusAndAThirdFloorStops) {
    TrialLog log{{0.5}, {}};
    const optimizer::PointValue failing = [&](std::span<const double> x) -> TextResult<double> {
        log.record(x);
        // A failed evaluation must count as a rejected trial and not end the fit. As no trial
        // succeeds, the point stays at 0.5 and each logged distance is a step length.
        return fail_text("cannot evaluate");
    };
    // With no accepted point there is no reason to ask for a new gradient, so this stub only
    // returns an error.
    const optimizer::PointGradient unused = [](std::span<const double>) -> TextResult<std::vector<double>> {
        return fail_text("not asked");
    };
    auto outcome = optimizer::trust_region_minimize(failing, unused, {{0.5}, 3.0, {1.0}}, 1000);
    EXPECT_TRUE(outcome.converged);
    EXPECT_LT(outcome.n_iter, 1000u);
    // Params and value must be exactly those of the start, since nothing better was found.
    EXPECT_EQ(outcome.params, std::vector<double>{0.5});
    EXPECT_EQ(outcome.value, 3.0);
    // First step -H g = -0.1 inside the radius 0.2; each rejection quarters the radius and
    // from the sixth on halves it again.
    const auto& d = log.distances;
    ASSERT_GT(d.size(), 7u);
    EXPECT_NEAR(d[0], 0.1, 1e-15);
    // The first rejection cuts the radius from 0.2 to 0.05. The uncut step was only 0.1 long, so
    // this ratio is one half and not one quarter.
    EXPECT_NEAR(d[1], 0.05, 1e-15);
    for (std::size_t i = 2; i <= 5; ++i) EXPECT_NEAR(d[i] / d[i - 1], 0.25, 1e-12) << i;
    // The sixth rejection applies both cuts, 1/4 times 1/2, which gives 0.125.
    EXPECT_NEAR(d[6] / d[5], 0.125, 1e-12);
    // The initial radius comes back twice before the loop gives up.
    EXPECT_EQ(std::count_if(d.begin(), d.end(), [](double s) { return std::abs(s - 0.1) < 1e-15; }), 3);
}

TEST(BrentMinimize, FindsTheMinimumOfASmoothFunctionInItsBracket) {
    std::size_t calls = 0;
    const auto f = [&](double x) {
        ++calls;
        // The quartic term keeps the function from being an exact parabola, so a single parabolic
        // step cannot land on the answer. The minimum stays at 0.7 with value -2.
        return (x - 0.7) * (x - 0.7) + 0.1 * std::pow(x - 0.7, 4) - 2.0;
    };
    const optimizer::LineMinimum minimum = optimizer::brent_minimize(f, -3.0, 5.0, 40);
    // The function is flat near its minimum, so an error of 1e-4 in x changes the value by only
    // about 1e-8. That is why the two tolerances differ.
    EXPECT_NEAR(minimum.x, 0.7, 1e-4);
    EXPECT_NEAR(minimum.value, -2.0, 1e-8);
    // The bound allows one initial evaluation and one more for each of the 40 iterations.
    EXPECT_LE(calls, 41u);
}

TEST(RegressionPolish, MovesPoorCoefficientsAndKeepsOptimalOnesExactly) {
    const SarimaxObjective objective = regression_objective(2);
    const SarimaxConfig& config = objective.config();
    const std::vector<double> x0 = regression_start(config);
    // The optimisers minimise, so values here are negative log-likelihoods and smaller is better.
    const double f0 = -*objective.eval_loglike(x0);
    const optimizer::PolishedPoint moved = optimizer::polish_regression(objective, x0, f0);
    // The start has zero regression coefficients while the data were built with 0.8 and -0.4, so a
    // drop of more than 1 is expected.
    EXPECT_LT(moved.value, f0 - 1.0);
    EXPECT_NEAR(moved.value, -*objective.eval_loglike(moved.x), 1e-12 * std::abs(moved.value));
    // Polishing may move only the regression block. Trend, AR, MA and variance entries must be
    // identical, hence the exact comparison.
    EXPECT_EQ(optimizer::remove_exog_block(moved.x, config), optimizer::remove_exog_block(x0, config));

    // At the generalised least-squares coefficients no probe improves the value.
    const optimizer::ProfiledSarimaxObjective profiled(objective.series(), objective.exog(), config);
    // The profiled objective takes a vector without the regression block and returns the full one,
    // with the solved coefficients put back in their place.
    const auto gls = profiled.eval_profiled(optimizer::remove_exog_block(x0, config));
    ASSERT_TRUE(gls) << gls.error();
    const optimizer::PolishedPoint kept = optimizer::polish_regression(objective, gls->full_params, gls->negloglike);
    // Exact equality requires that the input point itself is returned when nothing improves, not a
    // copy shifted by rounding.
    EXPECT_EQ(kept.x, gls->full_params);
    EXPECT_EQ(kept.value, gls->negloglike);
}

TEST(TrustRegionFit, IterationCapZeroStillPolishes) {
    const SarimaxObjective objective = regression_objective(2);
    const std::vector<double> x0 = regression_start(objective.config());
    auto fit = optimizer::fit_trust_region_single(objective, x0, objective.config(), 0);
    ASSERT_TRUE(fit) << fit.error().display();
    EXPECT_EQ(fit->method, "trust-region");
    EXPECT_EQ(fit->outcome.n_iter, 0u);
    EXPECT_FALSE(fit->outcome.converged);
    // With zero iterations the improvement can come only from the polish, which therefore has to
    // run even when the loop does not.
    EXPECT_LT(fit->outcome.value, -*objective.eval_loglike(x0) - 1.0);
}

TEST(TrustRegionFit, UnusableStartFallsBackToNelderMead) {
    const SarimaxObjective objective = regression_objective(1);
    std::vector<double> x0 = regression_start(objective.config());
    // The last entry is the unconstrained variance, so NaN here spoils the likelihood at the
    // start. The fit must still succeed, and the method name tells the caller which optimiser
    // produced the result.
    x0.back() = std::numeric_limits<double>::quiet_NaN();
    auto fit = optimizer::fit_trust_region_single(objective, x0, objective.config(), 50);
    ASSERT_TRUE(fit) << fit.error().display();
    EXPECT_EQ(fit->method, "nelder-mead (fallback)");
}

TEST(ProfileTrustRegionFit, WithoutRegressorsIsTheTrustRegionFit) {
    const std::vector<double> y = regression_data(150, 1).y;
    const SarimaxObjective objective(y, {}, test_support::make_config({1, 0, 1, 0, 0, 0, 0}, Trend::TrendConstant));
    const std::vector<double> x0 = regression_start(objective.config());
    auto plain = optimizer::fit_trust_region_single(objective, x0, objective.config(), 40);
    // Passing false would permit a warm-up, but without regressors the whole budget of 40 must go
    // to the plain fit. Any split would break the exact comparisons below.
    auto profiled = optimizer::fit_profile_trust_region(objective, x0, objective.config(), 40, false);
    ASSERT_TRUE(plain && profiled);
    EXPECT_EQ(profiled->method, "trust-region");
    EXPECT_EQ(profiled->outcome.params, plain->outcome.params);
    EXPECT_EQ(profiled->outcome.value, plain->outcome.value);
    EXPECT_EQ(profiled->outcome.n_iter, plain->outcome.n_iter);
}

TEST(ProfileTrustRegionFit, WarmUpTakesThreeQuartersOfTheBudget) {
    const SarimaxObjective objective = regression_objective(2);
    const SarimaxConfig& config = objective.config();
    const std::vector<double> x0 = regression_start(config);
    auto warm_up = optimizer::fit_trust_region_single(objective, x0, config, 3);
    ASSERT_TRUE(warm_up);
    // This confirms that the warm-up uses its full three iterations. Otherwise the lower bound of
    // 3 on the combined count would not follow.
    ASSERT_EQ(warm_up->outcome.n_iter, 3u);
    auto fit = optimizer::fit_profile_trust_region(objective, x0, config, 4, false);
    ASSERT_TRUE(fit) << fit.error().display();
    EXPECT_EQ(fit->method, "profile-trust-region");
    EXPECT_GE(fit->outcome.n_iter, 3u);
    // A cap of 4 gives 3 iterations to the warm-up and leaves 1 for the profiled loop, and the
    // reported count covers both.
    EXPECT_LE(fit->outcome.n_iter, 4u);
    EXPECT_LE(fit->outcome.value, warm_up->outcome.value);

    // Without a warm-up (cap below 2, or a given start) the profiled loop still runs.
    for (auto [cap, given] : {std::pair<std::size_t, bool>{0, false}, {1, false}, {4, true}}) {
        auto bare = optimizer::fit_profile_trust_region(objective, x0, config, cap, given);
        ASSERT_TRUE(bare) << bare.error().display();
        // The profiled loop may take one iteration even when the cap is 0, so the bound is the
        // larger of the cap and 1.
        EXPECT_LE(bare->outcome.n_iter, std::max<std::size_t>(cap, 1));
        EXPECT_LT(bare->outcome.value, -*objective.eval_loglike(x0));
        // The start has six entries, two of them regression coefficients. Removing that block must
        // leave four, which shows that the result is a full parameter vector.
        EXPECT_EQ(optimizer::remove_exog_block(bare->outcome.params, config).size(), x0.size() - 2);
    }
}

TEST(ProfileTrustRegionFit, RefusesRegressionModelsWithoutColumns) {
    const std::vector<double> y = regression_data(150, 1).y;
    const SarimaxConfig config = test_support::make_config({1, 0, 1, 0, 0, 0, 0}, Trend::TrendConstant, 1);
    // The configuration announces one regressor but no column is supplied. Building the objective
    // is accepted, and the refusal is expected from the fit.
    const SarimaxObjective objective(y, {}, config);
    auto fit = optimizer::fit_profile_trust_region(objective, regression_start(config), config, 10, false);
    ASSERT_FALSE(fit);
    EXPECT_EQ(fit.error().display(), "invalid input: profile-trust-region requires exog columns when n_exog > 0");
}

TEST(TrustRegionFits, BothReachTheBoundedQuasiNewtonOptimumOfARegressionWithTrend) {
    const SarimaxObjective objective = regression_objective(2);
    const SarimaxConfig& config = objective.config();
    const std::vector<double> x0 = regression_start(config);
    auto reference = multistart::fit_lbfgsb_single(objective, x0, config, 500);
    auto plain = optimizer::fit_trust_region_single(objective, x0, config, 500);
    // The final true marks the start as given, so there is no warm-up and the profiled loop is
    // tested from the same point as the others.
    auto profiled = optimizer::fit_profile_trust_region(objective, x0, config, 500, true);
    ASSERT_TRUE(reference && plain && profiled);
    // The bound is one-sided: a fit may end lower than the reference, but not more than 1e-3 above
    // it.
    EXPECT_LT(plain->outcome.value, reference->outcome.value + 1e-3);
    EXPECT_LT(profiled->outcome.value, reference->outcome.value + 1e-3);
    // The profiled fit must report the full likelihood at the parameters it returns, so its value
    // can be compared with those of the other methods.
    EXPECT_NEAR(profiled->outcome.value, -*objective.eval_loglike(profiled->outcome.params),
                1e-9 * std::abs(profiled->outcome.value));
}
