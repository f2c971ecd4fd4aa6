// Forecast recursion, integration under simple differencing, residuals and rolling origins.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "forecast/forecast_from_state.hpp"
#include "forecast/forecast_pipeline.hpp"
#include "forecast/residuals.hpp"
#include "forecast/rolling_forecast.hpp"
#include "forecast/rolling_origins.hpp"
#include "forecast/snapshot_memory_cap.hpp"
#include "forecast/undo_differencing.hpp"
#include "forecast/z_score.hpp"
#include "model/differencing.hpp"
#include "statespace/kalman/kalman.hpp"
#include "statespace/system/pipeline.hpp"
#include "statespace/system/state_space.hpp"

using namespace velkora;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A short order such as {1, 0, 0} leaves out the seasonal part. Settings that are not arguments
// here, such as the stationarity one changed by all_diffuse, keep their defaults.
SarimaxConfig forecast_config(SarimaxOrder order, Trend trend = Trend::TrendNone, std::size_t n_exog = 0,
                        bool simple_diff = false, bool concentrate = false) {
    SarimaxConfig c;
    c.order = order;
    c.trend = trend;
    c.n_exog = n_exog;
    c.simple_differencing = simple_diff;
    c.concentrate_scale = concentrate;
    return c;
}

// Flat vectors run trend, regression, AR, MA, seasonal AR, seasonal MA, variance. The variance is
// left out when the scale is concentrated, so the length of the list depends on the config as well
// as on the orders.
SarimaxParams params_of(const SarimaxConfig& config, const std::vector<double>& flat) {
    auto params = SarimaxParams::from_flat(flat, config);
    EXPECT_TRUE(params) << params.error().display();
    return *params;
}

// The default n = 10 agrees with the sample length that the forecast tests pass to
// forecast_from_state. No regressors are given to the system; those tests hand the regression
// coefficients to the forecast itself.
StateSpace state_space_of(const SarimaxConfig& config, const SarimaxParams& params, std::size_t n = 10) {
    auto ss = StateSpace::create(config, params, n);
    EXPECT_TRUE(ss) << ss.error().display();
    return *ss;
}

// Without the stationarity constraint the AR states have no stationary distribution to start from,
// so they start diffuse along with the differencing states.
SarimaxConfig all_diffuse(SarimaxConfig config) {
    config.enforce_stationarity = false;
    return config;
}

// A deterministic wiggly series with a drift, long enough for seasonal models.
std::vector<double> sample_series(std::size_t n) {
    // The value at t does not depend on n, so a shorter series is a prefix of a longer one. In the
    // cosine, t * t % 17 is integer arithmetic done before the conversion, which gives a bounded,
    // irregular argument.
    std::vector<double> y(n);
    for (std::size_t t = 0; t < n; ++t)
        y[t] = 0.3 * static_cast<double>(t) + std::sin(0.7 * static_cast<double>(t)) +
               0.5 * std::cos(1.9 * static_cast<double>(t * t % 17));
    return y;
}

}  // namespace

TEST(ZScore, MatchesNormalQuantilesWithinAcklamAccuracy) {
    struct Case {
        double p;
        double quantile;
    };
    const Case cases[] = {
        {1e-10, -6.361340902404056},       // lower tail
        {0.01, -2.3263478740408408},       // lower tail
        {0.02425, -1.9729610513118845},    // central region, at its edge
        {0.3, -0.5244005127080407},
        {0.7, 0.5244005127080407},
        {0.975, 1.9599639845400536},
        {0.99, 2.3263478740408408},        // upper tail
        {1 - 1e-10, 6.361340889697421},
    };
    // The tolerance is relative, as is the known error bound of Acklam's approximation, and fabs
    // keeps it positive for negative quantiles. The two extreme quantiles differ from the eighth
    // decimal on because 1 - 1e-10 is rounded to a double before the function sees it.
    for (const auto& c : cases)
        EXPECT_NEAR(z_score(c.p), c.quantile, 1.2e-9 * std::fabs(c.quantile)) << "p=" << c.p;
    // The argument is the two-sided level: 0.05 leaves 0.025 in each tail and gives the quantile
    // at 0.975.
    EXPECT_NEAR(interval_z(0.05), 1.959964, 1e-6);
}

// Probabilities at or beyond the ends give infinities instead of an error, and NaN passes through.
TEST(ZScore, BoundsCentreAndNaN) {
    EXPECT_EQ(z_score(0.0), -kInf);
    EXPECT_EQ(z_score(-0.5), -kInf);
    EXPECT_EQ(z_score(1.0), kInf);
    EXPECT_EQ(z_score(1.5), kInf);
    EXPECT_EQ(z_score(0.5), 0.0);
    // The sum rounds to the next double above 0.5, which is 2^-53 higher. The result must still be
    // exactly zero, not a tiny positive number.
    EXPECT_EQ(z_score(0.5 + 1e-16), 0.0);
    EXPECT_TRUE(std::isnan(z_score(kNaN)));
}

