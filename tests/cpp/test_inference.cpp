// Parameter inference from an information matrix, the Hessian from differences of a
// gradient and its steps, the tail probabilities and the entry point's own answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "inference/compute_inference.hpp"
#include "inference/gradient_differences.hpp"
#include "inference/hessian_steps.hpp"
#include "inference/information_inverse.hpp"
#include "inference/tail_probabilities.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::inference;

namespace {

// The 0.975 quantile of the standard normal: a two-sided interval at level 0.05 reaches this many
// standard errors to each side of the estimate.
constexpr double kZ975 = 1.959963984540054;

// Builds an m by m matrix from values written row by row. Filling through (i, j) keeps that
// reading whatever order Eigen stores in. The list must hold at least m * m values, since nothing
// checks its length before the iterator is read.
Eigen::MatrixXd matrix_of(Eigen::Index m, std::initializer_list<double> row_major) {
    Eigen::MatrixXd a(m, m);
    auto value = row_major.begin();
    for (Eigen::Index i = 0; i < m; ++i)
        for (Eigen::Index j = 0; j < m; ++j) a(i, j) = *value++;
    return a;
}

// One information matrix and the outcome it must produce. finite_se has one flag per parameter and
// its length also sets how many parameters the case has; an empty message means that none may be
// reported.
struct StatusCase {
    const char* name;
    Eigen::MatrixXd information;
    std::vector<bool> finite_se;
    const char* status;
    std::optional<std::string> message;
};

}  // namespace

TEST(InferenceFromInformation, StatusAndMessageFollowTheInverse) {
    // Only a strictly positive variance yields a standard error. The regular matrix has
    // determinant 11 and variances 3/11 and 4/11; the zero row leaves a variance of 0, and the
    // negative definite matrix inverts to -0.5 and -1, so those entries must come out non-finite.
    // "partial" covers both some missing errors and a singular matrix whose errors are all finite.
    const StatusCase cases[] = {
        {"regular", matrix_of(2, {4.0, 1.0, 1.0, 3.0}), {true, true}, "ok", std::nullopt},
        // A parameter the likelihood does not depend on: the pseudo-inverse gives it no variance.
        {"zero row and column", matrix_of(3, {2.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.5, 0.0, 1.0}), {true, false, true},
         "partial", "1 of 3 parameters have non-finite SE (singular information matrix)"},
        // Singular, yet every diagonal entry of the pseudo-inverse is positive.
        {"near-singular", matrix_of(2, {1.0, 1.0, 1.0, 1.0}), {true, true}, "partial",
         "information matrix is near-singular; standard errors may be unreliable. Consider inference='opg'."},
        {"negative definite", matrix_of(2, {-2.0, 0.0, 0.0, -1.0}), {false, false}, "failed",
         "all standard errors are non-finite; information matrix may be singular"},
        // A failed Hessian evaluation: neither inverse can be formed, every variance is zero.
        {"NaN entry", matrix_of(2, {2.0, inference::kNaN, inference::kNaN, 1.0}), {false, false}, "failed",
         "all standard errors are non-finite; information matrix may be singular"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The estimates are nonzero and finite, so whether z, p and the interval are finite
        // depends on the standard error alone.
        const std::vector<double> params(c.finite_se.size(), 0.5);
        const InferenceResult result = inference_from_information(c.information, params, 0.05, "opg");
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.method, "opg");
        EXPECT_EQ(result.n_params, params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            EXPECT_EQ(std::isfinite(result.std_err[i]), c.finite_se[i]) << i;
            EXPECT_EQ(std::isfinite(result.z_stat[i]), c.finite_se[i]) << i;
            EXPECT_EQ(std::isfinite(result.p_value[i]), c.finite_se[i]) << i;
            EXPECT_EQ(std::isfinite(result.ci_lower[i]), c.finite_se[i]) << i;
        }
    }
}

TEST(InferenceFromInformation, NearSingularPseudoInverseValues) {
    // pinv([[1, 1], [1, 1]]) = [[1, 1], [1, 1]] / 4.
    const InferenceResult result = inference_from_information(matrix_of(2, {1.0, 1.0, 1.0, 1.0}),
                                                              std::vector<double>{1.0, 2.0}, 0.05, "hessian");
    // The matrix has eigenvalues 2 and 0. The pseudo-inverse turns 2 into 1/2 and leaves 0 alone,
    // which gives 1/4 in each entry and a standard error of sqrt(1/4) = 0.5.
    for (double c : result.cov_params) EXPECT_NEAR(c, 0.25, 1e-15);
    EXPECT_NEAR(result.std_err[1], 0.5, 1e-15);
}

