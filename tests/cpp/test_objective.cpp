// The exact-likelihood objective (gradient, template reuse, penalty), the CSS likelihood
// and the regression-block helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/params.hpp"
#include "model/transforms.hpp"
#include "optimizer/local/preconditioned_lbfgsb.hpp"
#include "optimizer/objectives/css_curvature.hpp"
#include "optimizer/objectives/css_objective.hpp"
#include "optimizer/starts/fit_checks.hpp"
#include "optimizer/starts/warm_start.hpp"
#include "statespace/system/pipeline.hpp"
#include "test_support.hpp"
#include "optimizer/objectives/exog_block.hpp"
#include "optimizer/objectives/profiled_objective.hpp"
#include "optimizer/objectives/sarimax_objective.hpp"

using namespace velkora;
using optimizer::SarimaxObjective;

namespace {

// Tests the functions a fit minimises: the exact likelihood, its version with the regression
// coefficients profiled out, and the conditional sum of squares (CSS). Analytic gradients are held
// against central differences, and values against hand computation or a second route through the
// library. A panel row becomes a configuration, then a simulated series, then an objective, and
// its points are converted to unconstrained coordinates before use. Objectives reuse internal
// storage between evaluations, so several tests visit points in a deliberate order and compare
// with a fresh instance. Points that cannot be evaluated must cost a finite penalty.
struct ObjectiveCase {
    std::string name;
    SarimaxOrder order;
    Trend trend = Trend::TrendNone;
    std::size_t n_exog = 0;
    bool concentrate = false;
    bool simple_differencing = false;
    std::vector<double> constrained;   // a point inside the admissible region
    std::vector<double> other;         // a second such point
};

// The enforcement flags keep their defaults, so the panel covers one setting of them.
SarimaxConfig panel_config(const ObjectiveCase& c) {
    SarimaxConfig config;
    config.order = c.order;
    config.trend = c.trend;
    config.n_exog = c.n_exog;
    config.concentrate_scale = c.concentrate;
    config.simple_differencing = c.simple_differencing;
    return config;
}

// A seasonal random walk with AR noise, a drift and regressor effects: enough structure
// for every block of the panel.
std::vector<double> test_series(std::size_t n, const ExogColumns& exog) {
    // The fixed seed makes repeated calls return the same series, which the tests that build two
    // objectives from one row rely on. The numbers drawn may differ between standard libraries, so
    // expectations should not depend on particular values.
    std::mt19937 gen(7);
    std::normal_distribution<double> noise;
    std::vector<double> y(n);
    double ar = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        ar = 0.6 * ar + noise(gen);
        // A drift of 0.05 per step, a sine that repeats about every 12 steps (2 pi / 0.5236) and
        // the AR noise.
        y[t] = 0.05 * static_cast<double>(t) + 2.0 * std::sin(static_cast<double>(t) * 0.5236) + ar;
        // The regressor effects are 0.5, 1.5 and so on by column, which gives each coefficient a
        // distinct non-zero value to be estimated.
        for (std::size_t j = 0; j < exog.size(); ++j) y[t] += (0.5 + static_cast<double>(j)) * exog[j][t];
        // The value 12 steps back is already complete when it is read. The first 12 values have no
        // such predecessor and go without the term.
        if (t >= 12) y[t] += 0.3 * y[t - 12];
    }
    return y;
}

// Uses its own seed, so the regressors are not the noise that drives the series. With k = 0 the
// result is an empty list, which stands for no regressors.
ExogColumns test_exog(std::size_t n, std::size_t k) {
    std::mt19937 gen(11);
    std::normal_distribution<double> noise;
    ExogColumns exog(k, std::vector<double>(n));
    for (auto& column : exog)
        for (double& v : column) v = noise(gen);
    return exog;
}

// Panel points are written as model coefficients, but the objectives take the optimiser's
// coordinates, where the variance, if present, is a logarithm. Passing a panel point directly
// would evaluate a different model.
std::vector<double> unconstrained(const std::vector<double>& constrained, const SarimaxConfig& config) {
    auto x = transform_params_inner(constrained, config, false);
    EXPECT_TRUE(x) << x.error().display();
    return *x;
}

