// Stationarity and invertibility transforms and the Jacobian-transpose product.
#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <cmath>
#include <random>

#include "model/transforms.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::test_support;

namespace {

// Largest root modulus of z^n - phi_1 z^(n-1) - ... - phi_n: below 1 exactly when all roots
// of 1 - phi_1 L - ... - phi_n L^n lie outside the unit circle.
double companion_spectral_radius(const std::vector<double>& phi) {
    // The coefficients become an n by n companion matrix whose eigenvalues are the roots of the
    // polynomial above. An empty phi would leave maxCoeff with nothing to reduce, so callers pass
    // at least one coefficient.
    const auto n = static_cast<Eigen::Index>(phi.size());
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(n, n);
    for (Eigen::Index j = 0; j < n; ++j) C(0, j) = phi[static_cast<std::size_t>(j)];
    // Ones below the diagonal complete the companion form. For phi = {0.5, 0.3} the rows are (0.5,
    // 0.3) and (1, 0), whose characteristic polynomial is z^2 - 0.5 z - 0.3. The false argument
    // below skips the eigenvectors, since only the moduli are used.
    for (Eigen::Index i = 1; i < n; ++i) C(i, i - 1) = 1.0;
    return Eigen::EigenSolver<Eigen::MatrixXd>(C, false).eigenvalues().cwiseAbs().maxCoeff();
}
}  // namespace