TEST(InferenceFromInformation, StatisticsIntervalsAndRowMajorCovariance) {
    // A non-symmetric matrix shows the row order: inverse of [[2, 1], [0, 1]] is [[0.5, -0.5], [0, 1]].
    const std::vector<double> params{0.3, -2.0};
    const InferenceResult result =
        inference_from_information(matrix_of(2, {2.0, 1.0, 0.0, 1.0}), params, 0.05, "hessian");
    // Column order would give 0.5, 0, -0.5, 1 instead, so a transposed copy fails here. A
    // symmetric matrix could not tell the two apart.
    const std::vector<double> expected_cov{0.5, -0.5, 0.0, 1.0};
    ASSERT_EQ(result.cov_params.size(), 4U);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(result.cov_params[k], expected_cov[k], 1e-15) << k;
    const double se0 = std::sqrt(0.5);
    EXPECT_DOUBLE_EQ(result.std_err[0], se0);
    EXPECT_DOUBLE_EQ(result.std_err[1], 1.0);
    EXPECT_DOUBLE_EQ(result.z_stat[0], 0.3 / se0);
    EXPECT_DOUBLE_EQ(result.z_stat[1], -2.0);
    // Both tails beyond |z| = 2 are counted, about 0.02275 each.
    EXPECT_NEAR(result.p_value[1], 0.04550026389635842, 1e-16);
    EXPECT_NEAR(result.ci_lower[0], 0.3 - kZ975 * se0, 1e-15);
    EXPECT_NEAR(result.ci_upper[1], -2.0 + kZ975, 1e-15);
    EXPECT_EQ(result.status, "ok");
}

// Information 4 gives variance 1/4 and standard error 0.5, so z = 0 / 0.5 = 0. The two tails from
// zero cover the whole distribution, hence a p-value of exactly 1.
TEST(InferenceFromInformation, ZeroEstimateHasPValueOne) {
    const InferenceResult result =
        inference_from_information(matrix_of(1, {4.0}), std::vector<double>{0.0}, 0.1, "opg");
    EXPECT_EQ(result.z_stat[0], 0.0);
    EXPECT_EQ(result.p_value[0], 1.0);
}

TEST(TailProbabilities, UpperTailsKeepTheirDigitsFarOut) {
    // 1 - cdf would round all of these to zero.
    EXPECT_NEAR(normal_two_sided_pvalue(10.0) / 1.5239706048320995e-23, 1.0, 1e-12);
    // The checks compare a ratio with 1, because an absolute tolerance of 1e-12 would also accept
    // zero for a value near 1e-23. The sign of z must not matter.
    EXPECT_NEAR(normal_two_sided_pvalue(-10.0) / 1.5239706048320995e-23, 1.0, 1e-12);
    EXPECT_NEAR(chi_squared_upper_tail(200.0, 2) / std::exp(-100.0), 1.0, 1e-12);  // chi2(2) tail is e^(-x/2)
    // Only bounds are checked here: the tail must stay above zero without being rounded up to
    // something visible.
    EXPECT_GT(f_two_sided_pvalue(1e6, 20), 0.0);
    EXPECT_LT(f_two_sided_pvalue(1e6, 20), 1e-30);
}

TEST(TailProbabilities, CentralValuesAndDegenerateArguments) {
    // The argument is the total probability outside the interval, split over both tails: 0.05 asks
    // for the quantile at 0.975 and 0.01 for the one at 0.995.
    EXPECT_NEAR(normal_interval_quantile(0.05), kZ975, 1e-15);
    EXPECT_NEAR(normal_interval_quantile(0.01), 2.5758293035489004, 1e-14);
    // 3.8414588 is the square of 1.9599640: chi-squared with one degree of freedom is a squared
    // standard normal, so its upper tail equals the normal's two tails.
    EXPECT_NEAR(chi_squared_upper_tail(3.841458820694124, 1), 0.05, 1e-15);
    EXPECT_DOUBLE_EQ(f_two_sided_pvalue(1.0, 7), 1.0);  // the median of F(d, d) is 1
    // F(1, 1) has cdf (2 / pi) atan(sqrt(x)): at x = 3 that is 2 / 3.
    EXPECT_NEAR(f_two_sided_pvalue(3.0, 1), 2.0 / 3.0, 1e-15);
    // NaN must come through as NaN, not as a probability that looks valid.
    EXPECT_TRUE(std::isnan(chi_squared_upper_tail(inference::kNaN, 3)));
    EXPECT_TRUE(std::isnan(f_two_sided_pvalue(inference::kNaN, 3)));
    EXPECT_EQ(normal_two_sided_pvalue(0.0), 1.0);
}

