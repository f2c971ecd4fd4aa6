// Orders, errors, parameter splitting, lag polynomials and differencing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/differencing.hpp"
#include "model/error.hpp"
#include "model/number_format.hpp"
#include "model/params.hpp"
#include "model/polynomial.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::test_support;

// Pins the model layer to values worked out by hand: state sizes, error texts, number formatting,
// the layout of a flat parameter vector, lag polynomials and differencing. Most tests call one
// function and compare exactly. The differencing cases form a table that a parameterised test runs
// through both orders of operation, using a comparison that accepts NaN against NaN. The last test
// applies the same operations to a series together with its regressors.
TEST(Order, StateDimension) {
    EXPECT_EQ((SarimaxOrder{0, 0, 0, 0, 0, 0, 0}).k_states(), 1u);
    // The larger of 2 + 1*12 = 14 on the AR side and 1 + 1*12 + 1 = 14 on the MA side.
    EXPECT_EQ((SarimaxOrder{2, 1, 1, 1, 1, 1, 12}).k_arma(), 14u);
    // Differencing adds 1 + 1*12 = 13 states to the 14 above.
    EXPECT_EQ((SarimaxOrder{2, 1, 1, 1, 1, 1, 12}).k_states(), 27u);
    // Three MA lags need 3 + 1 states, the extra one for the current shock.
    EXPECT_EQ((SarimaxOrder{0, 0, 3, 0, 0, 0, 0}).k_states(), 4u);
    // The MA side wins by one: 20 + 4*365 + 1 = 1481, plus 3 + 2*365 = 733 for differencing.
    EXPECT_EQ((SarimaxOrder{20, 3, 20, 4, 2, 4, 365}).k_states(), 2214u);
}

TEST(Error, DisplayTexts) {
    EXPECT_EQ(SarimaxError::param_length(5, 4).display(), "parameter length mismatch: expected 5, got 4");
    EXPECT_EQ(SarimaxError::data_error("x").display(), "data error: x");
    EXPECT_EQ(SarimaxError::invalid_input("x").display(), "invalid input: x");
    EXPECT_EQ(SarimaxError::state_space_build("x").display(), "state space construction failed: x");
    EXPECT_EQ(SarimaxError::optimization("x").display(), "optimization failed: x");
    EXPECT_EQ(SarimaxError::inference_failed("x").display(), "inference computation failed: x");
    EXPECT_EQ(SarimaxError::cholesky_failed().display(),
              "Cholesky decomposition failed: covariance matrix is not positive-definite");
    EXPECT_EQ(SarimaxError::non_stationary_ar().display(), "non-stationary AR polynomial");
    EXPECT_EQ(SarimaxError::non_invertible_ma().display(), "non-invertible MA polynomial");
}

TEST(NumberFormat, ShortestAndPlain) {
    EXPECT_EQ(plain_double(1.0), "1");
    EXPECT_EQ(plain_double(0.0), "0");
    EXPECT_EQ(plain_double(1.5), "1.5");
    // Plain form spells small values out in digits instead of using an exponent.
    EXPECT_EQ(plain_double(1e-5), "0.00001");
    EXPECT_EQ(shortest_double(0.1), "0.1");
}

// The flat layout is trend, regressors, AR, MA, then the variance. A concentrated scale removes
// the last slot, so the same five values that fit the first model are one too many for the second.
TEST(Params, FromFlatSplitsBlocksInOrder) {
    const auto config = make_config({1, 0, 1, 0, 0, 0, 0}, Trend::TrendConstant, 1);
    const std::vector<double> flat{10, 20, 0.5, 0.3, 2.0};
    auto p = SarimaxParams::from_flat(flat, config);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->trend, std::vector<double>{10});
    EXPECT_EQ(p->exog, std::vector<double>{20});
    EXPECT_EQ(p->ar, std::vector<double>{0.5});
    EXPECT_EQ(p->ma, std::vector<double>{0.3});
    EXPECT_EQ(p->sigma2, 2.0);

    const auto concentrated = make_config({1, 0, 1, 0, 0, 0, 0}, Trend::TrendConstant, 1, true);
    auto q = SarimaxParams::from_flat(std::vector<double>{10, 20, 0.5, 0.3}, concentrated);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->sigma2.has_value());
    auto too_long = SarimaxParams::from_flat(flat, concentrated);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().display(), "parameter length mismatch: expected 4, got 5");
    // With no blocks and a concentrated scale the expected length is 0, so an empty vector is
    // valid input.
    EXPECT_TRUE(SarimaxParams::from_flat({}, make_config({}, Trend::TrendNone, 0, true)));
}