// Each point lists trend, regressors, AR, MA, seasonal AR, seasonal MA and variance, and its
// length must match the model. ct_trend_sarma has 2 + 1 + 2 + 1 + 1 + 1 + 1 = 9 entries;
// seasonal_ar_exog concentrates the scale and has 2 + 1 + 1 = 4. Other tests pick rows by index,
// so new rows belong at the end.
const std::vector<ObjectiveCase> kPanel = {
    {"arma11", {1, 0, 1, 0, 0, 0, 0}, Trend::TrendConstant, 0, false, false, {0.3, 0.5, -0.2, 1.5},
     {0.1, 0.2, 0.4, 0.8}},
    {"airline", {0, 1, 1, 0, 1, 1, 12}, Trend::TrendNone, 0, false, false, {-0.4, -0.5, 1.2}, {-0.1, -0.7, 0.9}},
    {"seasonal_ar_exog", {1, 1, 0, 1, 0, 0, 12}, Trend::TrendNone, 2, true, false, {0.4, 0.6, 0.2, 0.3},
     {-0.5, 1.1, -0.4, 0.6}},
    {"ct_trend_sarma", {2, 0, 1, 1, 0, 1, 4}, Trend::TrendConstantLinear, 1, false, false,
     {0.5, 0.01, 0.3, 0.4, -0.2, 0.3, 0.2, -0.3, 1.1},
     {0.1, 0.02, 0.6, 0.1, 0.1, -0.4, -0.3, 0.4, 0.7}},
    {"simple_differencing", {1, 1, 1, 0, 1, 1, 12}, Trend::TrendNone, 1, false, true, {0.5, 0.2, -0.3, -0.4, 1.0},
     {0.9, -0.3, 0.2, -0.6, 1.4}},
};

// The objective on the series as the fit driver would prepare it.
SarimaxObjective make_objective(const ObjectiveCase& c) {
    const SarimaxConfig config = panel_config(c);
    const std::size_t n = 160;
    const ExogColumns exog = test_exog(n, c.n_exog);
    const std::vector<double> y = test_series(n, exog);
    auto prepared = pipeline::prepare_endog(y, config, exog);
    EXPECT_TRUE(prepared);
    // Simple differencing shortens the series before the filter sees it, by 1 + 12 = 13 values in
    // the panel's case, so the regressors must be the differenced ones too. In the other rows the
    // filter gets them as they are.
    ExogColumns in_effect = c.simple_differencing ? prepared->exog.value_or(ExogColumns{}) : exog;
    return SarimaxObjective(prepared->series, std::move(in_effect), config);
}

class ObjectivePanel : public testing::TestWithParam<ObjectiveCase> {};

}  // namespace

TEST_P(ObjectivePanel, GradientMatchesCentralDifferencesOfTheValue) {
    const ObjectiveCase& c = GetParam();
    const SarimaxObjective objective = make_objective(c);
    std::vector<double> x = unconstrained(c.constrained, objective.config());

    auto vg = objective.eval_negloglike_with_gradient(x);
    ASSERT_TRUE(vg) << vg.error();
    ASSERT_EQ(vg->gradient.size(), x.size());
    // The value-only filter carries the covariance by its increments, the tangent pass in
    // full: the two agree to the rounding of the diffuse start.
    const double value = -*objective.eval_loglike(x);
    EXPECT_NEAR(vg->value, value, 1e-9 * std::max(1.0, std::abs(value)));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double xi = x[i];
        // The step grows with the coordinate, so large entries are not lost to rounding, and the
        // added 1 keeps it from vanishing at zero.
        const double h = 1e-5 * (std::abs(xi) + 1.0);
        x[i] = xi + h;
        const double up = objective.cost(x);
        x[i] = xi - h;
        const double down = objective.cost(x);
        // The saved value is put back instead of undoing the step by arithmetic, so rounding does
        // not build up while the later entries are checked.
        x[i] = xi;
        const double numeric = (up - down) / (2.0 * h);
        // The tolerance is relative for large derivatives and absolute below 1, where a relative
        // one would ask more than the differences can deliver.
        EXPECT_NEAR(vg->gradient[i], numeric, 1e-4 * std::max(1.0, std::abs(numeric))) << "entry " << i;
    }
}

TEST_P(ObjectivePanel, ReusedTemplateGivesTheValuesOfAFreshObjective) {
    const ObjectiveCase& c = GetParam();
    const SarimaxObjective reused = make_objective(c);
    const std::vector<double> first = unconstrained(c.constrained, reused.config());
    const std::vector<double> second = unconstrained(c.other, reused.config());

    // Fills the template with the first point, so anything the next evaluation fails to overwrite
    // would show up as a difference from the fresh objective.
    ASSERT_TRUE(reused.eval_loglike(first));
    auto again = reused.eval_negloglike_with_gradient(second);
    ASSERT_TRUE(again) << again.error();

    const SarimaxObjective fresh = make_objective(c);
    auto expected = fresh.eval_negloglike_with_gradient(second);
    ASSERT_TRUE(expected);
    EXPECT_DOUBLE_EQ(again->value, expected->value);
    for (std::size_t i = 0; i < second.size(); ++i) EXPECT_DOUBLE_EQ(again->gradient[i], expected->gradient[i]);
    // Back at the first point after the second: the template follows in both directions.
    EXPECT_DOUBLE_EQ(*reused.eval_loglike(first), *fresh.clone()->eval_loglike(first));
}