// Fixes which of several faults is reported, since the messages reach the caller. The state is
// one-dimensional white noise, so the regressor inputs alone decide between success and failure.
TEST(ForecastFromState, RegressorChecksInOrder) {
    const auto config = forecast_config({0, 0, 0}, Trend::TrendNone, 2);
    const auto params = params_of(config, {1.0, 2.0, 1.0});
    const auto ss = state_space_of(config, params);
    const Eigen::VectorXd a = Eigen::VectorXd::Zero(1);
    const Eigen::MatrixXd P = Eigen::MatrixXd::Ones(1, 1);
    const std::vector<double> beta2{1.0, 2.0};
    const std::vector<double> beta0{};

    struct Case {
        std::string name;
        // The expected column count comes from this span and not from the system: the same
        // two-regressor model with empty coefficients reports "expected 0". The span only refers
        // to beta2 or beta0, which therefore have to outlive the table.
        std::span<const double> beta;
        FutureExog future;
        std::size_t steps;
        std::string message;   // empty: accepted
    };
    const ExogColumns one_column{{1.0, 2.0, 3.0}};
    // Column 0 has two rows for three steps and column 1 holds a NaN; the short column is named
    // because it comes first.
    const ExogColumns short_then_nan{{1.0, 2.0}, {1.0, kNaN, 3.0}};
    // Columns are checked one after another, length and then values. Column 0 is long enough but
    // has an infinity in row 4, past the three steps, and is refused before the short column 1 is
    // reached. Spare rows must therefore be finite too.
    const ExogColumns nan_past_steps_then_short{{1.0, 2.0, 3.0, kInf}, {1.0}};
    const ExogColumns longer_than_steps{{1.0, 2.0, 3.0, 4.0}, {1.0, 2.0, 3.0, 4.0}};
    // An empty set of columns is not the same as none given: this one fails on the count, whereas
    // nullopt fails as missing, and only when there are steps to forecast.
    const ExogColumns no_columns{};
    const Case cases[] = {
        {"missing", beta2, std::nullopt, 3, "model has exogenous variables: future_exog is required for forecasting"},
        {"missing, no steps", beta2, std::nullopt, 0, ""},
        {"unexpected column", beta0, FutureExog(one_column), 3, "future_exog column count mismatch: expected 0, got 1"},
        {"no columns for two", beta2, FutureExog(no_columns), 3, "future_exog column count mismatch: expected 2, got 0"},
        {"short column first", beta2, FutureExog(short_then_nan), 3,
         "future_exog column 0 has 2 rows but 3 forecast steps requested"},
        {"column 0 checked fully first", beta2, FutureExog(nan_past_steps_then_short), 3,
         "future_exog column 0 contains NaN or Inf values"},
        {"more rows than steps", beta2, FutureExog(longer_than_steps), 3, ""},
    };
    for (const auto& c : cases) {
        auto result = forecast_from_state(ss, a, P, c.steps, c.future, c.beta, Trend::TrendNone, false, {}, 10,
                                          1.0, 0.05);
        if (c.message.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().display();
            EXPECT_EQ(result->mean.size(), c.steps) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().display(), "invalid input: " + c.message) << c.name;
        }
    }
}

TEST(ForecastFromState, RegressorsEnterTheMean) {
    const auto config = forecast_config({1, 0, 0}, Trend::TrendNone, 2);
    const auto params = params_of(config, {1.0, -2.0, 0.5, 1.0});
    const auto ss = state_space_of(config, params);
    const ExogColumns future{{1.0, 2.0}, {0.5, 0.25}};
    // The state 4 is itself the prediction for step 0, so it is used without propagation: 4 + 1 -
    // 1 = 4. The next step halves the state to 2 and adds 2 - 0.5, giving 3.5. The regression part
    // is added to the output and does not feed back into the state.
    auto result = forecast_from_state(ss, Eigen::VectorXd::Constant(1, 4.0), Eigen::MatrixXd::Zero(1, 1), 2,
                                      FutureExog(future), params.exog, Trend::TrendNone, false, {}, 10, 1.0, 0.05);
    ASSERT_TRUE(result);
    EXPECT_DOUBLE_EQ(result->mean[0], 4.0 + 1.0 * 1.0 - 2.0 * 0.5);
    EXPECT_DOUBLE_EQ(result->mean[1], 2.0 + 1.0 * 2.0 - 2.0 * 0.25);
}

