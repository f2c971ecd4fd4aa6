// Observation and start checks, the constrained log-likelihood, companion roots and the
// near-cancellation tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "model/polynomial_roots.hpp"
#include "model/transforms.hpp"
#include "optimizer/search/cancellation.hpp"
#include "optimizer/starts/fit_checks.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::test_support;
using namespace velkora::optimizer;

namespace {

// Pairs a model with the largest sample size it still refuses. The two seasonal models share the
// bound 28 although the second has three more AR coefficients, so those terms do not raise it.
// With a two-term trend, ten regressors and a variance the bound is 13, which is the parameter
// count 2 + 10 + 1.
struct MinimumCase {
    SarimaxConfig config;
    std::size_t minimum;   // smallest refused n; one more is accepted
};

class ObservationCount : public ::testing::TestWithParam<MinimumCase> {};

TEST_P(ObservationCount, RefusesUpToTheMinimumAndAcceptsOneMore) {
    const auto& [config, minimum] = GetParam();
    std::vector<std::vector<double>> exog;
    // The columns have the length of the longer sample, so the refused call gets regressors one
    // row longer than its series and must still report the observation count. Passing 30 + j keeps
    // the draws apart from those of y, which use 1 and 2.
    for (std::size_t j = 0; j < config.n_exog; ++j) exog.push_back(white_noise(minimum + 1, 30 + j));

    const auto y_short = white_noise(minimum, 1);
    const auto refused =
        validate_and_get_start_params(differencing::SampleDifferences(y_short, exog, config.order), config);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::DataError);
    // Both numbers in the message are the same here, because the bound itself is refused: for the
    // AR(1) case it reads n=2 <= minimum required 2.
    EXPECT_EQ(refused.error().display(), "data error: Not enough observations: n=" + std::to_string(minimum) +
                                             " <= minimum required " + std::to_string(minimum) +
                                             " for model order");

    const auto y = white_noise(minimum + 1, 2);
    const auto accepted = validate_and_get_start_params(differencing::SampleDifferences(y, exog, config.order), config);
    ASSERT_TRUE(accepted) << accepted.error().display();
    // No start was given, so the function has to produce one itself; its length must be that of
    // the flat parameter vector.
    EXPECT_EQ(accepted->size(), config.param_count());
}

INSTANTIATE_TEST_SUITE_P(
    Models, ObservationCount,
    ::testing::Values(MinimumCase{make_config({1, 0, 0, 0, 0, 0, 0}), 2},
                      MinimumCase{make_config({0, 1, 1, 0, 1, 1, 12}), 28},
                      MinimumCase{make_config({2, 1, 1, 1, 1, 1, 12}), 28},
                      MinimumCase{make_config({0, 0, 0, 0, 0, 0, 0}, Trend::TrendConstantLinear, 10), 13},
                      MinimumCase{make_config({0, 0, 0, 0, 0, 0, 0}, Trend::TrendNone, 0, true), 2}));

// The model has four parameters: constant, AR, MA and variance. A given start of that length comes
// back bit for bit, which the exact comparison of vectors checks, so no estimate or adjustment may
// be applied to it.
TEST(StartCheck, GivenStartIsLengthCheckedThenCopied) {
    const auto config = make_config({1, 0, 1, 0, 0, 0, 0}, Trend::TrendConstant);
    const auto y = white_noise(50, 3);
    const std::vector<double> good{0.1, 0.5, 0.2, 1.5};
    const differencing::SampleDifferences sample(y, {}, config.order);
    const auto copied = validate_and_get_start_params(sample, config, std::span<const double>(good));
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, good);

    const std::vector<double> long_start{0.1, 0.5, 0.2, 1.5, 9.0};
    const auto refused = validate_and_get_start_params(sample, config, std::span<const double>(long_start));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::ParamLength);
    EXPECT_EQ(refused.error().display(), "parameter length mismatch: expected 4, got 5");

    // The observation count is checked first.
    const auto short_y = white_noise(3, 4);
    // Both faults are present at once, three observations and five values for four parameters. The
    // error kind tells which check ran first: a length mismatch here would mean the order had been
    // swapped.
    const auto first = validate_and_get_start_params(differencing::SampleDifferences(short_y, {}, config.order), config,
                                                     std::span<const double>(long_start));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), ErrorKind::DataError);
}

// With phi = 0.5 and variance 1, the stationary variance is 1 / (1 - 0.25) = 4/3. The innovations
// are 1 and 2 - 0.5 = 1.5 with variances 4/3 and 1, so the squared terms sum to 0.75 + 2.25 = 3
// and half of that is the 1.5 subtracted below.
TEST(ConstrainedLoglike, WorkedArOneValue) {
    const auto config = make_config({1, 0, 0, 0, 0, 0, 0});
    const std::vector<double> y{1.0, 2.0};
    const std::vector<double> params{0.5, 1.0};
    const double expected = -std::log(2 * M_PI) - 0.5 * std::log(4.0 / 3.0) - 1.5;
    EXPECT_NEAR(eval_kf_loglike_constrained(y, config, params), expected, 1e-12);
}