TEST_P(ObjectivePanel, LogLikelihoodIsThePipelineValueAtTheConstrainedPoint) {
    const ObjectiveCase& c = GetParam();
    const SarimaxConfig config = panel_config(c);
    // Length and generators must match those in make_objective, as the two routes are compared on
    // the same data.
    const std::size_t n = 160;
    const ExogColumns exog = test_exog(n, c.n_exog);
    const std::vector<double> y = test_series(n, exog);
    auto params = SarimaxParams::from_flat(c.constrained, config);
    ASSERT_TRUE(params);
    // This route starts from the constrained coefficients and the undifferenced series. Agreement
    // therefore covers the inverse transform and the preparation of the data as well as the
    // filter.
    auto reference = pipeline::kalman_eval(y, *params, config, exog);
    ASSERT_TRUE(reference) << reference.error().display();

    const SarimaxObjective objective = make_objective(c);
    auto loglike = objective.eval_loglike(unconstrained(c.constrained, config));
    ASSERT_TRUE(loglike) << loglike.error();
    EXPECT_NEAR(*loglike, reference->loglike, 1e-9 * std::abs(reference->loglike));
}

// The regression coefficients that the profiled objective estimates minimise the full
// objective along their block, and the profiled value is the full value there.
TEST_P(ObjectivePanel, ProfiledValueIsTheFullValueAtItsGlsEstimate) {
    const ObjectiveCase& c = GetParam();
    const SarimaxObjective objective = make_objective(c);
    const SarimaxConfig& config = objective.config();
    const optimizer::ProfiledSarimaxObjective profiled(objective.series(), objective.exog(), config);
    // The profiled objective takes the vector without the regression block, since it estimates
    // those coefficients itself at each point.
    const std::vector<double> x = optimizer::remove_exog_block(unconstrained(c.constrained, config), config);

    auto eval = profiled.eval_profiled(x);
    ASSERT_TRUE(eval) << eval.error();
    // The full vector is the given one with the estimates inserted, so taking the block out again
    // must return the input bit for bit.
    EXPECT_EQ(optimizer::remove_exog_block(eval->full_params, config), x);
    EXPECT_EQ(eval->params.exog.size(), c.n_exog);
    const double full = objective.cost(eval->full_params);
    EXPECT_NEAR(eval->negloglike, full, 1e-9 * std::abs(full));

    // The regression block starts directly after the trend terms. In rows without regressors the
    // loop is empty and the test reduces to the equality of the two values.
    const std::size_t first = trend_param_count(config.trend);
    for (std::size_t j = first; j < first + c.n_exog; ++j)
        for (double side : {-1.0, 1.0}) {
            std::vector<double> moved = eval->full_params;
            moved[j] += side * 1e-3 * (std::abs(moved[j]) + 1.0);
            // A strict inequality works because the objective has a strict minimum along each
            // coefficient, so a relative move of 1e-3 to either side must cost more.
            EXPECT_GT(objective.cost(moved), full) << "coefficient " << j - first;
        }
}