TEST(HessianFromGradients, ExactOnCubicsFromTwoGradientsAColumn) {
    // f = x0^2 x1 + 3 x1^2 - x0 x2 + x2^3: its gradient is quadratic, on which central
    // differences are exact whatever the steps.
    int calls = 0;
    // The counter lets the test check the cost as well as the values.
    const GradientFunction gradient = [&](std::span<const double> x) {
        ++calls;
        return std::vector<double>{2.0 * x[0] * x[1] - x[2], x[0] * x[0] + 6.0 * x[1], -x[0] + 3.0 * x[2] * x[2]};
    };
    const std::vector<double> x{2.0, -1.0, 0.5};
    const std::vector<double> g0 = gradient(x);
    const std::vector<double> steps{1e-3, 1e-4, 2e-3};
    const DifferencedHessian result = hessian_from_gradients(x, steps, g0, gradient);
    // One call is the test's own for g0; the other six are a step up and a step down for each of
    // the three parameters. The gradient at x itself is passed in and must not be evaluated again.
    EXPECT_EQ(calls, 1 + 2 * 3);
    // Second derivatives at (2, -1, 0.5): 2 x1 = -2, 2 x0 = 4, -1 for the x0 x2 pair, 6 for x1,
    // and 6 x2 = 3.
    const Eigen::MatrixXd expected = matrix_of(3, {-2.0, 4.0, -1.0, 4.0, 6.0, 0.0, -1.0, 0.0, 3.0});
    EXPECT_LT((result.hessian - expected).cwiseAbs().maxCoeff(), 1e-9);
    // Compared without tolerance: mirrored entries must be identical, not merely close.
    EXPECT_EQ(result.hessian, result.hessian.transpose());
    EXPECT_TRUE(result.smooth);
}

TEST(HessianFromGradients, AKinkInTheGradientIsNotSmooth) {
    // f = x0 |x0| / 2 + x0 x1 + x1^2: its second derivative in x0 jumps from -1 to 1 at 0.
    const GradientFunction gradient = [](std::span<const double> x) {
        return std::vector<double>{std::fabs(x[0]) + x[1], x[0] + 2.0 * x[1]};
    };
    const std::vector<double> steps{1e-5, 1e-5};
    const std::vector<double> at_kink{0.0, 1.0};
    // Around x0 = 0 the first gradient component has slope 1 going up and -1 going down. The
    // central difference averages these to 0, so only comparing the two sides reveals the kink.
    EXPECT_FALSE(hessian_from_gradients(at_kink, steps, gradient(at_kink), gradient).smooth);
    // At x0 = 0.5 a step of 1e-5 stays far from the kink and both sides have slope 1.
    const std::vector<double> beside{0.5, 1.0};
    EXPECT_TRUE(hessian_from_gradients(beside, steps, gradient(beside), gradient).smooth);
}

TEST(HessianFromGradients, FailedGradientsBecomeNaNRowsAndColumns) {
    // The gradient fails wherever x1 moves up.
    const GradientFunction gradient = [](std::span<const double> x) {
        // An empty vector is how a gradient reports failure.
        return x[1] > 0.0 ? std::vector<double>{} : std::vector<double>{2.0 * x[0], 0.0};
    };
    const std::vector<double> x{1.0, 0.0};
    const DifferencedHessian result = hessian_from_gradients(x, std::vector<double>{1e-5, 1e-5}, gradient(x), gradient);
    // Moving x0 leaves x1 at 0, where the gradient still works, so this entry survives. Only the
    // upward step in x1 fails, and that loses the whole row and column of x1.
    EXPECT_NEAR(result.hessian(0, 0), 2.0, 1e-9);
    EXPECT_TRUE(std::isnan(result.hessian(1, 1)));
    EXPECT_TRUE(std::isnan(result.hessian(0, 1)) && std::isnan(result.hessian(1, 0)));
}

