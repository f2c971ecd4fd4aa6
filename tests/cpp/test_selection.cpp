// The selection's statistics and search rules: the KPSS statistic and its lags, the
// decomposition's checks, the criterion, the unit-root bar, the start models, neighbours
// and warm starts, the single-run fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "model/transforms.hpp"
#include "optimizer/fit/fit.hpp"
#include "optimizer/objectives/css_curvature.hpp"
#include "optimizer/starts/fit_checks.hpp"
#include "optimizer/starts/warm_start.hpp"
#include "selection/candidate.hpp"
#include "selection/differencing_choice.hpp"
#include "selection/forecast_combination.hpp"
#include "selection/kpss.hpp"
#include "selection/search.hpp"
#include "selection/stl.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::selection;
using velkora::test_support::white_noise;

namespace {

// Checks the steps that choose a SARIMA specification, on inputs small enough to work by hand or
// on seeded noise. The KPSS and STL tests cover the statistics; the search tests pass Spec values,
// written in the order p, q, P, Q, constant, through start models, neighbours and warm starts.
// Limits reach those functions from two places: the context built here, with the season length and
// whether a constant may be used, and the options, with the largest orders. A test that needs data
// sets the context's y and D itself. The last tests cover the pick among tried models, forecast
// weights and the single-run fit.
SearchContext context_of(std::size_t s, bool constant_allowed) {
    SearchContext context;
    context.s = s;
    context.constant_allowed = constant_allowed;
    return context;
}

}  // namespace

// The values follow 4 (n / 100)^(1/4) cut down to a whole number: 144 gives 4.38 and so 4, and 30
// gives 2.96 and so 2, where rounding would give 3.
TEST(Kpss, LagsFollowTheShortRule) {
    EXPECT_EQ(kpss_lags(100), 4u);
    EXPECT_EQ(kpss_lags(144), 4u);
    EXPECT_EQ(kpss_lags(30), 2u);
    EXPECT_EQ(kpss_lags(3), 1u);
    EXPECT_EQ(kpss_lags(2), 1u);
}

TEST(Kpss, StatisticByHandWithoutLagsAndUndefinedWithoutVariance) {
    // y = 1, 2, 3, 4: e = -1.5 -0.5 0.5 1.5, partial sums -1.5 -2 -1.5 0, eta = 8.5 / 16,
    // s^2 = 5 / 4.
    const std::vector<double> y{1, 2, 3, 4};
    EXPECT_NEAR(kpss_statistic(y, 0), (8.5 / 16.0) / 1.25, 1e-15);
    // One lag: gamma_1 = (-0.5*-1.5 + 0.5*-0.5 + 1.5*0.5) = 1.25, weight 1/2: s^2 = (5 + 1.25) / 4.
    EXPECT_NEAR(kpss_statistic(y, 1), (8.5 / 16.0) / (6.25 / 4.0), 1e-15);
    // A constant series has zero deviations, so the partial sums and the variance are both zero
    // and the ratio is 0 / 0. A single value is its own mean and ends the same way. Callers must
    // test for the NaN, since it compares false with a critical value.
    EXPECT_TRUE(std::isnan(kpss_statistic(std::vector<double>{2, 2, 2}, 1)));
    EXPECT_TRUE(std::isnan(kpss_statistic(std::vector<double>{2}, 0)));
}

TEST(Kpss, AWalkIsDifferencedAndNoiseIsNot) {
    const std::vector<double> noise = white_noise(200, 3);
    std::vector<double> walk(noise.size());
    // The walk is the running sum of the same noise, so one difference gives that noise back,
    // apart from its first value.
    std::partial_sum(noise.begin(), noise.end(), walk.begin());
    SelectionOptions options;
    EXPECT_EQ(choose_differencing(noise, options, false).d, 0u);
    const SelectionTests tests = choose_differencing(walk, options, false);
    EXPECT_EQ(tests.d, 1u);
    // One entry is kept per level tested: the walk itself, rejected, then its first difference,
    // accepted, which ends the differencing.
    ASSERT_EQ(tests.kpss.size(), 2u);
    EXPECT_FALSE(tests.kpss[0].stationary);
    EXPECT_GT(tests.kpss[0].statistic, kKpssCritical5);
    EXPECT_TRUE(tests.kpss[1].stationary);
    options.max_d = 0;
    EXPECT_EQ(choose_differencing(walk, options, false).d, 0u);
}