TEST_P(ObjectivePanel, ProfiledGradientMatchesCentralDifferences) {
    const ObjectiveCase& c = GetParam();
    const SarimaxObjective objective = make_objective(c);
    const SarimaxConfig& config = objective.config();
    const optimizer::ProfiledSarimaxObjective profiled(objective.series(), objective.exog(), config);
    std::vector<double> x = optimizer::remove_exog_block(unconstrained(c.other, config), config);

    // The gradient has no entries for the regression coefficients. They sit at their minimum,
    // where the derivative along them is zero, so their own change with x adds nothing to first
    // order.
    auto gradient = profiled.analytical_gradient_negloglike(x);
    ASSERT_TRUE(gradient) << gradient.error();
    ASSERT_EQ(gradient->size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double xi = x[i];
        const double h = 1e-5 * (std::abs(xi) + 1.0);
        x[i] = xi + h;
        // Each shifted point estimates the regression coefficients afresh, so the difference
        // measures the profiled function and not the full one with fixed coefficients.
        const double up = *profiled.profiled_negloglike(x);
        x[i] = xi - h;
        const double down = *profiled.profiled_negloglike(x);
        x[i] = xi;
        const double numeric = (up - down) / (2.0 * h);
        EXPECT_NEAR((*gradient)[i], numeric, 1e-4 * std::max(1.0, std::abs(numeric))) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ObjectivePanel, testing::ValuesIn(kPanel),
                         [](const auto& info) { return info.param.name; });

TEST(SarimaxObjective, UnusablePointsCostThePenaltyAndStillGetAGradient) {
    const SarimaxObjective objective = make_objective(kPanel[0]);
    // The model has four parameters: constant, AR, MA and log variance. Two entries cannot be
    // mapped onto it.
    const std::vector<double> too_short = {0.1, 0.2};
    // The penalty is finite, unlike infinity, so a line search can still compare it with other
    // values and step back.
    EXPECT_EQ(objective.cost(too_short), 8.988465674311579e307);
    EXPECT_FALSE(objective.eval_loglike(too_short));
    const std::vector<double> gradient = objective.gradient(too_short);
    ASSERT_EQ(gradient.size(), 2U);
    for (double g : gradient) EXPECT_TRUE(std::isfinite(g));

    // Regressor columns that do not match the series: the filter refuses every point.
    SarimaxConfig config = panel_config(kPanel[0]);
    config.n_exog = 1;
    const SarimaxObjective broken(std::vector<double>(50, 1.0), ExogColumns{std::vector<double>(10, 0.0)}, config);
    // Five entries are the right length for constant, regressor, AR, MA and log variance, which
    // leaves the 10 regressor rows against 50 observations as the reason for the failure.
    const std::vector<double> x = {0.0, 0.5, 0.1, 0.2, 0.0};
    EXPECT_EQ(broken.cost(x), 8.988465674311579e307);
    auto loglike = broken.eval_loglike(x);
    ASSERT_FALSE(loglike);
    EXPECT_NE(loglike.error().find("exog column 0 has 10 rows"), std::string::npos) << loglike.error();
}

TEST(SarimaxObjective, GradientAgreesWithTheValueAndGradientPairAndTheCachedCost) {
    const SarimaxObjective objective = make_objective(kPanel[1]);
    const std::vector<double> x = unconstrained(kPanel[1].constrained, objective.config());
    const std::vector<double> g = objective.gradient(x);
    auto pair = objective.eval_negloglike_with_gradient(x);
    ASSERT_TRUE(pair);
    EXPECT_EQ(g, pair->gradient);
    // Asking again at the same point must return the same numbers, whether they are computed anew
    // or kept from the first call.
    EXPECT_EQ(objective.gradient(x), g);
    // The order of calls matters. The filter that computes a value alone agrees with the gradient
    // pass just to rounding, so exact equality relies on the cost being the one cached by the
    // gradient at this point.
    EXPECT_EQ(objective.cost(x), pair->value);
    auto alone = objective.analytical_gradient_negloglike(x);
    ASSERT_TRUE(alone);
    EXPECT_EQ(*alone, g);
}

TEST(CssLoglike, HandComputedAutoregression) {
    SarimaxConfig config;
    config.order = {1, 0, 0, 0, 0, 0, 0};
    // The AR coefficient is 0.5 and the variance 1. The variance does not enter the expected
    // value, because the scale is taken from the residuals.
    auto params = SarimaxParams::from_flat(std::vector<double>{0.5, 1.0}, config);
    ASSERT_TRUE(params);
    const std::vector<double> y = {1, 2, 0, 1, 3};
    // Residuals 1.5, -1, 1, 2.5 from t = 1.
    const double expected = -2.0 * std::log(10.5 / 4.0) - 2.0;
    // The squares 2.25 + 1 + 1 + 6.25 sum to 10.5 over four residuals; the first observation
    // serves just as the lag of the second. The value is -n/2 log(SSR/n) - n/2 with n = 4, without
    // the constant in 2 pi.
    EXPECT_DOUBLE_EQ(css::css_loglike_with_exog(y, config, *params), expected);
}

TEST(CssLoglike, DifferencedRegressorsAlignAtTheEndAndMaResidualsRecurse) {
    SarimaxConfig config;
    config.order = {0, 1, 1, 0, 0, 0, 0};
    config.n_exog = 1;
    // In order: regressor effect 2, MA coefficient 0.5 and variance 1.
    auto params = SarimaxParams::from_flat(std::vector<double>{2.0, 0.5, 1.0}, config);
    ASSERT_TRUE(params);
    const std::vector<double> y = {0, 3, 4, 9, 10};
    const ExogColumns exog = {{0, 1, 1, 3, 3}};
    // w = diff(y) - 2 diff(x) = [1, 1, 1, 1]; e = 1, 0.5, 0.75 from t = 1.
    const double ssr = 1.0 + 0.25 + 0.5625;
    // The residuals recurse as e[t] = w[t] - 0.5 e[t-1]: 1 - 0 = 1, 1 - 0.5 = 0.5 and 1 - 0.25 =
    // 0.75. Four differences leave three residuals, because the first is used up as the starting
    // lag.
    EXPECT_DOUBLE_EQ(css::css_loglike_with_exog(y, config, *params, exog), -1.5 * std::log(ssr / 3.0) - 1.5);
    // Without a coefficient per column the regressors are ignored.
    config.n_exog = 0;
    auto no_exog = SarimaxParams::from_flat(std::vector<double>{0.5, 1.0}, config);
    ASSERT_TRUE(no_exog);
    EXPECT_DOUBLE_EQ(css::css_loglike_with_exog(y, config, *no_exog, exog),
                     css::css_loglike_with_exog(y, config, *no_exog));
}

namespace {

// A trending, seasonal series of 120 values with one regressor that enters it.
std::pair<std::vector<double>, ExogColumns> css_test_sample() {
    std::vector<double> y(120);
    ExogColumns exog{std::vector<double>(y.size())};
    for (std::size_t t = 0; t < y.size(); ++t) {
        exog[0][t] = std::sin(0.7 * static_cast<double>(t));
        // The remainder is taken in integers before the conversion, so the last term jumps about
        // irregularly with period 17. It serves as noise without a random generator.
        y[t] = 0.1 * static_cast<double>(t) + std::cos(1.3 * static_cast<double>(t)) + 0.5 * exog[0][t] +
               0.3 * std::sin(2.1 * static_cast<double>(t * t % 17));
    }
    // The members of a returned pair are not moved implicitly, so std::move avoids copying both
    // containers.
    return {std::move(y), std::move(exog)};
}

}  // namespace

// The analytic gradient of the CSS objective against central differences of its cost, over
// regular and seasonal blocks, coefficients exactly zero (lags that drop out of the reduced
// polynomials), a regressor and a free variance.
TEST(CssObjective, GradientMatchesCentralDifferences) {
    struct GradientCase {
        SarimaxOrder order;
        std::size_t n_exog;
        bool concentrate;
        std::vector<double> x;
        Trend trend = Trend::TrendNone;
        bool simple_differencing = false;
    };
    // The vectors are in unconstrained coordinates. In the first row 0.5 is the regressor effect,
    // 0.0 the AR term, 0.3 and 0.0 the MA terms, 0.0 the seasonal AR, 0.4 the seasonal MA and the
    // final 0.0 the log variance. Rows that concentrate the scale end without that last entry.
    const std::vector<GradientCase> cases{
        {{1, 1, 2, 1, 0, 1, 4}, 1, false, {0.5, 0.0, 0.3, 0.0, 0.0, 0.4, 0.0}},
        {{1, 1, 2, 1, 0, 1, 4}, 1, false, {0.4, 0.3, -0.2, 0.1, 0.2, -0.3, 0.0}},
        {{2, 0, 1, 0, 0, 0, 0}, 0, true, {0.8, -0.4, 0.6}},
        {{0, 1, 1, 2, 1, 1, 12}, 0, true, {-0.4, 0.3, -0.2, -0.5}},
        {{3, 1, 0, 1, 0, 0, 4}, 1, true, {-1.0, 0.9, 0.6, 0.5, -0.7}},
        {{2, 0, 1, 0, 0, 0, 0}, 0, true, {0.7, 0.8, -0.4, 0.6}, Trend::TrendConstant},
        {{1, 1, 1, 0, 0, 0, 0}, 1, false, {0.1, 0.02, 0.4, 0.3, -0.2, 0.0}, Trend::TrendConstantLinear},
        {{1, 1, 1, 1, 0, 0, 4}, 0, true, {0.03, 0.4, -0.3, 0.2}, Trend::TrendLinear, true},
    };
    const auto [y, exog] = css_test_sample();
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SarimaxConfig config;
        config.order = cases[c].order;
        config.n_exog = cases[c].n_exog;
        config.concentrate_scale = cases[c].concentrate;
        config.trend = cases[c].trend;
        config.simple_differencing = cases[c].simple_differencing;
        const ExogColumns columns = cases[c].n_exog > 0 ? exog : ExogColumns{};
        // The objective works on data that are already differenced, so the sample is prepared once
        // here and not per evaluation.
        const auto differenced = differencing::seasonal_then_regular(y, columns, config.order);
        const optimizer::CssObjective objective(differenced, config);
        const std::vector<double>& x = cases[c].x;
        ASSERT_EQ(x.size(), config.param_count()) << c;
        std::vector<double> gradient(x.size());
        const double value = objective.cost_with_gradient(x, gradient);
        // Exact equality: an optimiser may mix calls with and without the gradient, and the two
        // must not disagree even in the last digit.
        EXPECT_EQ(value, objective.cost(x)) << c;
        for (std::size_t i = 0; i < x.size(); ++i) {
            std::vector<double> up = x, down = x;
            up[i] += 1e-6;
            down[i] -= 1e-6;
            // Dividing by 2e-6 matches the shift of 1e-6 to either side.
            const double central = (objective.cost(up) - objective.cost(down)) / 2e-6;
            EXPECT_NEAR(gradient[i], central, 1e-5 * (1.0 + std::abs(central))) << c << " " << i;
        }
    }
}