TEST(ConstrainedLoglike, FiltersTheDataExactlyAsGiven) {
    const auto z = white_noise(60, 5);
    const std::vector<double> params{0.4, 1.3};
    // Under simple differencing the series is taken as already differenced.
    auto differenced = make_config({1, 1, 0, 0, 0, 0, 0});
    // The order still says d = 1. If the likelihood differenced z once more, it would filter 59
    // values and the exact equality below would fail.
    differenced.simple_differencing = true;
    const double direct = eval_kf_loglike_constrained(z, make_config({1, 0, 0, 0, 0, 0, 0}), params);
    // Needed before the comparisons: two failed evaluations both give minus infinity and would
    // compare equal.
    ASSERT_TRUE(std::isfinite(direct));
    EXPECT_EQ(eval_kf_loglike_constrained(z, differenced, params), direct);

    // A regression term equals filtering y - beta x.
    const auto x = white_noise(60, 6);
    std::vector<double> y(z.size());
    for (std::size_t t = 0; t < y.size(); ++t) y[t] = z[t] + 2.5 * x[t];
    const std::vector<std::vector<double>> exog{x};
    // Regression coefficients come before the ARMA ones in the flat vector: beta 2.5, then phi 0.4
    // and variance 1.3. Adding 2.5 x and removing it again rounds, hence a tolerance instead of
    // equality.
    const std::vector<double> with_beta{2.5, 0.4, 1.3};
    EXPECT_NEAR(eval_kf_loglike_constrained(y, make_config({1, 0, 0, 0, 0, 0, 0}, Trend::TrendNone, 1), with_beta,
                                            exog),
                direct, 1e-9);
}

// An optimizer can compare minus infinity with other values, whereas a NaN would make each such
// comparison false. The inputs are one parameter too few, one too many, a NaN variance, and an
// infinite observation in an otherwise usable series.
TEST(ConstrainedLoglike, FailuresGiveMinusInfinity) {
    const auto config = make_config({1, 0, 0, 0, 0, 0, 0});
    const auto y = white_noise(30, 7);
    const double minus_inf = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(eval_kf_loglike_constrained(y, config, std::vector<double>{0.5}), minus_inf);
    EXPECT_EQ(eval_kf_loglike_constrained(y, config, std::vector<double>{0.5, 1.0, 2.0}), minus_inf);
    EXPECT_EQ(eval_kf_loglike_constrained(y, config, std::vector<double>{0.5, std::nan("")}), minus_inf);
    std::vector<double> spiked = y;
    spiked[3] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(eval_kf_loglike_constrained(spiked, config, std::vector<double>{0.5, 1.0}), minus_inf);
}

using Roots = std::vector<std::complex<double>>;

struct RootsCase {
    std::vector<double> coefficients;
    Roots roots;   // in the expected order
};

class PolynomialRoots : public ::testing::TestWithParam<RootsCase> {};