TEST(Stl, RefusesShortSeriesAndEvenWindowsAndFindsAStrongPattern) {
    const std::vector<double> noise = white_noise(48, 5);
    // 23 values are one short of two periods of 12. The next two refusals are for an even window,
    // which has no middle point, and for a period of 1, which leaves no season to separate.
    EXPECT_FALSE(stl_decompose(std::span<const double>(noise.data(), 23), {.period = 12}));
    EXPECT_FALSE(stl_decompose(noise, {.period = 12, .seasonal = 10}));
    EXPECT_FALSE(stl_decompose(noise, {.period = 1}));
    std::vector<double> patterned(noise);
    // Twelve steps of this angle make 2 pi, so the sine repeats with the period given to the
    // decomposition. The same noise lies under both series, and the gap in strength comes from the
    // pattern alone.
    for (std::size_t t = 0; t < patterned.size(); ++t) patterned[t] += 10.0 * std::sin(0.5235987755982988 * t);
    auto strong = stl_decompose(patterned, {.period = 12});
    auto weak = stl_decompose(noise, {.period = 12});
    ASSERT_TRUE(strong && weak);
    EXPECT_GT(seasonal_strength(*strong), 0.9);
    EXPECT_LT(seasonal_strength(*weak), 0.64);
    for (std::size_t t = 0; t < patterned.size(); ++t)
        EXPECT_NEAR(strong->seasonal[t] + strong->trend[t] + strong->remainder[t], patterned[t], 1e-12);
}

TEST(Stl, DefaultWindowsAreTheSmallestOddOnes) {
    const StlSettings monthly = complete_settings({.period = 12, .seasonal = 11});
    EXPECT_EQ(monthly.trend, 21u);  // ceil(18 / (1 - 1.5 / 11)) = ceil(20.84)
    EXPECT_EQ(monthly.low_pass, 13u);
    // Here the trend rule gives 6 / (1 - 1.5 / 7) = 7.64, raised to 8 and then to the next odd
    // number, 9. The low-pass window is the smallest odd number not below the period: 12 becomes
    // 13 and 4 becomes 5.
    const StlSettings quarterly = complete_settings({.period = 4, .seasonal = 7});
    EXPECT_EQ(quarterly.trend, 9u);
    EXPECT_EQ(quarterly.low_pass, 5u);
}

TEST(Criterion, AiccAddsTheSmallSampleTermAndIsUndefinedWithoutRoom) {
    EXPECT_DOUBLE_EQ(criterion_value(Criterion::Aic, -10.0, 3, 50), 26.0);
    // The added term is 2k(k + 1) / (n - k - 1) = 24 / 46 for k = 3 and n = 50. At n = 4 its
    // divisor is 0, hence the NaN in the last check.
    EXPECT_DOUBLE_EQ(criterion_value(Criterion::Aicc, -10.0, 3, 50), 26.0 + 24.0 / 46.0);
    EXPECT_DOUBLE_EQ(criterion_value(Criterion::Bic, -10.0, 3, 50), 20.0 + 3.0 * std::log(50.0));
    EXPECT_TRUE(std::isnan(criterion_value(Criterion::Aicc, -10.0, 3, 4)));
}