// One objective evaluates its points in one reused workspace: lags that drop out of the
// reduced polynomials at one point and come back at the next, and a point it cannot
// evaluate between them, leave every value and gradient as a fresh objective gives it.
TEST(CssObjective, ReusedWorkspaceGivesTheValuesOfAFreshObjective) {
    const auto [y, exog] = css_test_sample();
    SarimaxConfig config;
    config.order = {1, 1, 2, 1, 0, 1, 4};
    config.n_exog = 1;
    config.trend = Trend::TrendConstant;
    const auto differenced = differencing::seasonal_then_regular(y, exog, config.order);
    // The zeros sit at the AR, second MA and seasonal AR terms, so those lags vanish here and come
    // back with the dense point, which has no zero coefficient.
    const std::vector<double> sparse{0.2, 0.5, 0.0, 0.3, 0.0, 0.0, 0.4, 0.0};
    const std::vector<double> dense{-0.1, 0.4, 0.3, -0.2, 0.1, 0.2, -0.3, 0.0};
    const std::vector<double> unusable{0.2, 0.5, 0.0, 0.3, 0.0, 0.0, std::nan(""), 0.0};
    const optimizer::CssObjective reused(differenced, config);
    // The sequence covers the transitions that could leave stale data behind: from sparse to
    // dense, from dense to a point that cannot be evaluated, and from that point back to a usable
    // one.
    for (const auto* x : {&sparse, &dense, &unusable, &sparse, &dense}) {
        const optimizer::CssObjective fresh(differenced, config);
        std::vector<double> expected(x->size()), gradient(x->size());
        const double expected_value = fresh.cost_with_gradient(*x, expected);
        EXPECT_EQ(reused.cost_with_gradient(*x, gradient), expected_value);
        // A NaN is unequal to itself, so this also requires that the gradient at the unusable
        // point holds ordinary numbers.
        EXPECT_EQ(gradient, expected);
        EXPECT_EQ(reused.cost(*x), fresh.cost(*x));
    }
    std::vector<double> gradient(dense.size());
    // Without these last two checks the loop could pass with both objectives returning the penalty
    // everywhere.
    EXPECT_EQ(reused.cost_with_gradient(unusable, gradient), 8.988465674311579e307);
    EXPECT_NE(reused.cost_with_gradient(dense, gradient), 8.988465674311579e307);
}