// Pins the order-one map in closed form: x / sqrt(1 + x^2), negated for the stationary case and
// not for the invertible one. Empty blocks must come back empty, which models without AR or MA
// terms rely on.
TEST(Transforms, SingleCoefficientValues) {
    const auto at_zero = constrain_stationary(std::vector<double>{0.0});
    ASSERT_EQ(at_zero.size(), 1u);
    EXPECT_EQ(at_zero[0], 0.0);
    // Negative zero compares equal to 0.0, so the equality above cannot see the sign. This check
    // fixes that the negation is applied to a zero input too.
    EXPECT_TRUE(std::signbit(at_zero[0]));
    EXPECT_DOUBLE_EQ(constrain_stationary(std::vector<double>{1.0})[0], -1.0 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(constrain_invertible(std::vector<double>{1.0})[0], 1.0 / std::sqrt(2.0));
    EXPECT_TRUE(constrain_stationary(std::vector<double>{}).empty());
    EXPECT_TRUE(unconstrain_stationary(std::vector<double>{}).empty());
}

TEST(Transforms, BoundaryInputStaysFinite) {
    // A unit root does not round-trip, but maps to a finite point.
    for (double x : unconstrain_stationary(std::vector<double>{1.0, 0.0})) EXPECT_TRUE(std::isfinite(x));
    // NaN compares unequal even to itself, so propagation has to be tested with isnan.
    EXPECT_TRUE(std::isnan(unconstrain_stationary(std::vector<double>{NAN})[0]));
}

// Seeded property table: every unconstrained point maps to a stationary (invertible)
// polynomial and maps back to itself.
TEST(Transforms, ConstrainedPolynomialsAreStationaryAndRoundTrip) {
    std::mt19937_64 rng(20240611);
    // A standard deviation of 2 sends many draws close to the boundary: at order one, x = 2
    // already gives a magnitude of 2 / sqrt(5), about 0.894.
    std::normal_distribution<double> draw(0.0, 2.0);
    for (std::size_t order = 1; order <= 8; ++order) {
        for (int trial = 0; trial < 25; ++trial) {
            std::vector<double> x(order);
            for (double& value : x) value = draw(rng);
            const auto phi = constrain_stationary(x);
            // The radius must be strictly below 1, because a value of exactly 1 would be a unit
            // root.
            EXPECT_LT(companion_spectral_radius(phi), 1.0) << "order " << order;
            const auto back = unconstrain_stationary(phi);
            const auto theta = constrain_invertible(x);
            const auto back_ma = unconstrain_invertible(theta);
            for (std::size_t i = 0; i < order; ++i) {
                // The tolerance grows with the input, as large values sit where the forward map is
                // nearly flat and the inverse amplifies rounding. For x = 4 it is 5e-8.
                EXPECT_NEAR(back[i], x[i], 1e-8 * (1.0 + std::abs(x[i]))) << "order " << order;
                // The MA polynomial has plus signs where the AR one has minus signs, so theta =
                // -phi describes the same roots. The radius check on phi therefore covers
                // invertibility as well.
                EXPECT_DOUBLE_EQ(theta[i], -phi[i]);
                EXPECT_NEAR(back_ma[i], x[i], 1e-8 * (1.0 + std::abs(x[i])));
            }
        }
    }
}

// The eight entries are laid out in the order listed below, and each block must be transformed on
// its own. The first half relies on both enforcement flags being on by default, since make_config
// does not set them.
TEST(TransformParams, EachBlockFollowsItsFlag) {
    // trend c, one regressor, AR(2), MA(1), seasonal AR(1), seasonal MA(1), sigma2.
    auto config = make_config({2, 0, 1, 1, 0, 1, 4}, Trend::TrendConstant, 1);
    const std::vector<double> x = {0.3, -1.2, 0.4, -0.7, 1.1, 0.2, -0.5, 0.0};
    auto forward = transform_params_inner(x, config, true);
    ASSERT_TRUE(forward.has_value());
    // The two AR values go through one call because the coefficients of a block depend on each
    // other. Transforming them one at a time would give different numbers.
    const auto ar = constrain_stationary(std::vector<double>{0.4, -0.7});
    const std::vector<double> expected = {0.3, -1.2, ar[0], ar[1], constrain_invertible(std::vector<double>{1.1})[0],
                                          constrain_stationary(std::vector<double>{0.2})[0],
                                          constrain_invertible(std::vector<double>{-0.5})[0], 1.0};
    ASSERT_EQ(forward->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ((*forward)[i], expected[i]) << i;
    auto back = transform_params_inner(*forward, config, false);
    ASSERT_TRUE(back.has_value());
    // Starting from the constrained output, the inverse must recover all eight inputs, including
    // the variance, where log(1.0) returns the original 0.0.
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR((*back)[i], x[i], 1e-12) << i;

    // Without enforcement the ARMA values are copied both ways, even non-stationary ones.
    config.enforce_stationarity = false;
    config.enforce_invertibility = false;
    const std::vector<double> explosive = {0.3, -1.2, 1.5, 0.9, 2.0, -3.0, 4.0, 2.0};
    for (bool direction : {true, false}) {
        auto copied = transform_params_inner(explosive, config, direction);
        ASSERT_TRUE(copied.has_value());
        // The bound i + 1 < size stops before the last entry, the variance, so the copy is
        // asserted for the first seven values only.
        for (std::size_t i = 0; i + 1 < explosive.size(); ++i) EXPECT_EQ((*copied)[i], explosive[i]);
    }
}

TEST(TransformParams, Errors) {
    const auto config = make_config({1, 0, 0, 0, 0, 0, 0});
    // An AR(1) model with a free variance has two parameters, hence "expected 2" for a vector of
    // one.
    auto short_vector = transform_params_inner(std::vector<double>{0.5}, config, true);
    ASSERT_FALSE(short_vector.has_value());
    EXPECT_EQ(short_vector.error().kind(), ErrorKind::ParamLength);
    EXPECT_EQ(short_vector.error().display(), "parameter length mismatch: expected 2, got 1");

    // The inverse takes the logarithm of the variance, so zero and negative values have no
    // unconstrained counterpart and must be reported.
    auto zero_variance = transform_params_inner(std::vector<double>{0.5, 0.0}, config, false);
    ASSERT_FALSE(zero_variance.has_value());
    EXPECT_EQ(zero_variance.error().kind(), ErrorKind::DataError);
    EXPECT_EQ(zero_variance.error().display(), "data error: variance sigma2 must be positive, got 0");
    auto negative = transform_params_inner(std::vector<double>{0.5, -0.001}, config, false);
    ASSERT_FALSE(negative.has_value());
    // Here text() is compared, which holds the bare message, while display() above adds the "data
    // error: " prefix.
    EXPECT_EQ(negative.error().text(), "variance sigma2 must be positive, got -0.001");
    // A NaN variance is not reported as an error. It passes through and appears in the output, so
    // a caller has to look for it there.
    auto nan_variance = transform_params_inner(std::vector<double>{0.5, NAN}, config, false);
    ASSERT_TRUE(nan_variance.has_value());
    EXPECT_TRUE(std::isnan((*nan_variance)[1]));
}

TEST(TransformJacobian, MatchesAnalyticDerivatives) {
    // trend t, AR(1), sigma2: d phi/dx = -(1 + x^2)^(-3/2), d sigma2/dx = exp(x).
    const auto config = make_config({1, 0, 0, 0, 0, 0, 0}, Trend::TrendLinear);
    const std::vector<double> x = {0.7, 0.8, -0.3};
    const std::vector<double> v = {2.0, -1.5, 0.25};
    auto g = transform_jacobian_t_vec(x, config, v);
    ASSERT_TRUE(g.has_value());
    ASSERT_EQ(g->size(), 3u);
    EXPECT_NEAR((*g)[0], v[0], 1e-14);
    // With x = 0.8 the derivative is -(1.64)^(-1.5), about -0.476, and multiplying by v = -1.5
    // gives about 0.714.
    EXPECT_NEAR((*g)[1], v[1] * -std::pow(1.0 + 0.64, -1.5), 1e-14);
    EXPECT_NEAR((*g)[2], v[2] * std::exp(-0.3), 1e-14);

    // No orders, no trend and a concentrated scale leave zero parameters. Empty vectors then have
    // the right length and must give an empty result, not an error.
    auto empty = transform_jacobian_t_vec(std::vector<double>{}, make_config({}, Trend::TrendNone, 0, true),
                                          std::vector<double>{});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(TransformJacobian, MatchesCentralDifferencesOverEveryBlock) {
    // constant, one regressor, AR(3), MA(2), SAR(2), SMA(1) at s = 4, and the variance.
    auto config = make_config({3, 0, 2, 2, 0, 1, 4}, Trend::TrendConstant, 1);
    const std::vector<double> x = {0.4, -1.2, 0.9, -0.6, 1.7, 0.3, -0.8, 1.1, -0.2, 0.5, 0.05};
    const std::vector<double> v = {1.0, -2.0, 0.5, 1.5, -0.7, 2.2, -1.1, 0.3, 0.9, -1.4, 0.6};
    auto g = transform_jacobian_t_vec(x, config, v);
    ASSERT_TRUE(g.has_value());
    ASSERT_EQ(g->size(), x.size());
    // With this step the truncation error is of order h^2 = 1e-12 and the rounding error of order
    // 1e-10, both well under the 1e-8 tolerance below.
    const double h = 1e-6;
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::vector<double> up = x, down = x;
        up[i] += h;
        down[i] -= h;
        auto fu = transform_params_inner(up, config, true);
        auto fd = transform_params_inner(down, config, true);
        ASSERT_TRUE(fu && fd);
        double expected = 0.0;
        // Entry i of the transposed product is the sum over outputs j of v[j] times the derivative
        // of output j with respect to x[i]. Summing over all outputs also catches terms that leak
        // from one block into another.
        for (std::size_t j = 0; j < x.size(); ++j) expected += v[j] * ((*fu)[j] - (*fd)[j]) / (2.0 * h);
        EXPECT_NEAR((*g)[i], expected, 1e-8) << "coordinate " << i;
    }
}

TEST(TransformJacobian, ErrorsBecomeText) {
    const auto config = make_config({1, 0, 0, 0, 0, 0, 0});
    auto ok = apply_transform_jacobian(std::vector<double>{1.0, 1.0}, std::vector<double>{0.1, 0.2}, config);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), 2u);
    // This wrapper reports failure as a plain string, which must equal the display() text of the
    // structured error.
    auto bad = apply_transform_jacobian(std::vector<double>{1.0}, std::vector<double>{0.1}, config);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "parameter length mismatch: expected 2, got 1");
}