TEST_P(PolynomialRoots, CompanionEigenvalues) {
    const auto roots = polynomial_roots(GetParam().coefficients);
    ASSERT_EQ(roots.size(), GetParam().roots.size());
    // Each expected root is matched by a distinct computed one.
    Roots unmatched = roots;
    // Order is ignored at this stage, since an eigenvalue solver may return the roots in another
    // sequence. The size check above guarantees that a candidate is left for each expected root,
    // so the iterator can be dereferenced; erasing it stops one computed root from serving twice.
    for (const auto& expected : GetParam().roots) {
        const auto nearest = std::min_element(unmatched.begin(), unmatched.end(), [&](auto a, auto b) {
            return std::abs(a - expected) < std::abs(b - expected);
        });
        EXPECT_LT(std::abs(*nearest - expected), 1e-10) << expected;
        unmatched.erase(nearest);
    }
    // A conjugate pair comes with the positive imaginary part first.
    for (std::size_t i = 0; i + 1 < roots.size(); ++i) {
        // The conjugates must match exactly, not just closely. After a pair the index skips its
        // second member, which has a negative imaginary part and would otherwise be looked at as
        // the start of a new pair.
        if (roots[i].imag() != 0.0 && roots[i] == std::conj(roots[i + 1])) {
            EXPECT_GT(roots[i].imag(), 0.0);
            ++i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Polynomials, PolynomialRoots,
    ::testing::Values(RootsCase{{}, {}}, RootsCase{{0.7}, {{0.7, 0.0}}}, RootsCase{{0.0, -1.0}, {{0, 1}, {0, -1}}},
                      RootsCase{{1.5, -0.5}, {{1.0, 0.0}, {0.5, 0.0}}},
                      // (z - 0.5)(z^2 - z + 0.5): roots 0.5 and 0.5 +- 0.5i.
                      RootsCase{{1.5, -1.0, 0.25}, {{0.5, 0.0}, {0.5, 0.5}, {0.5, -0.5}}},
                      RootsCase{{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.9},
                                [] {
                                    // The polynomial is z^12 - 0.9, whose roots lie 30 degrees
                                    // apart on a circle of radius 0.9^(1/12), about 0.991. It has
                                    // the shape of a purely seasonal AR term at period 12.
                                    Roots r;
                                    const double radius = std::pow(0.9, 1.0 / 12.0);
                                    for (int k = 0; k < 12; ++k) r.push_back(std::polar(radius, 2 * M_PI * k / 12));
                                    return r;
                                }()},
                      RootsCase{{0.5, std::nan("")}, {}}));

// Fills just the non-seasonal coefficients. The tests pass the orders p and q separately, so the
// vectors alone do not decide what is compared.
SarimaxParams arma_params(std::vector<double> ar, std::vector<double> ma) {
    SarimaxParams p;
    p.ar = std::move(ar);
    p.ma = std::move(ma);
    return p;
}

TEST(NearCancellation, DistanceBetweenInvertedRoots) {
    const auto close = arma_params({0.5}, {-0.48});   // inverted roots 0.5 and 0.48
    // The distance is 0.02, which lies below the first tolerance and above the second. In the two
    // calls after that an order of zero leaves one side without roots, so nothing can cancel even
    // though both coefficient vectors are filled.
    EXPECT_FALSE(validate_no_near_cancellation(0.05, close, 1, 1));
    EXPECT_TRUE(validate_no_near_cancellation(0.01, close, 1, 1));
    EXPECT_TRUE(validate_no_near_cancellation(0.05, close, 0, 1));
    EXPECT_TRUE(validate_no_near_cancellation(0.05, close, 1, 0));
    // AR roots 0.5 +- 0.5i against MA roots +- 0.5i (theta_2 = 0.25): distance 0.5.
    const auto complex = arma_params({1.0, -0.5}, {0.0, 0.25});
    EXPECT_TRUE(validate_no_near_cancellation(0.49, complex, 2, 2));
    EXPECT_FALSE(validate_no_near_cancellation(0.51, complex, 2, 2));
    // Seasonal coefficients take no part.
    auto seasonal = arma_params({0.5}, {0.5});
    // The seasonal pair would cancel exactly, with both inverted roots at 0.5, while the
    // non-seasonal roots 0.5 and -0.5 are 1 apart. A check that read the seasonal vectors would
    // return false.
    seasonal.seasonal_ar = {0.5};
    seasonal.seasonal_ma = {-0.5};
    EXPECT_TRUE(validate_no_near_cancellation(0.05, seasonal, 1, 1));
}

// Ridge and filter use different distances. At theta = -0.48 the gap of 0.02 is on the ridge yet
// passes the filter; at -0.495 the gap of 0.005 fails both. A gap of 0.2 is already clear of the
// ridge.
struct RidgeCase {
    double theta;
    bool on_ridge;
    bool passes_filter;
};

class CancellationTests : public ::testing::TestWithParam<RidgeCase> {};

TEST_P(CancellationTests, RidgeAndFilterAtUnconstrainedPoints) {
    // phi = 0.5 against theta: distance |0.5 + theta| between the inverted roots.
    const auto config = make_config({1, 0, 1, 0, 0, 0, 0});
    const std::vector<double> constrained{0.5, GetParam().theta, 1.0};
    // The predicates take unconstrained optimizer points, so the readable coefficients are mapped
    // there first. They must map back to nearly the same phi and theta for the distances to hold.
    const auto x = transform_params_inner(constrained, config, false);
    ASSERT_TRUE(x);
    EXPECT_EQ(on_cancellation_ridge(*x, config), GetParam().on_ridge);
    EXPECT_EQ(passes_cancellation_filter(*x, config), GetParam().passes_filter);
}

INSTANTIATE_TEST_SUITE_P(Distances, CancellationTests,
                         ::testing::Values(RidgeCase{-0.48, true, true}, RidgeCase{-0.495, true, false},
                                           RidgeCase{-0.3, false, true}, RidgeCase{0.4, false, true}));

// The two predicates are not opposites. Without an MA part there is no ridge and the filter
// passes, but a vector that cannot be mapped to parameters is on no ridge and still fails the
// filter. The variance is concentrated out, so two values are the full length for both models.
TEST(CancellationTests, WithoutArOrMaAndAtUnmappablePoints) {
    const auto ar_only = make_config({2, 0, 0, 0, 0, 0, 0}, Trend::TrendNone, 0, true);
    const std::vector<double> x{0.3, 0.1};
    EXPECT_FALSE(on_cancellation_ridge(x, ar_only));
    EXPECT_TRUE(passes_cancellation_filter(x, ar_only));

    const auto arma = make_config({1, 0, 1, 0, 0, 0, 0}, Trend::TrendNone, 0, true);
    const std::vector<double> wrong_length{0.3};
    EXPECT_FALSE(on_cancellation_ridge(wrong_length, arma));
    EXPECT_FALSE(passes_cancellation_filter(wrong_length, arma));
}

TEST(CancellationTests, SeasonalBlocksCountOnAnyRidge) {
    // Seasonal AR -0.37 against seasonal MA 0.384: inverted roots -0.37 and -0.384 in L^4.
    const auto config = make_config({1, 0, 1, 1, 0, 1, 4});
    const auto at = [&](double seasonal_ma) {
        // The order is phi, theta, seasonal AR, seasonal MA, variance. The non-seasonal roots 0.5
        // and -0.3 stay 0.8 apart, so just the seasonal gap changes: 0.014 for 0.384, and 0.57 for
        // -0.2, whose root is +0.2.
        const std::vector<double> constrained{0.5, 0.3, -0.37, seasonal_ma, 1.0};
        return *transform_params_inner(constrained, config, false);
    };
    EXPECT_TRUE(on_any_cancellation_ridge(at(0.384), config));
    EXPECT_FALSE(on_cancellation_ridge(at(0.384), config));
    EXPECT_FALSE(on_any_cancellation_ridge(at(-0.2), config));
    // Non-seasonal cancellation is a ridge for both.
    const auto arma = make_config({1, 0, 1, 0, 0, 0, 0});
    const auto x = transform_params_inner(std::vector<double>{0.5, -0.48, 1.0}, arma, false);
    EXPECT_TRUE(on_any_cancellation_ridge(*x, arma));
}

// One coefficient set with its expected class. Over-differencing needs MA roots at +1 that a
// difference of the same kind accounts for; a root at -1, a seasonal MA root without D, or an AR
// root at +1 turns the answer into Other, even when a matching MA root is also present.
struct UnitRootCase {
    const char* what;
    SarimaxOrder order;
    std::vector<double> constrained;  // ARMA coefficients and the variance
    UnitCircleRoots expected;
};

class UnitCircleRootTests : public ::testing::TestWithParam<UnitRootCase> {};

TEST_P(UnitCircleRootTests, ClassifiesTheRootsBeyondTheRadius) {
    const auto config = make_config(GetParam().order);
    const auto x = transform_params_inner(GetParam().constrained, config, false);
    ASSERT_TRUE(x);
    // The radius 0.98 separates the values used: 0.995 lies outside it, while the airline model's
    // 0.4 and 0.6 lie inside. Even taken per period, 0.6^(1/12) is about 0.958.
    EXPECT_EQ(unit_circle_roots(*x, config, 0.98), GetParam().expected) << GetParam().what;
}

// MA coefficient -0.995 is the factor 1 - 0.995 L: inverted root +0.995.
INSTANTIATE_TEST_SUITE_P(
    Roots, UnitCircleRootTests,
    ::testing::Values(
        UnitRootCase{"interior airline", {0, 1, 1, 0, 1, 1, 12}, {-0.4, -0.6, 1.0}, UnitCircleRoots::None},
        UnitRootCase{"seasonal MA at +1, D = 1", {0, 1, 1, 0, 1, 1, 12}, {-0.4, -0.995, 1.0},
                     UnitCircleRoots::OverDifferencing},
        UnitRootCase{"both MA blocks at +1, d = D = 1", {0, 1, 1, 0, 1, 1, 12}, {-0.995, -0.995, 1.0},
                     UnitCircleRoots::OverDifferencing},
        UnitRootCase{"seasonal MA at +1 without seasonal differencing", {0, 1, 1, 0, 0, 1, 12},
                     {-0.4, -0.995, 1.0}, UnitCircleRoots::Other},
        UnitRootCase{"MA at -1, d = 1", {0, 1, 1, 0, 0, 0, 0}, {0.995, 1.0}, UnitCircleRoots::Other},
        UnitRootCase{"AR at +1 beside an over-differenced MA", {1, 1, 1, 0, 0, 0, 0}, {0.995, -0.995, 1.0},
                     UnitCircleRoots::Other},
        UnitRootCase{"seasonal AR at +1", {0, 0, 0, 1, 0, 0, 4}, {0.995, 1.0}, UnitCircleRoots::Other}));

}  // namespace