TEST(CssObjective, TooShortSeriesGivesMinusInfinityAndThePenalty) {
    SarimaxConfig config;
    config.order = {2, 1, 0, 0, 0, 0, 0};
    auto params = SarimaxParams::from_flat(std::vector<double>{0.1, 0.1, 1.0}, config);
    // One difference leaves two values and the two AR lags use both, so there is no residual to
    // compute a variance from.
    const std::vector<double> y = {1.0, 2.0, 4.0};
    EXPECT_EQ(css::css_loglike_with_exog(y, config, *params), -std::numeric_limits<double>::infinity());
    const auto differenced = differencing::seasonal_then_regular(y, {}, config.order);
    const optimizer::CssObjective objective(differenced, config);
    EXPECT_EQ(objective.cost(std::vector<double>{0.1, 0.1, 0.0}), 8.988465674311579e307);
    // A vector of the wrong length costs the same penalty as a series that is too short.
    EXPECT_EQ(objective.cost(std::vector<double>{0.1}), 8.988465674311579e307);
    // Filled with ones, so the zeros expected afterwards must have been written by the call.
    std::vector<double> gradient{1.0, 1.0, 1.0};
    EXPECT_EQ(objective.cost_with_gradient(std::vector<double>{0.1, 0.1, 0.0}, gradient), 8.988465674311579e307);
    EXPECT_EQ(gradient, std::vector<double>(3, 0.0));
}