// AR(1), phi = 0.5, from a = 5 at n = 10: each step adds the trend at time n + i after
// propagating, so step 0 is the filter's prediction unchanged.
TEST(ForecastFromState, TrendEntersAfterEachPropagation) {
    struct Case {
        Trend trend;
        std::vector<double> coefs;
        std::vector<double> mean;
    };
    // With the linear trend 2t, the step from 5 gives 2.5 + 2 * 10 = 22.5, and the next gives
    // 11.25 + 2 * 11 = 33.25. With both terms the additions are 1 + 20 = 21 and 1 + 22 = 23. The
    // added trend stays in the state and is halved along with it, which a trend added to the
    // output alone would not be.
    const Case cases[] = {
        {Trend::TrendConstant, {2.0}, {5.0, 2.5 + 2.0, 2.25 + 2.0}},
        {Trend::TrendLinear, {2.0}, {5.0, 2.5 + 20.0, 11.25 + 22.0}},
        {Trend::TrendConstantLinear, {1.0, 2.0}, {5.0, 2.5 + 21.0, 11.75 + 23.0}},
        {Trend::TrendNone, {}, {5.0, 2.5, 1.25}},
    };
    for (const auto& c : cases) {
        const auto config = forecast_config({1, 0, 0}, c.trend);
        std::vector<double> flat = c.coefs;
        // Trend coefficients lead the flat vector; phi = 0.5 and variance 1 follow them.
        flat.insert(flat.end(), {0.5, 1.0});
        const auto params = params_of(config, flat);
        const auto ss = state_space_of(config, params);
        auto result = forecast_from_state(ss, Eigen::VectorXd::Constant(1, 5.0), Eigen::MatrixXd::Zero(1, 1), 3,
                                          std::nullopt, {}, c.trend, false, params.trend, 10, 1.0, 0.05);
        ASSERT_TRUE(result);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(result->mean[i], c.mean[i]) << "trend " << static_cast<int>(c.trend) << " step " << i;
    }
}

TEST(ForecastFromState, TrendStateOutsideTheStateFails) {
    const auto config = forecast_config({0, 0, 0}, Trend::TrendConstant);
    const auto params = params_of(config, {1.0, 1.0});
    auto ss = state_space_of(config, params);
    // The trend is added to the state at index k_diff, just after the differencing states. Setting
    // it to 1 on a one-dimensional state points past the end, and the function must return an
    // error instead of writing there.
    ss.k_diff = 1;
    auto result = forecast_from_state(ss, Eigen::VectorXd::Zero(1), Eigen::MatrixXd::Zero(1, 1), 2, std::nullopt,
                                      {}, Trend::TrendConstant, false, params.trend, 10, 1.0, 0.05);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "state space construction failed: trend state index 1 out of bounds (state dim=1)");
}