TEST(Polynomial, ReducedAndProducts) {
    SarimaxParams p;
    p.ar = {0.5};
    p.seasonal_ar = {0.3};
    p.ma = {0.4};
    const auto config = make_config({1, 0, 1, 1, 0, 0, 4});
    // (1 - 0.5L)(1 - 0.3L^4) = 1 - 0.5L - 0.3L^4 + 0.15L^5: AR coefficients enter with their sign
    // flipped, while MA ones keep theirs.
    EXPECT_EQ(reduced_ar(p, config), (std::vector<double>{1, -0.5, 0, 0, -0.3, 0.15}));
    EXPECT_EQ(reduced_ma(p, config), (std::vector<double>{1, 0.4}));
    EXPECT_EQ(polymul(std::vector<double>{1}, std::vector<double>{1}), std::vector<double>{1});
    // An empty factor gives an empty product, whereas a seasonal polynomial without coefficients
    // is the constant 1, the neutral factor.
    EXPECT_TRUE(polymul(std::vector<double>{}, std::vector<double>{1, 2}).empty());
    EXPECT_EQ(make_seasonal_ma_poly(std::vector<double>{0.2}, 3), (std::vector<double>{1, 0, 0, 0.2}));
    EXPECT_EQ(make_seasonal_ar_poly(std::vector<double>{}, 12), std::vector<double>{1});
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal values, NaN matching NaN.
::testing::AssertionResult same_values(const std::vector<double>& got, const std::vector<double>& expected) {
    // The sizes are compared first because std::equal with three iterators reads as many expected
    // values as there are got values. Plain vector equality would reject matching NaN entries.
    const bool same = got.size() == expected.size() &&
                      std::equal(got.begin(), got.end(), expected.begin(), [](double a, double b) {
                          return a == b || (std::isnan(a) && std::isnan(b));
                      });
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ::testing::PrintToString(got) << " against "
                                         << ::testing::PrintToString(expected);
}

// The series after d regular and D seasonal differences in each order: seasonal first skips
// the passes the series is too short for, regular first leaves it empty.
struct DiffCase {
    std::size_t d, D, s;
    std::vector<double> in, seasonal_first, regular_first;
};

class Differencing : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Differencing, MatchesHandComputed) {
    const auto& c = GetParam();
    EXPECT_TRUE(same_values(differencing::seasonal_then_regular(c.in, SarimaxOrder{0, c.d, 0, 0, c.D, 0, c.s}),
                            c.seasonal_first));
    EXPECT_TRUE(same_values(differencing::regular_then_seasonal(c.in, c.d, c.D, c.s), c.regular_first));
}

// In the {1, 1, 5} case, lag 5 does not fit three points: seasonal first skips it and still takes
// {1, 2}, while regular first reaches the seasonal pass with two points and ends empty. Lag 0
// leaves the data unchanged in both. In the NaN case one gap spoils two results, since each output
// combines four inputs.
INSTANTIATE_TEST_SUITE_P(
    Cases, Differencing,
    ::testing::Values(DiffCase{1, 0, 0, {1, 4, 9, 16}, {3, 5, 7}, {3, 5, 7}},
                      DiffCase{0, 1, 4, {1, 2, 3, 4, 6, 8, 10, 12}, {5, 6, 7, 8}, {5, 6, 7, 8}},
                      DiffCase{1, 1, 2, {1, 2, 4, 7, 11}, {2, 2}, {2, 2}},
                      DiffCase{0, 2, 2, {1, 4, 9, 16, 25, 36}, {8, 8}, {8, 8}},
                      DiffCase{0, 1, 0, {1, 4, 9}, {1, 4, 9}, {1, 4, 9}},
                      DiffCase{1, 1, 5, {1, 2, 4}, {1, 2}, {}},
                      DiffCase{0, 3, 2, {1, 4, 9, 16, 25, 36}, {8, 8}, {}},
                      DiffCase{3, 0, 0, {1, 2}, {1}, {}},
                      DiffCase{2, 0, 0, {7}, {7}, {}},
                      DiffCase{1, 0, 0, {}, {}, {}},
                      DiffCase{0, 0, 0, {1, 2}, {1, 2}, {1, 2}},
                      DiffCase{1, 1, 2, {1, kNaN, 4, 7, 11, 16}, {kNaN, kNaN, 2}, {kNaN, kNaN, 2}}));

TEST(DifferencedSample, RegressorsTakeTheSeriesDifferences) {
    const std::vector<double> y{1, 4, 9, 16, 25, 36};
    // The first regressor is the series itself, so its differences must equal the series' own. The
    // second gives {1, 2, 4, 8, 16} after the regular pass and {3, 6, 12} after lag 2.
    const std::vector<std::vector<double>> exog{y, {1, 2, 4, 8, 16, 32}};
    const auto regular_first = differencing::regular_then_seasonal(y, exog, 1, 1, 2);
    const auto seasonal_first = differencing::seasonal_then_regular(y, exog, SarimaxOrder{0, 1, 0, 0, 1, 0, 2});
    for (const auto* sample : {&regular_first, &seasonal_first}) {
        EXPECT_EQ(sample->series, (std::vector<double>{4, 4, 4}));
        ASSERT_EQ(sample->exog.size(), 2u);
        EXPECT_EQ(sample->exog[0], sample->series);
        EXPECT_EQ(sample->exog[1], (std::vector<double>{3, 6, 12}));
    }
    // A lag equal to the length leaves no pair to subtract.
    EXPECT_EQ(differencing::lag_difference(y, 6), std::vector<double>{});
}