// At a CSS estimate the curvature of the CSS objective is that of the exact likelihood of the
// differenced series (with the scale profiled out, as it is near a maximum), and the
// log-variance's entry n / 2: over a stationary model with a constant and a seasonal one on
// the differenced series as the selection refits it.
TEST(CssCurvature, IsTheExactLikelihoodsCurvatureAtACssEstimate) {
    struct CurvatureCase {
        SarimaxOrder order;
        Trend trend;
    };
    // ARMA(1,1) noise around 2, and the same summed once and seasonally.
    const std::vector<double> e = test_support::white_noise(400, 3);
    std::vector<double> stationary(e.size()), integrated(e.size());
    double previous = 0.0;
    for (std::size_t t = 0; t < e.size(); ++t) {
        // The recursion has an AR coefficient of 0.5 and an MA coefficient of 0.3; the first step
        // has no earlier shock to add.
        previous = 0.5 * previous + e[t] + (t > 0 ? 0.3 * e[t - 1] : 0.0);
        stationary[t] = 2.0 + previous;
        // Undoes one regular and one seasonal difference: (1 - L)(1 - L^12) expands to 1 - L -
        // L^12 + L^13, hence two terms added and one subtracted. Values before the start count as
        // zero.
        integrated[t] = previous + (t > 0 ? integrated[t - 1] : 0.0) + (t >= 12 ? integrated[t - 12] : 0.0) -
                        (t >= 13 ? integrated[t - 13] : 0.0);
    }
    for (const CurvatureCase& c : {CurvatureCase{{1, 0, 1, 0, 0, 0, 0}, Trend::TrendConstant},
                                   CurvatureCase{{1, 1, 1, 0, 1, 1, 12}, Trend::TrendNone}}) {
        SarimaxConfig config;
        config.order = c.order;
        config.trend = c.trend;
        // Where the model differences, the exact likelihood is taken on the differenced series, so
        // that both curvatures describe the same observations.
        config.simple_differencing = c.order.d + c.order.D > 0;
        const std::vector<double>& y = c.order.d > 0 ? integrated : stationary;
        const differencing::SampleDifferences sample(y, {}, config.order);
        auto start = optimizer::validate_and_get_start_params(sample, config);
        ASSERT_TRUE(start) << start.error().display();
        const auto css = optimizer::run_css_optimization(sample, config, *start, 300);
        ASSERT_TRUE(css);
        const Eigen::MatrixXd curvature = optimizer::css_curvature(sample, config, *css);
        const auto m = static_cast<Eigen::Index>(config.param_count());
        ASSERT_EQ(curvature.rows(), m);
        const double n = static_cast<double>(sample.seasonal_first().series.size());
        // With the variance at SSR/n, the second derivative of n/2 log(v) + SSR/(2v) in log(v) is
        // SSR/(2v) = n/2. The integrated case has 400 - 13 = 387 values and so an entry of 193.5.
        EXPECT_EQ(curvature(m - 1, m - 1), 0.5 * n);
        // At the estimate the sum of squares is flat in the coefficients, so the cross terms with
        // the log variance vanish. The zero tolerance demands exact zeros.
        EXPECT_TRUE(curvature.row(m - 1).head(m - 1).isZero(0.0));

        SarimaxConfig profiled = config;
        // Concentrating the scale removes the variance from the parameters, so the reference
        // covers the coefficients alone and is one row and column smaller.
        profiled.concentrate_scale = true;
        auto prepared = pipeline::prepare_endog(y, profiled, {});
        ASSERT_TRUE(prepared);
        const SarimaxObjective exact(prepared->series, {}, profiled);
        // Leaves off the last entry, the variance, which the profiled configuration has no place
        // for.
        std::vector<double> x = unconstrained(std::vector<double>(css->begin(), css->end() - 1), profiled);
        Eigen::MatrixXd reference(m - 1, m - 1);
        for (Eigen::Index i = 0; i + 1 < m; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const double step = 1e-5;
            // Column i of the reference is the central difference of the exact gradient along
            // coordinate i. Stepping up, down by two and up again brings the coordinate back
            // before the next column.
            x[at] += step;
            const std::vector<double> up = exact.gradient(x);
            x[at] -= 2.0 * step;
            const std::vector<double> down = exact.gradient(x);
            x[at] += step;
            for (Eigen::Index j = 0; j + 1 < m; ++j)
                reference(j, i) = (up[static_cast<std::size_t>(j)] - down[static_cast<std::size_t>(j)]) / (2.0 * step);
        }
        const Eigen::MatrixXd block = curvature.topLeftCorner(m - 1, m - 1);
        // The two likelihoods treat the beginning of the sample differently, so their curvatures
        // agree just approximately; 10 percent of the norm is allowed.
        EXPECT_LT((block - reference).norm(), 0.1 * reference.norm()) << "css\n" << block << "\nexact\n" << reference;
    }
}