TEST(UnitRoots, CoefficientsAtTheCircleBarACandidate) {
    SarimaxConfig config;
    config.order = {1, 0, 1, 1, 0, 0, 4};
    config.trend = Trend::TrendConstant;
    // constant, ar, ma, seasonal ar, variance
    EXPECT_FALSE(near_unit_root(std::vector<double>{0.0, 0.5, 0.3, 0.5, 1.0}, config));
    // The root is 1 / 0.9995 = 1.0005, inside the margin of 1e-3 around the unit circle. The MA
    // polynomial is held to the same margin.
    EXPECT_TRUE(near_unit_root(std::vector<double>{0.0, 0.9995, 0.3, 0.5, 1.0}, config));
    EXPECT_TRUE(near_unit_root(std::vector<double>{0.0, 0.5, -0.9995, 0.5, 1.0}, config));
    // A seasonal AR root: |z|^4 = 1 / 0.9999, so |z| within 1e-3 of 1.
    EXPECT_TRUE(near_unit_root(std::vector<double>{0.0, 0.5, 0.3, 0.9999, 1.0}, config));
    // The fourth root pulls seasonal roots towards the circle: 0.99^(-1/4) = 1.0025, still outside
    // the margin, where a non-seasonal 0.99 would put the root at 1.0101.
    EXPECT_FALSE(near_unit_root(std::vector<double>{0.0, 0.5, 0.3, 0.99, 1.0}, config));
}

TEST(Search, StartModelsAreClippedToTheBoundsAndDeduplicated) {
    SelectionOptions options;
    auto seasonal = start_models(context_of(12, true), options);
    ASSERT_EQ(seasonal.size(), 4u);
    EXPECT_EQ(seasonal[0], (Spec{2, 2, 1, 1, true}));
    EXPECT_EQ(seasonal[3], (Spec{0, 1, 0, 1, true}));
    // With p and q capped at 0, no season and no constant, the start models clip to the same empty
    // specification. One copy must remain, or the search would fit one model several times.
    options.max_p = 0;
    options.max_q = 0;
    auto flat = start_models(context_of(0, false), options);
    EXPECT_EQ(flat, (std::vector<Spec>{{0, 0, 0, 0, false}}));
}

TEST(Search, NeighboursStayWithinTheBoundsAndFlipTheConstantOnlyWhereAllowed) {
    SelectionOptions options;
    options.max_p = 2;
    const Spec spec{2, 0, 1, 0, false};
    auto seasonal = neighbours(spec, context_of(12, true), options);
    auto has = [&](const Spec& s) { return std::find(seasonal.begin(), seasonal.end(), s) != seasonal.end(); };
    EXPECT_TRUE(has({1, 0, 1, 0, false}));
    EXPECT_TRUE(has({2, 1, 1, 0, false}));
    EXPECT_TRUE(has({2, 0, 0, 0, false}));
    EXPECT_TRUE(has({2, 0, 2, 1, false}));
    EXPECT_TRUE(has({2, 0, 1, 0, true}));
    EXPECT_FALSE(has({3, 0, 1, 0, false}));  // max_p
    EXPECT_FALSE(has({3, 1, 1, 0, false}));
    for (const Spec& s : seasonal) EXPECT_FALSE(s == spec);
    auto plain = neighbours({1, 1, 0, 0, false}, context_of(0, false), options);
    for (const Spec& s : plain) EXPECT_TRUE(s.P == 0 && s.Q == 0 && !s.constant);
    // Mixed moves, such as p up with q down, are not neighbours; the count of 6 rules them out.
    EXPECT_EQ(plain.size(), 6u);  // p-1, p+1, q-1, q+1, both -1, both +1
}