TEST(ForecastFromState, VariancesAndIntervals) {
    struct Case {
        std::string name;
        double sigma2;
        double p0;
        bool concentrate;
        // Applied only when the scale is concentrated. The plain case passes 7 and expects it to
        // be ignored; the concentrated case runs the recursion with unit variance, giving 1, 1.25
        // and 1.3125, and multiplies by 3.
        double scale;
        std::vector<double> variance;
    };
    // AR(1), phi = 0.5: P_1 = 0.25 P_0 + sigma2, and P_2 = 0.25 P_1 + sigma2.
    const Case cases[] = {
        {"plain", 2.0, 1.0, false, 7.0, {1.0, 2.25, 2.5625}},
        {"concentrated scale", 1.0, 1.0, true, 3.0, {3.0, 3.75, 3.9375}},
        {"zero variance", 0.0, 0.0, false, 1.0, {0.0, 0.0, 0.0}},
        {"NaN variance", 1.0, kNaN, false, 1.0, {0.0, 0.0, 0.0}},
        {"negative variance", 0.0, -1.0, false, 1.0, {0.0, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        const auto config = forecast_config({1, 0, 0}, Trend::TrendNone, 0, false, c.concentrate);
        // A concentrated model has no variance in its flat vector, so phi stands alone.
        const auto params = params_of(config, c.concentrate ? std::vector<double>{0.5} : std::vector<double>{0.5, c.sigma2});
        const auto ss = state_space_of(config, params);
        auto result = forecast_from_state(ss, Eigen::VectorXd::Constant(1, 2.0), Eigen::MatrixXd::Constant(1, 1, c.p0),
                                          3, std::nullopt, {}, Trend::TrendNone, c.concentrate, {}, 10, c.scale, 0.05);
        ASSERT_TRUE(result) << c.name;
        const double z = interval_z(0.05);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(result->variance[i], c.variance[i]) << c.name << " step " << i;
            // A NaN or negative variance is reported as zero, so the square root stays defined and
            // the interval shrinks to the mean itself.
            const double half = z * std::sqrt(c.variance[i]);
            EXPECT_DOUBLE_EQ(result->ci_lower[i], result->mean[i] - half) << c.name;
            EXPECT_DOUBLE_EQ(result->ci_upper[i], result->mean[i] + half) << c.name;
        }
    }
}

TEST(ForecastPipeline, NoStepsGivesEmptyResultsEvenWithRegressorsMissing) {
    const auto config = forecast_config({1, 0, 0}, Trend::TrendNone, 1);
    const auto params = params_of(config, {2.0, 0.5, 1.0});
    const auto y = sample_series(30);
    const ExogColumns exog{sample_series(30)};
    // Both routes are run because simple differencing adds an integration step after the forecast,
    // which has to cope with empty results too. The regressor model has no future values, yet with
    // zero steps none are needed.
    for (const bool simple : {false, true}) {
        auto c = config;
        c.simple_differencing = simple;
        auto result = forecast_pipeline(y, c, params, 0, exog, std::nullopt, 0.05);
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_TRUE(result->mean.empty() && result->variance.empty() && result->ci_lower.empty() &&
                    result->ci_upper.empty());
    }
}

// Under simple differencing the forecasts are those of the stationary model on the
// differenced series, integrated back: a running sum from the last level for d = 1, and
// one season back from the last season of y (or the forecast s steps earlier) for D = 1.
TEST(ForecastPipeline, SimpleDifferencingIntegratesDifferencedForecasts) {
    struct Case {
        std::string name;
        SarimaxOrder order;
    };
    const Case cases[] = {
        {"d=1", {1, 1, 0, 0, 0, 0, 0}},
        {"D=1, s=4", {1, 0, 0, 0, 1, 0, 4}},
    };
    const auto y = sample_series(40);
    // Nine steps run past two seasons of four, so the seasonal case takes its base from the data
    // for steps 0 to 3, and from earlier forecasts for steps 4 to 8.
    const std::size_t h = 9;
    for (const auto& c : cases) {
        const auto config = forecast_config(c.order, Trend::TrendNone, 0, true);
        const auto params = params_of(config, {0.6, 1.5});
        auto integrated = forecast_pipeline(y, config, params, h, {}, std::nullopt, 0.1);
        ASSERT_TRUE(integrated) << c.name;

        const auto stationary = forecast_config({1, 0, 0});
        // The reference path differences by hand and fits the same AR(1) parameters to the shorter
        // series: 39 values for d = 1 and 36 for D = 1 with s = 4.
        const auto w = differencing::seasonal_then_regular(y, config.order);
        auto differenced = forecast_pipeline(w, stationary, params_of(stationary, {0.6, 1.5}), h, {}, std::nullopt, 0.1);
        ASSERT_TRUE(differenced) << c.name;

        const std::size_t n = y.size();
        const std::size_t lag = c.order.d == 1 ? 1 : c.order.s;
        for (std::size_t i = 0; i < h; ++i) {
            const double base = i < lag ? y[n - lag + i] : integrated->mean[i - lag];
            // Observed levels carry no variance. Later steps add the variance of the forecast one
            // lag back, so with s = 4 step 8 holds the differenced variances of steps 0, 4 and 8.
            // For d = 1 the sum runs over each step so far.
            const double base_var = i < lag ? 0.0 : integrated->variance[i - lag];
            EXPECT_NEAR(integrated->mean[i], base + differenced->mean[i], 1e-12) << c.name << " step " << i;
            EXPECT_NEAR(integrated->variance[i], base_var + differenced->variance[i], 1e-12) << c.name << " step " << i;
            // The bounds must be rebuilt from the integrated variance. Adding up the bounds of the
            // differenced forecasts would add standard deviations and give intervals that are too
            // wide.
            const double half = interval_z(0.1) * std::sqrt(integrated->variance[i]);
            EXPECT_NEAR(integrated->ci_upper[i] - integrated->mean[i], half, 1e-12) << c.name;
            EXPECT_NEAR(integrated->mean[i] - integrated->ci_lower[i], half, 1e-12) << c.name;
        }
    }
}

// Each initial is the last value at one level of regular differencing, ordered as the integration
// uses them. For the squares the first differences are 3, 5, 7, 9, so d = 2 gives 9 and then 25.
// After a seasonal difference at s = 2 the levels are 8, 12, 16 with differences 4, 4, giving 4
// and 16. A season of 5 on five values is skipped, and a level with no values left counts as 0.
TEST(UndoDifferencing, InitialsPerDifferencingLevel) {
    struct Case {
        std::string name;
        std::vector<double> y;
        std::size_t d, D, s;
        std::vector<double> initials;
    };
    const std::vector<double> squares{1, 4, 9, 16, 25};
    const Case cases[] = {
        {"no regular differencing", squares, 0, 0, 0, {}},
        {"d=1", squares, 1, 0, 0, {25}},
        {"d=2: most differenced first", squares, 2, 0, 0, {9, 25}},
        {"d=2 after a seasonal difference", squares, 2, 1, 2, {4, 16}},
        {"season not shorter than the series", squares, 1, 1, 5, {25}},
        {"too short to difference", {3}, 2, 0, 0, {0, 3}},
        {"empty", {}, 1, 0, 0, {0}},
    };
    for (const auto& c : cases) EXPECT_EQ(compute_undo_d_initials(c.y, c.d, c.D, c.s), c.initials) << c.name;
}

// The concentrated scale is 3 / 2 = 1.5, so the variances 4/3 and 1 become 2 and 1.5.
TEST(Residuals, VariancesOnTheDataScale) {
    // AR(1), phi = 0.5, y = [1, 2]: innovations [1, 1.5], F = [4/3, 1]; the concentrated
    // scale is (0.75 + 2.25) / 2.
    const std::vector<double> y{1.0, 2.0};
    struct Case {
        bool concentrate;
        std::vector<double> variances;
    };
    for (const Case& c : {Case{false, {4.0 / 3.0, 1.0}}, Case{true, {2.0, 1.5}}}) {
        const auto config = forecast_config({1, 0, 0}, Trend::TrendNone, 0, false, c.concentrate);
        const auto params = params_of(config, c.concentrate ? std::vector<double>{0.5} : std::vector<double>{0.5, 1.0});
        auto out = residuals_pipeline(y, config, params);
        ASSERT_TRUE(out) << out.error().display();
        // Residuals are the same for both cases: the scale multiplies variances and leaves the
        // filter's predictions alone, so exact equality is expected.
        ASSERT_EQ(out->residuals, (std::vector<double>{1.0, 1.5}));
        for (std::size_t t = 0; t < 2; ++t) {
            EXPECT_NEAR(out->prediction_variances[t], c.variances[t], 1e-12);
            // The divisor is the variance after scaling. With the scale concentrated the first
            // value is 1 / sqrt(2), where the unscaled variance would give sqrt(0.75).
            EXPECT_NEAR(out->standardized_residuals[t], out->residuals[t] / std::sqrt(c.variances[t]), 1e-12);
        }
    }
}

// White noise with zero variance: once the first observation has been seen, every
// prediction variance is exactly zero.
TEST(Residuals, ZeroVarianceStandardizesToZero) {
    const auto config = forecast_config({0, 0, 0});
    const auto params = params_of(config, {0.0});
    auto out = residuals_pipeline(std::vector<double>{1.0, -2.0, 3.0}, config, params);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->residuals, (std::vector<double>{1.0, -2.0, 3.0}));
    // The residuals -2 and 3 are not zero, so dividing by the square root of a zero variance would
    // give infinities. The output is set to zero instead. Period 0 is left out because its
    // variance is not claimed to be zero.
    for (std::size_t t = 1; t < 3; ++t) {
        EXPECT_EQ(out->prediction_variances[t], 0.0);
        EXPECT_EQ(out->standardized_residuals[t], 0.0);
    }
}