// A CSS minimisation in the coordinates of a curvature reaches the lowest minimum, and no
// higher point than the plain one: from a start where the objective curves down along some
// direction (its curvature made positive definite) and from the computed start.
TEST(CssCurvature, GuidesTheCssMinimisationToTheSameMinimum) {
    const std::vector<double> y = test_series(300, {});
    SarimaxConfig config;
    config.order = {2, 1, 1, 0, 1, 1, 12};
    const differencing::SampleDifferences sample(y, {}, config.order);
    const optimizer::CssObjective css(sample.seasonal_first(), config);
    auto computed = optimizer::validate_and_get_start_params(sample, config);
    ASSERT_TRUE(computed);
    const auto minimum = optimizer::run_css_optimization(sample, config, *computed, 300);
    ASSERT_TRUE(minimum);
    // The result comes back as model coefficients and has to be transformed again before the
    // objective can price it.
    const double lowest = css.cost(unconstrained(*minimum, config));
    // Two AR terms, the MA term and the seasonal MA term are moved far away, while the variance at
    // index 4 is kept from the computed start.
    const std::vector<double> far{0.5, -0.5, 0.6, 0.2, (*computed)[4]};
    const std::vector<double> near = *computed;
    for (const std::vector<double>* start : {&far, &near}) {
        const Eigen::MatrixXd curvature = optimizer::css_curvature(sample, config, *start);
        Eigen::MatrixXd for_css = curvature;
        // Index 4 is the log variance, which the CSS value does not depend on because the scale
        // comes from the residuals. A curvature of 1 leaves that coordinate unscaled.
        for_css(4, 4) = 1.0;
        // Away from a minimum the matrix may have negative eigenvalues, with which it could not
        // define a change of coordinates.
        const auto definite = runners::positive_definite_curvature(for_css);
        ASSERT_TRUE(definite);
        const auto guided = optimizer::run_css_optimization(sample, config, *start, 300, *definite);
        const auto plain = optimizer::run_css_optimization(sample, config, *start, 300);
        ASSERT_TRUE(guided && plain);
        const double guided_cost = css.cost(unconstrained(*guided, config));
        // The slack is relative to the size of the cost, since both runs stop at a tolerance and
        // not at the exact minimum.
        EXPECT_LE(guided_cost, css.cost(unconstrained(*plain, config)) + 1e-6 * std::abs(lowest));
        // Beating the plain run would not suffice if both stopped early from the far start, so the
        // cost is also held against the minimum found from the computed one.
        EXPECT_NEAR(guided_cost, lowest, 1e-6 * std::abs(lowest));
    }
}

TEST(ProfiledObjective, RefusesWrongLengthsAndMissingColumns) {
    const ObjectiveCase& c = kPanel[2];  // two regressors
    const SarimaxObjective objective = make_objective(c);
    const SarimaxConfig& config = objective.config();
    const std::vector<double> x = optimizer::remove_exog_block(unconstrained(c.constrained, config), config);

    const optimizer::ProfiledSarimaxObjective profiled(objective.series(), objective.exog(), config);
    // This row concentrates the scale, so without its two regressors just the AR and seasonal AR
    // terms remain: two entries are expected and three are given.
    std::vector<double> longer = x;
    longer.push_back(0.0);
    auto mismatch = profiled.eval_profiled(longer);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "profiled parameter length mismatch: expected 2, got 3");

    // The configuration still asks for two regressors but one column is supplied. The message
    // counts from zero, so the second column is number 1.
    const optimizer::ProfiledSarimaxObjective one_column(objective.series(), ExogColumns{objective.exog()[0]},
                                                         config);
    auto missing = one_column.eval_profiled(x);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing exog column 1");
    // The gradient must report the same cause as the value, not a derivative computed from the one
    // column that is there.
    EXPECT_EQ(one_column.analytical_gradient_negloglike(x).error(), "missing exog column 1");
}

TEST(ExogBlock, InsertAfterTheTrendAndRemoveInverts) {
    SarimaxConfig config;
    config.trend = Trend::TrendConstantLinear;
    config.n_exog = 2;
    const std::vector<double> profiled = {1, 2, 3, 4};
    const std::vector<double> beta = {8, 9};
    // A constant and a linear trend take two places, so 8 and 9 go in after 1 and 2 and push 3 and
    // 4 back.
    const std::vector<double> full = optimizer::insert_exog_block(profiled, beta, config.trend);
    EXPECT_EQ(full, (std::vector<double>{1, 2, 8, 9, 3, 4}));
    EXPECT_EQ(optimizer::remove_exog_block(full, config), profiled);
    // Without a trend the block starts at the front, which shows that the position follows from
    // the trend type alone.
    EXPECT_EQ(optimizer::insert_exog_block(profiled, beta, Trend::TrendNone), (std::vector<double>{8, 9, 1, 2, 3, 4}));
}