TEST(Search, WarmStartsCopySharedCoefficientsAndZeroNewOnes) {
    // constant, exog, ar1, ar2, ma1, sar1, variance
    const std::vector<double> params{5.0, 2.0, 0.4, 0.1, 0.3, 0.6, 1.5};
    const Spec from{2, 1, 1, 0, true};
    // The target drops the constant and the second AR term, so 5.0 and 0.1 go, and it gains an MA
    // and a seasonal MA term, which start at 0. The variance stays last. The final argument is the
    // number of exogenous columns, which tells where the AR terms begin.
    EXPECT_EQ(warm_start_for(from, params, Spec{1, 2, 1, 1, false}, 1),
              (std::vector<double>{2.0, 0.4, 0.3, 0.0, 0.6, 0.0, 1.5}));
    EXPECT_EQ(warm_start_for(Spec{2, 1, 1, 0, false}, std::vector<double>{2.0, 0.4, 0.1, 0.3, 0.6, 1.5},
                             Spec{2, 1, 1, 0, true}, 1),
              (std::vector<double>{0.0, 2.0, 0.4, 0.1, 0.3, 0.6, 1.5}));
}

// A neighbour that adds an MA term starts at its parent's estimate with the term at zero, a
// point where its CSS objective is the parent's: the curvature assembled from the parent's
// and the new term's differences is the one computed there directly. An added AR term also
// drops a residual from the sum (the recursion starts a period later), and the parent's
// curvature is then close to the neighbour's, not the same. The variance keeps 1.
TEST(Search, AWarmStartsCurvatureIsTheParentsWhereTheNeighbourAddsATerm) {
    std::vector<double> y = white_noise(180, 5);
    for (std::size_t t = 1; t < y.size(); ++t) y[t] += 0.6 * y[t - 1];
    // Going upwards in place, y[t - 12] already holds its own sum, so this builds a seasonal walk
    // on the AR(1) series. The D = 1 set below takes it back.
    for (std::size_t t = 12; t < y.size(); ++t) y[t] += y[t - 12];
    SearchContext context = context_of(12, true);
    context.y = y;
    context.D = 1;
    const Spec from{1, 0, 1, 0, true};
    const SarimaxConfig from_config = candidate_config(context, from, false);
    const differencing::SampleDifferences sample(y, {}, from_config.order);
    auto start = optimizer::validate_and_get_start_params(sample, from_config);
    ASSERT_TRUE(start);
    const auto estimate = optimizer::run_css_optimization(sample, from_config, *start, 300);
    ASSERT_TRUE(estimate);
    const Eigen::MatrixXd from_curvature = optimizer::css_curvature(sample, from_config, *estimate);
    struct Neighbour {
        Spec to;
        double tolerance;   // relative, in the Frobenius norm
    };
    for (const Neighbour& n : {Neighbour{{1, 1, 1, 0, true}, 1e-8}, Neighbour{{1, 0, 1, 1, true}, 1e-8},
                               Neighbour{{2, 0, 1, 0, true}, 0.05}}) {
        const SarimaxConfig to_config = candidate_config(context, n.to, false);
        const std::vector<double> warm = warm_start_for(from, *estimate, n.to, 0);
        auto x = transform_params_inner(warm, to_config, false);
        ASSERT_TRUE(x);
        const Eigen::MatrixXd assembled = warm_start_curvature(sample, to_config, from, from_curvature, n.to, 0, *x);
        Eigen::MatrixXd direct = optimizer::css_curvature(sample, to_config, warm);
        const auto m = direct.rows();
        ASSERT_EQ(assembled.rows(), m);
        // The variance is the last coordinate; its entry is set to the 1 that the assembled matrix
        // carries there, so that the norm compares the other coordinates.
        direct(m - 1, m - 1) = 1.0;
        EXPECT_LE((assembled - direct).norm(), n.tolerance * direct.norm())
            << "p " << n.to.p << " q " << n.to.q << " Q " << n.to.Q << "\nassembled\n" << assembled << "\ndirect\n" << direct;
    }
}

TEST(Search, TheBestIsTheFirstLowestUsable) {
    std::vector<Evaluated> tried(3);
    tried[0].ic = 5.0;
    tried[1].ic = 1.0;
    tried[1].error = "failed";
    tried[2].ic = 5.0;
    // The lowest value belongs to a failed fit and must not win. Of the two tied at 5 the earlier
    // is taken. Once the three have failed the result is empty, not index 0.
    EXPECT_EQ(best_of(tried), 0u);
    tried[0].error = "failed";
    EXPECT_EQ(best_of(tried), 2u);
    tried[2].error = "failed";
    EXPECT_FALSE(best_of(tried));
}