// One difference of 25 values leaves 24 periods, and the output has just those, without padding
// for the lost first one.
TEST(Residuals, SimpleDifferencingFiltersTheDifferencedPeriods) {
    const auto config = forecast_config({1, 1, 0}, Trend::TrendNone, 0, true);
    const auto params = params_of(config, {0.3, 1.0});
    auto out = residuals_pipeline(sample_series(25), config, params);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->residuals.size(), 24u);
    EXPECT_EQ(out->standardized_residuals.size(), 24u);
}

// Most rows break several rules at once, so the message shows which check comes first. The opening
// row also has an empty series and zero start, step and horizon, yet reports simple differencing;
// each later row repairs the fault just reported.
TEST(RollingOrigins, ChecksInOrder) {
    struct Case {
        std::string name;
        std::size_t n;
        bool simple_diff;
        std::size_t start, step, horizon;
        bool has_exog;
        // With regressors an origin needs a full horizon of observed rows behind it. For n = 100
        // and horizon 3 the last origin is 97, so 98 is refused although it lies within [1, 99].
        std::string message;
    };
    const Case cases[] = {
        {"simple differencing first", 0, true, 0, 0, 0, false, "rolling_forecast does not support simple_differencing yet"},
        {"empty", 0, false, 0, 0, 0, false, "endog is empty"},
        {"start 0", 100, false, 0, 0, 0, false, "start must be in [1, n-1] = [1, 99], got 0"},
        {"start n", 100, false, 100, 0, 0, false, "start must be in [1, n-1] = [1, 99], got 100"},
        {"step before horizon", 100, false, 5, 0, 0, false, "step must be >= 1"},
        {"horizon", 100, false, 5, 1, 0, false, "horizon must be >= 1"},
        {"horizon past the regressors", 100, false, 5, 1, 101, true, "horizon 101 exceeds series length 100 for exog model"},
        {"start past the last origin", 100, false, 98, 5, 3, true,
         "start 98 exceeds max origin 97 (exog models cap origins at n - horizon)"},
    };
    for (const auto& c : cases) {
        const auto config = forecast_config({1, 0, 0}, Trend::TrendNone, c.has_exog ? 1 : 0, c.simple_diff);
        auto origins = rolling_origins(c.n, config, c.start, c.step, c.horizon, c.has_exog);
        ASSERT_FALSE(origins) << c.name;
        EXPECT_EQ(origins.error().display(), "invalid input: " + c.message) << c.name;
    }
}

TEST(RollingOrigins, OriginsUpToTheLastAdmissible) {
    const auto config = forecast_config({1, 0, 0});
    EXPECT_EQ(*rolling_origins(100, config, 90, 5, 3, false), (std::vector<std::size_t>{90, 95}));
    // The cap of 97 happens to leave the same list as without regressors, where the limit is 99,
    // since the next candidate is 100 in both cases.
    EXPECT_EQ(*rolling_origins(100, config, 90, 5, 3, true), (std::vector<std::size_t>{90, 95}));
    EXPECT_EQ(*rolling_origins(100, config, 97, 5, 3, true), (std::vector<std::size_t>{97}));
    // Without regressors the horizon does not limit the origins: five steps from 99 run past the
    // end of the sample.
    EXPECT_EQ(*rolling_origins(100, config, 99, 1, 5, false), (std::vector<std::size_t>{99}));
    // Adding this step to origin 1 wraps to 0 in unsigned arithmetic. A loop that trusted the sum
    // would carry on from there, so the list must end after its first entry.
    EXPECT_EQ(*rolling_origins(100, config, 1, std::numeric_limits<std::size_t>::max(), 1, false),
              (std::vector<std::size_t>{1}));
}