TEST(HessianSteps, ScaledByEachParameterAndKeptInsideTheStationaryRegion) {
    // y with standard deviation 2; the regressor's root mean square is 4.
    const std::vector<double> y{-2.0, 2.0, -2.0, 2.0};
    const std::vector<std::vector<double>> exog{{4.0, -4.0, 4.0, -4.0}};
    const SarimaxConfig config = test_support::make_config({.p = 1, .q = 1}, Trend::TrendConstant, 1);
    const std::vector<double> params{0.3, 0.1, 0.5, -3.0, 0.04};
    const std::vector<double> steps = hessian_steps(params, config, y, exog);
    // The base step is 1e-5, scaled per entry: by 2 for the constant (deviation of y), by 2 / 4
    // for the regressor, by 1 for phi = 0.5 since the scale does not drop below one, by 3 for
    // theta = -3, and by 0.04 for the variance, which has no such floor.
    const std::vector<double> expected{2e-5, 5e-6, 1e-5, 3e-5, 4e-7};
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(steps[i], expected[i], 1e-20) << i;

    // phi = 0.999993: a step of 1e-5 would leave the stationary region, half of it does not.
    const std::vector<double> near_unit{0.0, 0.0, 0.999993, 0.0, 1.0};
    // 0.999993 + 1e-5 = 1.000003 lies past one, while 0.999993 + 5e-6 = 0.999998 does not.
    EXPECT_NEAR(hessian_steps(near_unit, config, y, exog)[2], 5e-6, 1e-20);
    // With stationarity not enforced there is no boundary to respect and the full step returns.
    SarimaxConfig diffuse = config;
    diffuse.enforce_stationarity = false;
    EXPECT_NEAR(hessian_steps(near_unit, diffuse, y, exog)[2], 1e-5, 1e-20);
}

TEST(ComputeInference, MethodTextIsCheckedOnlyWhenThereAreParameters) {
    const std::vector<double> y = test_support::white_noise(30, 3);
    const SarimaxConfig none = test_support::make_config({}, Trend::TrendNone, 0, true);
    // With no parameters the method text is echoed back unread, and the result is "ok" with empty
    // arrays.
    auto empty = compute_inference(y, none, {}, {}, "anything at all", 0.05);
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_EQ(empty->method, "anything at all");
    EXPECT_EQ(empty->status, "ok");
    EXPECT_EQ(empty->message, std::nullopt);
    EXPECT_EQ(empty->n_params, 0U);
    EXPECT_TRUE(empty->cov_params.empty() && empty->std_err.empty() && empty->ci_upper.empty());

    const SarimaxConfig ar1 = test_support::make_config({.p = 1});
    // Matching is case-sensitive, so "Hessian" and "OPG" are refused, and the message quotes the
    // text as given.
    for (const char* method : {"Hessian", "OPG", ""}) {
        auto refused = compute_inference(y, ar1, std::vector<double>{0.3, 1.0}, {}, method, 0.05);
        ASSERT_FALSE(refused) << method;
        EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(refused.error().text(),
                  "unknown inference method '" + std::string(method) + "', expected 'hessian' or 'opg'");
    }
}

TEST(ComputeInference, BothMethodsAgreeOnALongAr1) {
    // With many observations both estimates approach the inverse Fisher information:
    // var(phi) = (1 - phi^2) / n, var(sigma2) = 2 sigma2^2 / n.
    const std::size_t n = 4000;
    const std::vector<double> e = test_support::white_noise(n, 11);
    std::vector<double> y(n);
    // Starting at e[0] rather than from a stationary draw hardly matters over 4000 observations.
    y[0] = e[0];
    for (std::size_t t = 1; t < n; ++t) y[t] = 0.5 * y[t - 1] + e[t];
    const SarimaxConfig ar1 = test_support::make_config({.p = 1});
    // These are the values the series was generated with, not a fit.
    const std::vector<double> params{0.5, 1.0};
    for (const char* method : {"hessian", "opg"}) {
        auto result = compute_inference(y, ar1, params, {}, method, 0.05);
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(result->status, "ok");
        // With phi = 0.5 the variance is 0.75 / 4000, a standard error near 0.0137; for sigma2 it
        // is near 0.0224. The 10% margin leaves room for sampling noise in either estimate.
        EXPECT_NEAR(result->std_err[0] / std::sqrt(0.75 / n), 1.0, 0.1) << method;
        EXPECT_NEAR(result->std_err[1] / std::sqrt(2.0 / n), 1.0, 0.1) << method;
    }
}