TEST(Combination, AForecastBelowZeroForANonNegativeSeriesIsLeftOut) {
    // A zero and a missing value leave the series non-negative; neither counts as a value below
    // zero.
    const std::vector<double> positive{3.0, 0.0, std::nan(""), 2.0};
    const std::vector<double> signed_series{3.0, -1.0, 2.0};
    const std::vector<double> up{1.0, 2.0};
    const std::vector<double> down{1.0, -0.5};
    struct Case {
        const std::vector<double>& y;
        const std::vector<double>& chosen;
        const std::vector<double>& fixed;
        double weight;
        bool noted;
    };
    // The weight is the fixed model's share. If one forecast dips below zero the other takes the
    // whole weight; if both do, the chosen model stands alone with weight 0. A series with
    // negative values of its own keeps equal shares and gets no note.
    const Case cases[] = {
        {positive, up, up, 0.5, false},       {positive, up, down, 0.0, true},
        {positive, down, up, 1.0, true},      {positive, down, down, 0.0, true},
        {signed_series, down, up, 0.5, false}, {signed_series, up, down, 0.5, false},
    };
    for (const Case& c : cases) {
        const Weighting w = fixed_model_weight(c.y, c.chosen, c.fixed);
        EXPECT_EQ(w.weight, c.weight);
        EXPECT_EQ(w.note.has_value(), c.noted);
    }
}

TEST(SingleRunFit, OneRunFromTheStartTheDefaultSearchWhereItCannotRunTheRunGivenUpAndItsTolerance) {
    const std::vector<double> y = white_noise(200, 3);
    SarimaxConfig config;
    config.order = {1, 0, 1, 0, 0, 0, 0};
    config.trend = Trend::TrendConstant;
    const std::vector<double> start{0.0, 0.3, 0.2, 1.0};
    const auto single = single_run_fit(y, config, std::span<const double>(start), {});
    ASSERT_TRUE(single) << single.error().display();
    EXPECT_EQ(single->method, "lbfgsb-strict");
    EXPECT_TRUE(single->converged);

    // The last value is the variance, and 0 makes the start unusable for a single run. The default
    // search answers instead, so its parameters must equal those of a direct fit exactly.
    const std::vector<double> no_variance{0.0, 0.3, 0.2, 0.0};
    const auto fallback = single_run_fit(y, config, std::span<const double>(no_variance), {});
    const auto reference = optimizer::fit(y, config, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(fallback && reference);
    EXPECT_NE(fallback->method, "lbfgsb-strict");
    EXPECT_EQ(fallback->params, reference->params);

    // This guide says yes to giving up whenever it is asked, and the expected count shows when
    // that takes effect: at kGiveUpEvaluations, not before.
    const auto given_up =
        single_run_fit(y, config, std::span<const double>(start), {},
                       optimizer::RunGuide{[](std::span<const double>) { return true; }, {}});
    ASSERT_TRUE(given_up) << given_up.error().display();
    EXPECT_EQ(given_up->method, "lbfgsb-strict") << "a run given up is answered, not replaced";
    EXPECT_FALSE(given_up->converged);
    EXPECT_EQ(given_up->n_iter, optimizer::kGiveUpEvaluations);

    // The give-up callback is left empty, so the tolerance is what differs from the first run and
    // explains both the fewer iterations and the lower likelihood.
    const auto loose = single_run_fit(y, config, std::span<const double>(start), {}, optimizer::RunGuide{{}, {}, 1e13});
    ASSERT_TRUE(loose) << loose.error().display();
    EXPECT_LT(loose->n_iter, single->n_iter) << "the guide's tolerance ends the run sooner";
    EXPECT_LT(loose->loglike, single->loglike);
}