// The cap counts doubles, origins times the squared state dimension. It is 2^28 entries, or 2 GiB
// at eight bytes each, and the cap itself is accepted: a quarter as many origins of 2x2 matrices
// fill it exactly.
TEST(SnapshotMemoryCap, AcceptsTheCapExactly) {
    const std::string tail = " GiB > 2 GiB limit); increase `step`, raise `start`, or split the series into chunks";
    EXPECT_TRUE(check_snapshot_memory(kMaxSnapshotEntries, 1));
    EXPECT_TRUE(check_snapshot_memory(kMaxSnapshotEntries / 4, 2));
    auto over = check_snapshot_memory(kMaxSnapshotEntries + 1, 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(),
              "invalid input: rolling forecast would retain 268435457 origin snapshots of 1x1 state covariances (~2.0" + tail);
    // The largest size times four does not fit in 64 bits. A wrapped product could come out below
    // the cap and be accepted, so the count saturates; the message then shows 2^64 bytes, which is
    // 2^34 = 17179869184 GiB.
    auto overflow = check_snapshot_memory(std::numeric_limits<std::size_t>::max(), 2);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().display(),
              "invalid input: rolling forecast would retain 18446744073709551615 origin snapshots of 2x2 state "
              "covariances (~17179869184.0" + tail);
    // Entries fit in 64 bits but their byte count does not.
    auto bytes_overflow = check_snapshot_memory(std::size_t{1} << 62, 1);
    // 2^62 entries fit, but eight bytes each make 2^65. The message has to show the same saturated
    // figure, because a wrapped byte count would be 0.
    ASSERT_FALSE(bytes_overflow);
    EXPECT_NE(bytes_overflow.error().display().find("(~17179869184.0 GiB"), std::string::npos);
}

// Seasonal AR at s = 256 has k = 256 states: 4096 origins hold exactly 2^28 entries.
TEST(RollingOrigins, MemoryCapCountsTheStateDimension) {
    const auto config = forecast_config({0, 0, 0, 1, 0, 0, 256});
    // Origins run from 1 to n - 1 = 4096 = 2^12, and each holds 256 * 256 = 2^16 entries. One more
    // observation adds one more origin and goes over the cap.
    auto at_cap = rolling_origins(4097, config, 1, 1, 1, false);
    ASSERT_TRUE(at_cap);
    EXPECT_EQ(at_cap->size(), 4096u);
    auto over = rolling_origins(4098, config, 1, 1, 1, false);
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().display().find("retain 4097 origin snapshots of 256x256 state covariances"),
              std::string::npos);
}

// Each row equals a forecast from the end of the series cut at its origin (no scale
// concentration, so the scale is the same) and may run past the sample.
TEST(RollingForecast, RowsMatchForecastsFromTheCutSeries) {
    const auto config = forecast_config({1, 1, 1}, Trend::TrendConstant);
    const auto params = params_of(config, {0.2, 0.4, 0.3, 1.3});
    const auto y = sample_series(60);
    // Origins start at 50 and advance by 4; 62 would lie past the last admissible 59. Twelve steps
    // from 50 already end beyond the 60 observations, which is allowed because the model has no
    // regressors.
    auto rolling = rolling_forecast_pipeline(y, config, params, 50, 4, 12, {}, 0.2);
    ASSERT_TRUE(rolling) << rolling.error().display();
    EXPECT_EQ(rolling->origins, (std::vector<std::size_t>{50, 54, 58}));
    for (std::size_t r = 0; r < rolling->origins.size(); ++r) {
        const std::size_t t = rolling->origins[r];
        // The span shows the pipeline just the first t values, so it cannot use later data.
        // Agreement therefore also shows that the rolling run does not let later observations into
        // an origin's state.
        auto cut = forecast_pipeline(std::span<const double>(y).first(t), config, params, 12, {}, std::nullopt, 0.2);
        ASSERT_TRUE(cut);
        for (std::size_t i = 0; i < 12; ++i) {
            EXPECT_NEAR(rolling->mean[r][i], cut->mean[i], 1e-9) << "origin " << t << " step " << i;
            EXPECT_NEAR(rolling->variance[r][i], cut->variance[i], 1e-9 * cut->variance[i]) << "origin " << t;
            EXPECT_NEAR(rolling->ci_lower[r][i], cut->ci_lower[i], 1e-9) << "origin " << t;
            EXPECT_NEAR(rolling->ci_upper[r][i], cut->ci_upper[i], 1e-9) << "origin " << t;
        }
    }
}

