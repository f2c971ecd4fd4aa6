// Start parameters: least squares, two-stage ARMA regressions and assembly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "model/differencing.hpp"
#include "model/polynomial.hpp"
#include "model/trend_form.hpp"
#include "optimizer/local/least_squares.hpp"
#include "optimizer/starts/hannan_rissanen.hpp"
#include "optimizer/starts/start_params.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::test_support;
using namespace velkora::start_params;

namespace {

// phi(L) Phi(L^s) y = theta(L) e with one coefficient per polynomial, after a burn-in.
std::vector<double> simulate_arma(std::size_t n, double phi, double theta, double seasonal_phi, std::size_t s,
                                  unsigned seed) {
    // The recursion starts from zeros, and dropping 200 steps lets that start fade: at phi = 0.8
    // its weight has shrunk to about 4e-20. Exactly n values remain.
    const std::size_t burn = 200;
    const auto e = white_noise(n + burn, seed);
    std::vector<double> y(n + burn, 0.0);
    for (std::size_t t = 0; t < y.size(); ++t) {
        double v = e[t];
        if (t >= 1) v += phi * y[t - 1] + theta * e[t - 1];
        // The check on s keeps a period of 0 from reading y[t] itself as its own seasonal lag.
        if (s > 0 && t >= s) v += seasonal_phi * y[t - s];
        // Multiplying out (1 - phi L)(1 - Phi L^s) leaves a cross term + phi Phi L^(s+1), which
        // changes sign when moved to the right-hand side.
        if (s > 0 && t >= s + 1) v -= phi * seasonal_phi * y[t - s - 1];
        y[t] = v;
    }
    return {y.begin() + burn, y.end()};
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

// Divides by n rather than n - 1. The start variances are compared with this value to 1e-10 or
// closer, so the divisor matters.
double population_variance(const std::vector<double>& v) {
    const double m = mean(v);
    double s = 0.0;
    for (double x : v) s += (x - m) * (x - m);
    return s / v.size();
}

TEST(OlsPinv, EdgeCasesAndMinimumNorm) {
    // No columns means no coefficients, which is a valid empty answer and not a failure.
    EXPECT_EQ(*ols_pinv({}, std::vector<double>{1, 2}), std::vector<double>{});
    const std::vector<std::vector<double>> two{{1, 2, 3}, {1, 1, 1}};
    // An empty target still yields one zero for each column.
    EXPECT_EQ(*ols_pinv(two, {}), (std::vector<double>{0, 0}));
    // One usable row cannot determine two coefficients, so this is refused.
    EXPECT_FALSE(ols_pinv(two, std::vector<double>{1.0}));

    // Exact fit over the shortest length: target 2 a + 3 b on the first three rows.
    const std::vector<std::vector<double>> cols{{1, 2, 3, 4}, {0, 1, 0}};
    // The second column has three rows, so the fit stops there: 2*1 + 3*0 = 2, 2*2 + 3*1 = 7, 2*3
    // + 3*0 = 6. The 100s lie past that point and would spoil the result if they were read.
    const auto beta = ols_pinv(cols, std::vector<double>{2, 7, 6, 100, 100});
    ASSERT_TRUE(beta);
    EXPECT_NEAR((*beta)[0], 2.0, 1e-12);
    EXPECT_NEAR((*beta)[1], 3.0, 1e-12);

    // Two equal columns: the minimum-norm solution splits the weight evenly.
    const std::vector<std::vector<double>> twins{{1, 2, 3}, {1, 2, 3}};
    // Any two weights that add up to 2 fit exactly, and (1, 1) is the pair with the smallest norm.
    const auto split = ols_pinv(twins, std::vector<double>{2, 4, 6});
    ASSERT_TRUE(split);
    EXPECT_NEAR((*split)[0], 1.0, 1e-12);
    EXPECT_NEAR((*split)[1], 1.0, 1e-12);

    // Singular values at or below the tolerance count as zero.
    Eigen::MatrixXd tiny(2, 1);
    // The single column has length 1e-13, which is its singular value. Inverting it would give a
    // coefficient of 1e13, whereas treating it as zero gives exactly 0.
    tiny << 1e-13, 0.0;
    EXPECT_EQ((*svd_least_squares(tiny, Eigen::VectorXd::Ones(2)))(0), 0.0);
}

TEST(TwoStage, RecoversArmaCoefficients) {
    const auto ar = simulate_arma(2000, 0.6, 0.0, 0.0, 0, 1);
    const std::vector<std::size_t> lag1{1};
    // The lag lists hold the lags themselves, not a count, and an empty list leaves that side out
    // of the regression.
    const auto ar_fit = css_two_stage(ar, lag1, {});
    ASSERT_TRUE(ar_fit);
    EXPECT_NEAR(ar_fit->ar[0], 0.6, 0.05);
    EXPECT_TRUE(ar_fit->ma.empty());
    EXPECT_NEAR(ar_fit->variance, 1.0, 0.1);

    // With a moving-average term the regressors include shocks that must first be estimated, so
    // the tolerance is wider than in the pure autoregression even with more data.
    const auto arma = simulate_arma(5000, 0.5, 0.4, 0.0, 0, 2);
    const auto arma_fit = css_two_stage(arma, lag1, lag1);
    ASSERT_TRUE(arma_fit);
    EXPECT_NEAR(arma_fit->ar[0], 0.5, 0.1);
    EXPECT_NEAR(arma_fit->ma[0], 0.4, 0.1);
    EXPECT_NEAR(arma_fit->variance, 1.0, 0.1);

    const auto seasonal = simulate_arma(3000, 0.0, 0.0, 0.5, 4, 3);
    // Listing lag 4 alone fits a seasonal autoregression without the lags in between.
    const std::vector<std::size_t> lag4{4};
    const auto seasonal_fit = css_two_stage(seasonal, lag4, {});
    ASSERT_TRUE(seasonal_fit);
    EXPECT_NEAR(seasonal_fit->ar[0], 0.5, 0.05);
}

TEST(TwoStage, FailsOnSeriesTooShortForTheLags) {
    // The two series differ by one trailing value, so each pair of checks below sits right on the
    // length limit.
    const std::vector<double> five{1, -2, 3, 1, 2};
    const std::vector<double> six{1, -2, 3, 1, 2, -1};
    const std::vector<std::size_t> lag1{1}, lag3{3};
    // One MA lag: start 3, so n must exceed 5.
    EXPECT_FALSE(css_two_stage(five, {}, lag1));
    EXPECT_TRUE(css_two_stage(six, {}, lag1));
    // AR lag 3: start 3.
    EXPECT_FALSE(css_two_stage(five, lag3, {}));
    EXPECT_TRUE(css_two_stage(six, lag3, {}));
}

TEST(TwoStage, ArResidualsAndSeasonalResiduals) {
    const std::vector<double> w{1, 2, 4, 8, 16};
    EXPECT_EQ(ar_residuals(w, {}), w);
    // Each coefficient costs one leading value, so five values and one coefficient leave four
    // residuals. They are zero because the series doubles at each step.
    EXPECT_EQ(ar_residuals(w, std::vector<double>{2.0}), (std::vector<double>{0, 0, 0, 0}));
    // The first residual is 4 - 1*2 - 0.5*1 = 1.5. The inputs are exact in binary, so plain
    // equality holds.
    EXPECT_EQ(ar_residuals(w, std::vector<double>{1.0, 0.5}), (std::vector<double>{1.5, 3, 6}));
    // Five coefficients use up all five values, and the answer is an empty series.
    EXPECT_TRUE(ar_residuals(w, std::vector<double>(5, 0.1)).empty());
    // The lag is the season, so the residuals are 4 - 1, 8 - 2 and 16 - 4.
    EXPECT_EQ(seasonal_ar_residuals(w, std::vector<double>{1.0}, 2), (std::vector<double>{3, 6, 12}));
    EXPECT_EQ(seasonal_ar_residuals(w, {}, 2), w);
    // Two seasonal coefficients at period 3 reach back six values, more than the series has.
    EXPECT_TRUE(seasonal_ar_residuals(w, std::vector<double>{1.0, 1.0}, 3).empty());
}

// One parameter set for the suite below. With the scale concentrated out, the variance is not part
// of the parameter vector.
struct OrderCase {
    SarimaxOrder order;
    Trend trend;
    std::size_t n_exog;
    bool concentrate;
};

class StartParamsOrders : public ::testing::TestWithParam<OrderCase> {};

TEST_P(StartParamsOrders, FullLengthFiniteAndInsideTheGuard) {
    const OrderCase& c = GetParam();
    const auto config = make_config(c.order, c.trend, c.n_exog, c.concentrate);
    auto y = simulate_arma(300, 0.5, 0.3, 0.4, 12, 7);
    // The ramp gives the trend and differencing cases something to pick up. The same simulated
    // series serves all the orders, so most of them are deliberately misspecified.
    for (std::size_t t = 0; t < y.size(); ++t) y[t] += 0.05 * t;
    std::vector<std::vector<double>> exog;
    // A separate seed for each regressor keeps the columns from being collinear.
    for (std::size_t j = 0; j < c.n_exog; ++j) exog.push_back(white_noise(300, 20 + j));

    const auto start = compute_start_params(y, config, exog);
    ASSERT_TRUE(start) << start.error().display();
    // The block offsets below index into the vector, so a wrong length has to stop the test here.
    ASSERT_EQ(start->size(), config.param_count());
    for (double v : *start) EXPECT_TRUE(std::isfinite(v));
    // The layout is trend, regressors, ARMA coefficients, then the variance if it is estimated.
    // The bound of 0.99 applies to the ARMA block alone, since trend and regression coefficients
    // may take any size.
    const std::size_t arma_begin = trend_param_count(c.trend) + c.n_exog;
    const std::size_t arma_end = arma_begin + c.order.p + c.order.q + c.order.P + c.order.Q;
    for (std::size_t i = arma_begin; i < arma_end; ++i) EXPECT_LE(std::abs((*start)[i]), 0.99) << i;
    // With a concentrated scale the last element is not a variance, and for the empty model there
    // is no last element at all.
    if (!c.concentrate) {
        EXPECT_GE(start->back(), 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, StartParamsOrders,
    ::testing::Values(OrderCase{{0, 0, 0, 0, 0, 0, 0}, Trend::TrendNone, 0, true},
                      OrderCase{{0, 0, 0, 0, 0, 0, 0}, Trend::TrendNone, 0, false},
                      OrderCase{{1, 0, 0, 0, 0, 0, 0}, Trend::TrendConstant, 0, false},
                      OrderCase{{2, 1, 1, 0, 0, 0, 0}, Trend::TrendLinear, 0, false},
                      OrderCase{{0, 1, 1, 0, 1, 1, 12}, Trend::TrendNone, 0, false},
                      OrderCase{{2, 1, 1, 1, 1, 1, 12}, Trend::TrendNone, 2, false},
                      OrderCase{{1, 0, 1, 2, 0, 1, 12}, Trend::TrendConstantLinear, 1, true},
                      OrderCase{{3, 0, 2, 0, 0, 0, 0}, Trend::TrendConstant, 0, false}));

TEST(StartParams, EmptyModelWithConcentratedScaleIsEmpty) {
    const auto y = white_noise(50, 4);
    // Order zero, no trend, no regressors and no variance leave nothing to estimate. An empty
    // vector is then a success.
    const auto start = compute_start_params(y, make_config({}, Trend::TrendNone, 0, true));
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->empty());
}

TEST(StartParams, PureRegressionWithConstant) {
    // y = 5 + 2 x + noise with d = 1: everything is estimated on the differenced series.
    const std::size_t n = 80;
    const auto x = white_noise(n, 11);
    const auto noise = white_noise(n, 12);
    std::vector<double> y(n);
    double level = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        // The 5 is added to the level at each step, so it becomes the constant of the differenced
        // series and not an offset of y.
        level += 5.0 + 0.1 * noise[t];
        y[t] = level + 2.0 * x[t];
    }
    const auto config = make_config({0, 1, 0, 0, 0, 0, 0}, Trend::TrendConstant, 1);
    const std::vector<std::vector<double>> exog{x};
    const auto start = compute_start_params(y, config, exog);
    ASSERT_TRUE(start);
    ASSERT_EQ(start->size(), 3u);

    const auto w = differencing::lag_difference(y, 1);
    const auto dx = differencing::lag_difference(x, 1);
    const double b0 = mean(w);
    // The constant is the plain mean of the differences, taken before the regression, so it also
    // absorbs 2 times the mean of the differenced regressor.
    EXPECT_NEAR((*start)[0], b0, 1e-10);
    // Regression through the origin of the demeaned differences on the differenced regressor.
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t t = 0; t < w.size(); ++t) {
        sxy += dx[t] * (w[t] - b0);
        sxx += dx[t] * dx[t];
    }
    const double beta = sxy / sxx;
    EXPECT_NEAR((*start)[1], beta, 1e-10);
    EXPECT_NEAR(beta, 2.0, 0.05);
    std::vector<double> r(w.size());
    for (std::size_t t = 0; t < w.size(); ++t) r[t] = w[t] - b0 - beta * dx[t];
    // The variance comes from what both stages leave over, with 1e-6 as its floor.
    EXPECT_NEAR((*start)[2], std::max(population_variance(r), 1e-6), 1e-10);
}

TEST(StartParams, ShortRegressorsAdjustOnlyTheirLeadingRows) {
    const auto y = white_noise(40, 13);
    const auto x = white_noise(25, 14);
    const auto config = make_config({}, Trend::TrendNone, 1);
    const std::vector<std::vector<double>> exog{x};
    const auto start = compute_start_params(y, config, exog);
    ASSERT_TRUE(start);
    double sxy = 0.0, sxx = 0.0;
    // The regression runs over the 25 rows that both series have.
    for (std::size_t t = 0; t < 25; ++t) {
        sxy += x[t] * y[t];
        sxx += x[t] * x[t];
    }
    const double beta = sxy / sxx;
    EXPECT_NEAR((*start)[0], beta, 1e-12);
    std::vector<double> w = y;
    // Rows 25 to 39 stay as they were, and the variance below is taken over all 40 values,
    // adjusted and unadjusted together.
    for (std::size_t t = 0; t < 25; ++t) w[t] -= beta * x[t];
    EXPECT_NEAR((*start)[1], population_variance(w), 1e-12);
}

TEST(StartParams, RandomWalkArEstimateIsZeroedByTheGuard) {
    const auto steps = white_noise(500, 5);
    std::vector<double> walk(steps.size());
    std::partial_sum(steps.begin(), steps.end(), walk.begin());
    const auto start = compute_start_params(walk, make_config({1, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(start);
    // An estimate close to 1 is replaced by exactly 0, not clipped to the edge of the allowed
    // range.
    EXPECT_EQ((*start)[0], 0.0);
    // The variance still comes from the two-stage regression on the unguarded estimate.
    EXPECT_NEAR((*start)[1], 1.0, 0.15);
}

TEST(StartParams, SeasonalBlocksNeedAPeriod) {
    const auto y = simulate_arma(300, 0.5, 0.0, 0.5, 4, 6);
    const auto with_period = compute_start_params(y, make_config({1, 0, 0, 1, 0, 1, 4}));
    ASSERT_TRUE(with_period);
    EXPECT_NEAR((*with_period)[1], 0.5, 0.2);
    const auto without_period = compute_start_params(y, make_config({1, 0, 0, 1, 0, 1, 0}));
    ASSERT_TRUE(without_period);
    // With period 0 the seasonal lags do not exist, so both seasonal coefficients start at zero.
    // The model still keeps its full length.
    EXPECT_EQ((*without_period)[1], 0.0);
    EXPECT_EQ((*without_period)[2], 0.0);
    // Exact equality shows that the ordinary AR start is found without regard to the seasonal
    // block.
    EXPECT_EQ((*without_period)[0], (*with_period)[0]);
}

TEST(StartParams, TooShortSeriesFallBackToZerosAndResidualVariance) {
    // Fewer than three differenced values: all zeros.
    const auto zeros = compute_start_params(std::vector<double>{1, 3, 2, 5}, make_config({1, 2, 1, 0, 0, 0, 0}));
    ASSERT_TRUE(zeros);
    // Four values differenced twice leave two. The three zeros are the AR and MA coefficients and
    // the variance.
    EXPECT_EQ(*zeros, (std::vector<double>{0, 0, 0}));

    // Five values with q = 1 (at most 2 + 3q): the two-stage regression fails, so ARMA
    // starts at zero and the variance is that of the zero-AR residuals, the series less its
    // first value.
    const std::vector<double> y{1.0, -2.0, 0.5, 3.0, -1.0};
    const auto start = compute_start_params(y, make_config({1, 0, 1, 0, 0, 0, 0}));
    ASSERT_TRUE(start);
    EXPECT_EQ((*start)[0], 0.0);
    EXPECT_EQ((*start)[1], 0.0);
    // The values -2, 0.5, 3 and -1 have mean 0.125 and variance 3.546875. Including the first
    // value of y would change both.
    EXPECT_NEAR((*start)[2], population_variance({y.begin() + 1, y.end()}), 1e-12);
}

TEST(StartParams, MissingRegressorColumnsBreakTheLength) {
    const auto y = white_noise(60, 8);
    const std::vector<std::vector<double>> one_column{white_noise(60, 9)};
    // The model expects two regression coefficients, one AR coefficient and a variance. A single
    // column supplies one coefficient, which makes 3 of 4, and this must surface as an error
    // instead of a short vector.
    const auto start = compute_start_params(y, make_config({1, 0, 0, 0, 0, 0, 0}, Trend::TrendNone, 2), one_column);
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error().kind(), ErrorKind::DataError);
    EXPECT_EQ(start.error().display(), "data error: failed to build start params: expected length 4, got 3");
}

}  // namespace

// The mean m0 + m1 t carried to intercept form satisfies phi*(L) mu_{t+1} = c_t at every t,
// and the inverse map returns the mean.
TEST(TrendForm, InterceptReproducesTheMeanUnderTheArPolynomial) {
    const std::vector<double> ar{0.5, -0.2}, seasonal_ar{0.3};
    const std::size_t s = 4;
    // The product has degree 2 + 4 = 6, so the check covers the cross terms between the ordinary
    // and the seasonal factor.
    const auto poly = polymul(make_ar_poly(ar, ar.size()), make_seasonal_ar_poly(seasonal_ar, s));
    const ArMeanFactors f = ar_mean_factors(ar, seasonal_ar, s);
    const std::vector<double> mean{7.0, 0.25};
    const auto c = mean_to_intercept(Trend::TrendConstantLinear, mean, f);
    ASSERT_EQ(c.size(), 2u);
    // Both sides are linear in t, so agreement at two points would already settle it. The loop
    // takes four.
    for (double t = 10.0; t < 14.0; t += 1.0) {
        double lhs = 0.0;
        // The polynomial acts on the mean one step ahead, mu at t + 1 - j, which shifts the
        // intercept by one slope step compared with a mean taken at t.
        for (std::size_t j = 0; j < poly.size(); ++j) lhs += poly[j] * (mean[0] + mean[1] * (t + 1.0 - j));
        EXPECT_NEAR(lhs, c[0] + c[1] * t, 1e-12);
    }
    const auto back = intercept_to_mean(Trend::TrendConstantLinear, c, f);
    EXPECT_NEAR(back[0], mean[0], 1e-12);
    EXPECT_NEAR(back[1], mean[1], 1e-12);
    // Without a slope the map is a multiplication by the polynomial at 1: 7 * 0.7 * 0.7 = 3.43.
    // The second entry of the mean is ignored for this trend.
    EXPECT_NEAR(mean_to_intercept(Trend::TrendConstant, mean, f)[0], mean[0] * (1 - 0.5 + 0.2) * (1 - 0.3), 1e-12);
}

// An AR(1) with a constant on a series far from zero starts at the intercept that gives the
// series' mean, mu (1 - phi), not at the mean itself.
TEST(StartParams, ConstantStartsInInterceptForm) {
    auto y = simulate_arma(400, 0.8, 0.0, 0.0, 0, 21);
    for (double& v : y) v += 500.0;
    const auto start = compute_start_params(y, make_config({1, 0, 0, 0, 0, 0, 0}, Trend::TrendConstant, 0));
    ASSERT_TRUE(start);
    const double phi = (*start)[1];
    EXPECT_NEAR(phi, 0.8, 0.1);
    // The identity uses the estimated phi, not 0.8, and so holds to rounding. The tolerance is
    // relative because the mean is near 500.
    EXPECT_NEAR((*start)[0], mean(y) * (1.0 - phi), 1e-9 * mean(y));
    // 500 * (1 - 0.8) = 100. An error of 0.01 in phi moves the intercept by about 5, hence the
    // wide margin.
    EXPECT_NEAR((*start)[0], 100.0, 25.0);
}