// Residuals, forecasts and rolling forecasts come from the filter on covariance increments
// where it applies; they must equal those of the full recursion (the innovations and
// variances of kalman_core, forecasts from its dense covariance) to 1e-9 relative. One
// case a test, so that the cases run side by side.
struct FastPathCase {
    std::string name;
    SarimaxConfig config;
    std::vector<double> params;
    std::size_t n;
};
// The flat vectors depend on the options: the concentrated case lists two trend terms, one
// regression coefficient and three ARMA terms, with no variance. The lengths leave room for the
// start of each model and, in the settling cases, for steady steps after it.
std::vector<FastPathCase> fast_path_cases() {
    return {
        // Conditioned start, then the ARMA rows alone.
        {"s=24", forecast_config({2, 0, 1, 1, 1, 1, 24}), {0.5, -0.2, 0.3, 0.2, -0.4, 1.3}, 300},
        {"s=24, regressor, trend ct, concentrated",
         forecast_config({1, 0, 1, 0, 1, 1, 24}, Trend::TrendConstantLinear, 1, false, true),
         {0.2, 0.01, 0.8, 0.5, 0.3, -0.4}, 300},
        // Filtered through the start in extended precision, then the ARMA rows alone.
        {"s=168", forecast_config({1, 0, 1, 0, 1, 1, 168}), {0.5, 0.3, -0.4, 1.0}, 420},
        {"s=168, regressors, trend c", forecast_config({1, 0, 1, 0, 1, 1, 168}, Trend::TrendConstant, 2),
         {0.1, 0.8, -0.3, 0.5, 0.3, -0.4, 1.0}, 420},
        {"s=365", forecast_config({1, 0, 1, 0, 1, 1, 365}), {0.5, 0.2, -0.5, 1.0}, 600},
        {"s=365, regressor, trend t", forecast_config({1, 0, 1, 0, 1, 1, 365}, Trend::TrendLinear, 1),
         {0.002, 0.8, 0.5, 0.2, -0.5, 1.0}, 600},
        // The covariance settles: later origins and the end of the sample fall in the steady
        // steps, on the whole state and with a differencing state known.
        {"ARMA(1,1), settles", forecast_config({1, 0, 1}), {0.6, 0.3, 2.0}, 120},
        {"ARIMA(1,1,1), settles, trend c", forecast_config({1, 1, 1}, Trend::TrendConstant), {0.1, 0.6, 0.3, 2.0}, 120},
        // Every state diffuse: the increments run on the whole state after the start.
        {"all diffuse", all_diffuse(forecast_config({1, 1, 0, 0, 1, 0, 12})), {0.5, 1.0}, 120},
    };
}

// The parameter is an index into fast_path_cases, not the case itself; the name stored in the case
// identifies it in failure messages.
class FastPath : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FastPath, EqualsTheFullRecursion) {
    // Copied by value, because the vector returned by the call is gone at the end of this
    // statement and a reference to its element would dangle.
    const FastPathCase c = fast_path_cases()[GetParam()];
    const std::size_t horizon = 24;
    const double alpha = 0.1;
    // Past one season, where the seasonal terms enter the variances.
    const std::size_t h = c.config.order.s + horizon;
    const auto params = params_of(c.config, c.params);
    const std::vector<double> y = sample_series(c.n);
    ExogColumns exog, future_exog;
    for (std::size_t j = 0; j < c.config.n_exog; ++j) {
        // Each column is generated in one piece over sample and forecast period and then split at
        // n, so the future values continue the observed ones. The future part has h + j rows, and
        // rows beyond h are accepted.
        std::vector<double> column = sample_series(c.n + h + j);
        // The raw series would repeat y itself. The sine makes it a different, bounded regressor.
        for (double& v : column) v = std::sin(v);
        exog.emplace_back(column.begin(), column.begin() + static_cast<std::ptrdiff_t>(c.n));
        future_exog.emplace_back(column.begin() + static_cast<std::ptrdiff_t>(c.n), column.end());
    }
    const FutureExog future = exog.empty() ? FutureExog() : FutureExog(future_exog);
    auto ss = StateSpace::create(c.config, params, c.n, exog);
    ASSERT_TRUE(ss) << c.name;
    // The direct filter run and the reference both start from this object, so differences in their
    // results cannot come from the initial state.
    const KalmanInit init = KalmanInit::from_config_default(*ss, c.config);
    const bool concentrate = c.config.concentrate_scale;

    // Origins from the first period after the diffuse start.
    const std::size_t start = init.burn + 1;
    // A third of the remaining span as the step spreads the origins over the sample, from the
    // diffuse start to late periods. Regressors cap the origins at n - horizon and can drop the
    // last one, so at least three are required below.
    auto rolling = rolling_forecast_pipeline(y, c.config, params, start, (c.n - start) / 3, horizon, exog, alpha);
    ASSERT_TRUE(rolling) << c.name << ": " << rolling.error().display();
    ASSERT_GE(rolling->origins.size(), 3u) << c.name;
    std::vector<std::size_t> origins = rolling->origins;
    // The end of the sample is added as a last snapshot time. The rolling results have no row for
    // it, so later loops run over the rolling origins only.
    origins.push_back(c.n);
    std::vector<double> variances;
    const IncrementRecords records{&variances, origins, [](const IncrementsAt&) {}};
    // The pipelines can fall back to the full recursion when the increments do not apply, and the
    // comparison would then be of that recursion with itself. Running the filter directly first
    // proves that each case uses the fast path. The records ask for variances and origins as the
    // pipelines need them, with a callback that does nothing.
    ASSERT_TRUE(kalman_on_increments(y, *ss, init, concentrate, &records))
        << c.name << ": the filter on increments does not apply";

    auto full = kalman_filter_with_snapshots(y, *ss, init, concentrate, origins);
    ASSERT_TRUE(full) << c.name;
    const KalmanFilterOutput& reference = full->output;
    // With a concentrated scale the reference keeps its innovation variances in units of the
    // scale, while the pipeline reports them on the data scale.
    const double multiplier = concentrate ? reference.scale : 1.0;
    const auto expect_close = [&](double ours, double theirs, const std::string& what) {
        // Relative for large values and absolute below 1, since means and residuals may be close
        // to zero, where a purely relative bound could not be met.
        EXPECT_NEAR(ours, theirs, 1e-9 * std::max(1.0, std::abs(theirs))) << c.name << ": " << what;
    };
    const auto expect_variance = [&](double ours, double theirs, const std::string& what) {
        // No floor here: variances are positive in these cases, and small ones must agree to the
        // same relative accuracy.
        EXPECT_NEAR(ours, theirs, 1e-9 * theirs) << c.name << ": " << what << " variance";
    };
    const auto expect_same_forecasts = [&](const ForecastResult& ours, const ForecastResult& theirs,
                                           const std::string& what) {
        // The assertion leaves only this lambda, which is enough to keep the loop from indexing
        // past the shorter result.
        ASSERT_EQ(ours.mean.size(), theirs.mean.size()) << c.name << ": " << what;
        for (std::size_t i = 0; i < ours.mean.size(); ++i) {
            const std::string step = what + " step " + std::to_string(i);
            expect_close(ours.mean[i], theirs.mean[i], step + " mean");
            expect_variance(ours.variance[i], theirs.variance[i], step);
            expect_close(ours.ci_lower[i], theirs.ci_lower[i], step + " lower");
            expect_close(ours.ci_upper[i], theirs.ci_upper[i], step + " upper");
        }
    };

    auto residuals = residuals_pipeline(y, c.config, params, exog);
    ASSERT_TRUE(residuals) << c.name << ": " << residuals.error().display();
    ASSERT_EQ(residuals->residuals.size(), c.n) << c.name;
    // The pipeline builds its own initial state, so an equal burn shows that both sides treat the
    // same number of periods as the diffuse start.
    EXPECT_EQ(residuals->burn, init.burn) << c.name;
    for (std::size_t t = 0; t < c.n; ++t) {
        const std::string at = "t=" + std::to_string(t);
        const double variance = multiplier * reference.innovation_variances[t];
        expect_close(residuals->residuals[t], reference.innovations[t], at + " residual");
        expect_variance(residuals->prediction_variances[t], variance, at);
        expect_close(residuals->standardized_residuals[t], reference.innovations[t] / std::sqrt(variance),
                     at + " standardized");
    }

    auto forecast = forecast_pipeline(y, c.config, params, h, exog, future, alpha);
    ASSERT_TRUE(forecast) << c.name << ": " << forecast.error().display();
    // The dense path starts from the state and covariance predicted for period n + 1 and goes
    // through the same forecast function as the tests above, so a difference points to the filter
    // and not to the forecast recursion.
    auto dense = forecast_from_state(*ss, reference.predicted_state, reference.predicted_cov, h, future,
                                     params.exog, c.config.trend, concentrate, params.trend, c.n, reference.scale,
                                     alpha);
    ASSERT_TRUE(dense) << c.name;
    expect_same_forecasts(*forecast, *dense, "forecast");

    for (std::size_t r = 0; r < rolling->origins.size(); ++r) {
        // Snapshots come back in the order of the requested times, so row r of the rolling result
        // belongs to snapshot r.
        const StateSnapshot& snapshot = full->snapshots[r];
        // For a rolling origin the future regressors are the observed rows from that time on. The
        // cap on the origins leaves at least horizon rows, and later ones are ignored.
        ExogColumns rows;
        for (const auto& column : exog)
            rows.emplace_back(column.begin() + static_cast<std::ptrdiff_t>(snapshot.time), column.end());
        // The scale is that of the whole sample for each origin, as in the rolling pipeline. A
        // scale estimated from the data up to the origin would give different variances in the
        // concentrated case.
        auto from_snapshot = forecast_from_state(*ss, snapshot.state, snapshot.cov, horizon,
                                                 exog.empty() ? FutureExog() : FutureExog(rows), params.exog,
                                                 c.config.trend, concentrate, params.trend, snapshot.time,
                                                 reference.scale, alpha);
        ASSERT_TRUE(from_snapshot) << c.name;
        const ForecastResult row{rolling->mean[r], rolling->variance[r], rolling->ci_lower[r], rolling->ci_upper[r]};
        expect_same_forecasts(row, *from_snapshot, "origin " + std::to_string(snapshot.time));
    }
}

// The upper end is read from the list, so a case added there gets its own test without a change
// here.
INSTANTIATE_TEST_SUITE_P(Cases, FastPath, ::testing::Range<std::size_t>(0, fast_path_cases().size()));
