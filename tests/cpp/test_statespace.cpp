// State-space builder, initialisation, the filter and its pipelines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "statespace/system/arma_covariance.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/kalman/kalman.hpp"
#include "statespace/increments/known_rows.hpp"
#include "statespace/system/pipeline.hpp"
#include "statespace/system/state_space.hpp"

using namespace velkora;

namespace {
// Checks the state-space form of a SARIMAX model and the Kalman filters that run on it. A test
// describes a model by its order, written p, d, q, P, D, Q, s, and a few switches; build turns
// flat parameters into the system matrices, KalmanInit adds the start state, its covariance and
// the number of burned periods, and a filter takes the series, the system and the start together.
// pipeline::kalman_eval goes from series, parameters and config to the likelihood in one call.
// Tiny models are checked against hand calculation, larger ones against a second computation, with
// kalman_core as the reference for the batched and increment filters.
SarimaxConfig statespace_config(SarimaxOrder order, bool concentrate = false, bool simple_diff = false,
                        Trend trend = Trend::TrendNone, std::size_t n_exog = 0) {
    SarimaxConfig c;
    c.order = order;
    c.concentrate_scale = concentrate;
    c.simple_differencing = simple_diff;
    c.trend = trend;
    c.n_exog = n_exog;
    return c;
}

// Flat parameters run trend, exogenous, AR, MA, seasonal AR, seasonal MA and then the variance,
// which is left out when the scale is concentrated. gtest's ASSERT macros need a function that
// returns void, so failures are recorded with EXPECT, and the caller must pass as many values as
// the config asks for. n is the number of periods the system is built for; tests that filter pass
// the length of their series.
StateSpace build(const SarimaxConfig& config, const std::vector<double>& flat, std::size_t n = 10,
                 const ExogColumns& exog = {}) {
    auto params = SarimaxParams::from_flat(flat, config);
    EXPECT_TRUE(params);
    auto ss = StateSpace::create(config, *params, n, exog);
    EXPECT_TRUE(ss) << ss.error().display();
    return *ss;
}

// Row-major listing of the positions of the non-zero entries of T.
std::vector<std::pair<int, int>> nonzeros(const Eigen::MatrixXd& T) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < T.rows(); ++i)
        for (int j = 0; j < T.cols(); ++j)
            if (T(i, j) != 0.0) out.emplace_back(i, j);
    return out;
}

// The process starts from zero, so the first value is pure noise. The seed fixes the engine, but
// the standard leaves the normal distribution's algorithm to the library, and the values may
// differ between platforms. Tests on these series therefore compare two computations or check
// figures that do not depend on the data.
std::vector<double> ar1_series(std::size_t n, double phi, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise;
    std::vector<double> y(n);
    double x = 0.0;
    for (auto& v : y) v = x = phi * x + noise(gen);
    return y;
}

// An observation contributes half of ln(2 pi), so the likelihoods of two observations below carry
// this constant once and those of a single one carry half of it.
const double kLn2PiExact = std::log(2.0 * std::numbers::pi);
}  // namespace

TEST(StateSpaceBuilder, SmallModels) {
    auto ar1 = build(statespace_config({1, 0, 0, 0, 0, 0, 0}), {0.5, 2.0});
    EXPECT_EQ(ar1.transition(0, 0), 0.5);
    EXPECT_EQ(ar1.state_cov(0, 0), 2.0);
    // With a concentrated scale the variance is no parameter: the system is built for unit noise
    // and the scale is worked out from the innovations.
    EXPECT_EQ(build(statespace_config({1, 0, 0, 0, 0, 0, 0}, true), {0.5}).state_cov(0, 0), 1.0);

    // An MA(1) needs max(p, q + 1) = 2 states. The noise enters the first with weight 1 and the
    // second with 0.4; the transition moves the second up, so that share reaches the observation
    // one period later.
    auto ma1 = build(statespace_config({0, 0, 1, 0, 0, 0, 0}), {0.4, 1.0});
    EXPECT_EQ(nonzeros(ma1.transition), (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(ma1.design, Eigen::Vector2d(1, 0));
    EXPECT_EQ(ma1.selection(1, 0), 0.4);

    // State 0 is the previous level and state 1 the AR(1) change. The observation and the next
    // level are both their sum, hence (1, 1) in the design and in the first row of the transition.
    auto ari = build(statespace_config({1, 1, 0, 0, 0, 0, 0}), {0.3, 1.0});
    EXPECT_EQ(ari.transition, (Eigen::Matrix2d() << 1, 1, 0, 0.3).finished());
    EXPECT_EQ(ari.design, Eigen::Vector2d(1, 1));
}

TEST(StateSpaceBuilder, SeasonalDifferencingLayout) {
    // States 0 to 3 hold the last four values, newest first, and state 4 the ARMA part. The
    // observation is the value four periods back plus the ARMA part. Row 0 stores that same sum as
    // the newest value, and rows 1 to 3 shift the older ones along.
    auto seasonal = build(statespace_config({0, 0, 0, 0, 1, 0, 4}), {1.0});
    EXPECT_EQ(seasonal.k_states, 5u);
    EXPECT_EQ(nonzeros(seasonal.transition),
              (std::vector<std::pair<int, int>>{{0, 3}, {0, 4}, {1, 0}, {2, 1}, {3, 2}}));
    EXPECT_EQ(seasonal.design, (Eigen::VectorXd(5) << 0, 0, 0, 1, 1).finished());

    // Simple differencing is applied to the data beforehand, so the system has no differencing
    // states and the one ARMA state is left.
    auto simple = build(statespace_config({0, 0, 0, 0, 1, 0, 4}, false, true), {1.0});
    EXPECT_EQ(simple.k_states, 1u);
    EXPECT_EQ(simple.transition(0, 0), 0.0);

    // With both differences, state 0 is the previous value and states 1 to 4 are the last four
    // first differences. The next difference is state 4 plus the ARMA part, row 1; adding state 0
    // gives the value itself, which is row 0 and the design.
    auto both = build(statespace_config({0, 1, 0, 0, 1, 0, 4}), {1.0});
    EXPECT_EQ(nonzeros(both.transition),
              (std::vector<std::pair<int, int>>{{0, 0}, {0, 4}, {0, 5}, {1, 4}, {1, 5}, {2, 1}, {3, 2}, {4, 3}}));
    EXPECT_EQ(both.design, (Eigen::VectorXd(6) << 1, 0, 0, 0, 1, 1).finished());
}

TEST(StateSpaceBuilder, Intercepts) {
    // The result holds one row of two states per period. The trend 1 + 0.5 t for t = 0, 1, 2 gives
    // 1, 1.5 and 2 in the first state, and the second gets 0.
    EXPECT_EQ(StateSpace::build_state_intercept(3, 2, 0, Trend::TrendConstantLinear, std::vector<double>{1, 0.5}),
              (std::vector<double>{1, 0, 1.5, 0, 2, 0}));
    auto ss = build(statespace_config({0, 0, 0, 0, 0, 0, 0}, false, false, Trend::TrendNone, 2), {2.0, -1.0, 1.0}, 3,
                    {{1, 2, 3}, {10, 20, 30}});
    // The exogenous effect enters through the observation: 2 * 1 - 1 * 10 = -8 in the first
    // period. The third parameter is the variance and plays no part in it.
    EXPECT_EQ(ss.obs_intercept, (std::vector<double>{-8, -16, -24}));
}

// Refused models come back as errors, not as a system. display() puts the kind of error before the
// message and text() gives the message alone, so the expected strings differ in form.
TEST(StateSpaceBuilder, Refusals) {
    SarimaxParams params;
    params.sigma2 = 1.0;
    auto d2 = StateSpace::create(statespace_config({0, 0, 0, 0, 2, 0, 12}), params, 10);
    ASSERT_FALSE(d2);
    EXPECT_EQ(d2.error().display(), "state space construction failed: Seasonal differencing D > 1 is not yet supported");
    auto s1 = StateSpace::create(statespace_config({0, 0, 0, 0, 1, 0, 1}), params, 10);
    ASSERT_FALSE(s1);
    EXPECT_EQ(s1.error().text(), "Seasonal differencing D=1 requires seasonal period s >= 2, got s=1");
    params.exog = {1.0};
    auto short_exog = StateSpace::create(statespace_config({0, 0, 0, 0, 0, 0, 0}, false, false, Trend::TrendNone, 1),
                                         params, 100, ExogColumns{std::vector<double>(99, 1.0)});
    ASSERT_FALSE(short_exog);
    EXPECT_EQ(short_exog.error().display(), "data error: exog column 0 has 99 rows but y has 100 observations");
}

// A seasonal autoregression with a short moving average has more ARMA states than its
// noise reaches: the stationary covariance is singular and takes a jitter, which must scale
// with the variances (a series of scale 1e-4 has variances of 1e-8).
TEST(Initialization, JitterOfASingularCovarianceScalesWithIt) {
    const auto cfg = statespace_config({1, 1, 1, 1, 1, 0, 12});
    const std::vector<double> coefficients{0.0537604886, 0.343224484, -0.231446297};
    // The coefficients stay fixed and the variance alone changes, so the ARMA parts of the two
    // starts should differ by exactly that factor.
    auto with_variance = [&](double variance) {
        std::vector<double> params = coefficients;
        params.push_back(variance);
        return KalmanInit::from_config_default(build(cfg, params), cfg);
    };
    const auto unit = with_variance(1.0);
    const auto small = with_variance(1e-8);
    ASSERT_EQ(unit.kind, 1);
    ASSERT_EQ(small.kind, 1);
    EXPECT_TRUE(small.stationary_solved);
    // The order gives 1 + 12 differencing states and max(1 + 12, 1 + 1) = 13 ARMA states. The
    // corner leaves out the differencing block, whose diffuse variance of 1e6 does not depend on
    // the noise and would not scale.
    const Eigen::MatrixXd unit_arma = unit.initial_cov.bottomRightCorner(13, 13);
    const Eigen::MatrixXd small_arma = small.initial_cov.bottomRightCorner(13, 13);
    // Dividing by 1e-8 would magnify a jitter of fixed size 1e8 times, so the match needs a jitter
    // that shrinks with the variances.
    EXPECT_LT((small_arma / 1e-8 - unit_arma).cwiseAbs().maxCoeff(), 1e-10 * unit_arma.cwiseAbs().maxCoeff());
}

TEST(Initialization, StationaryAndDiffuseStarts) {
    auto cfg = statespace_config({1, 0, 0, 0, 0, 0, 0});
    auto stationary = KalmanInit::from_config_default(build(cfg, {0.5, 1.0}), cfg);
    EXPECT_EQ(stationary.burn, 0u);
    // The stationary variance is 1 / (1 - 0.5^2) = 4 / 3. A state with such a start needs no
    // burned period.
    EXPECT_NEAR(stationary.initial_cov(0, 0), 4.0 / 3.0, 1e-12);

    // A coefficient of 1 has no stationary variance, so the start falls back to the diffuse 1e6
    // and burns a period, although the config enforces stationarity.
    auto unit_root = KalmanInit::from_config_default(build(cfg, {1.0, 1.0}), cfg);
    EXPECT_EQ(unit_root.burn, 1u);
    EXPECT_EQ(unit_root.initial_cov(0, 0), 1e6);

    // With the switch off the start is diffuse even where a stationary variance exists: here the
    // config decides, not the coefficient.
    cfg.enforce_stationarity = false;
    auto diffuse = KalmanInit::from_config_default(build(cfg, {0.5, 1.0}), cfg);
    EXPECT_EQ(diffuse.kind, 0);
    EXPECT_EQ(diffuse.burn, 1u);

    // A mixed start: the differencing state is diffuse and costs one burned period, while the AR
    // state keeps its stationary variance.
    auto arima = statespace_config({1, 1, 0, 0, 0, 0, 0});
    auto mixed = KalmanInit::from_config_default(build(arima, {0.5, 1.0}), arima);
    EXPECT_EQ(mixed.kind, 1);
    EXPECT_EQ(mixed.burn, 1u);
    EXPECT_EQ(mixed.initial_cov(0, 0), 1e6);
    EXPECT_NEAR(mixed.initial_cov(1, 1), 4.0 / 3.0, 1e-12);

    auto simple = statespace_config({1, 1, 0, 0, 0, 0, 0}, false, true);
    EXPECT_EQ(KalmanInit::from_config_default(build(simple, {0.5, 1.0}), simple).burn, 0u);

    Eigen::MatrixXd Q = Eigen::MatrixXd::Identity(2, 2) * 3.0;
    // With T = 0 the sum of T^j Q T'^j ends at its first term, so Q must come back exactly.
    EXPECT_EQ(*lyapunov_doubling(Eigen::MatrixXd::Zero(2, 2), Q), Q);
}

TEST(KalmanFilter, WorkedAr1Values) {
    const std::vector<double> y{1.0, 2.0};
    auto full_cfg = statespace_config({1, 0, 0, 0, 0, 0, 0});
    auto params = SarimaxParams::from_flat(std::vector<double>{0.5, 1.0}, full_cfg);
    auto full = pipeline::kalman_eval(y, *params, full_cfg);
    ASSERT_TRUE(full);
    // The first innovation is 1 with variance 4 / 3 and adds 0.75 to the sum of squares. The state
    // is then known exactly, so the next prediction is 0.5, the innovation 1.5 and its variance 1,
    // which adds 2.25. Half the total of 3 is the 1.5 subtracted here.
    EXPECT_NEAR(full->loglike, -kLn2PiExact - 0.5 * std::log(4.0 / 3.0) - 1.5, 1e-14);
    EXPECT_EQ(full->innovations, (std::vector<double>{1.0, 1.5}));
    EXPECT_EQ(full->scale, 1.0);

    auto conc_cfg = statespace_config({1, 0, 0, 0, 0, 0, 0}, true);
    auto conc = pipeline::kalman_eval(y, *SarimaxParams::from_flat(std::vector<double>{0.5}, conc_cfg), conc_cfg);
    ASSERT_TRUE(conc);
    // The same sum of squares, 3 over two observations, gives the scale 1.5. It enters as (n / 2)
    // ln 1.5 = ln 1.5, and the quadratic part becomes n / 2 = 1.
    EXPECT_NEAR(conc->loglike, -kLn2PiExact - std::log(1.5) - 1.0 - 0.5 * std::log(4.0 / 3.0), 1e-14);
    EXPECT_EQ(conc->scale, 1.5);

    // A coefficient of 1.5 also gets the diffuse start, so the first period is burned and one term
    // remains: prediction 1.5, innovation 0.5, variance 1, and half of 0.25 is 0.125.
    auto explosive = pipeline::kalman_eval(y, *SarimaxParams::from_flat(std::vector<double>{1.5, 1.0}, full_cfg),
                                           full_cfg);
    ASSERT_TRUE(explosive);
    EXPECT_NEAR(explosive->loglike, -0.5 * kLn2PiExact - 0.125, 1e-12);
}

TEST(KalmanFilter, Failures) {
    // The differencing state burns one period, so a single observation leaves none to score, and
    // the run is refused.
    auto cfg = statespace_config({0, 1, 0, 0, 0, 0, 0});
    auto params = *SarimaxParams::from_flat(std::vector<double>{1.0}, cfg);
    auto too_short = pipeline::kalman_eval(std::vector<double>{1.0}, params, cfg);
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().display(), "data error: Not enough observations: n=1 <= burn=1");

    auto ar = statespace_config({1, 0, 0, 0, 0, 0, 0});
    // A NaN coefficient must surface as an error; a NaN likelihood would slip through later
    // comparisons, which are false for it.
    auto nan_params = *SarimaxParams::from_flat(std::vector<double>{std::nan(""), 1.0}, ar);
    auto nan_run = pipeline::kalman_eval(ar1_series(20, 0.5, 1), nan_params, ar);
    ASSERT_FALSE(nan_run);
    EXPECT_EQ(nan_run.error().text(), "non-finite Kalman statistics encountered (possible NaN/Inf in inputs)");
}

TEST(KalmanFilter, SteadySwitchMatchesFullRecursion) {
    // AR(1) reaches its steady covariance at once; the frozen-gain steps must reproduce
    // the innovation variances of the full recursion.
    auto cfg = statespace_config({1, 0, 0, 0, 0, 0, 0});
    auto ss = build(cfg, {0.5, 1.0}, 20);
    auto init = KalmanInit::from_config_default(ss, cfg);
    auto out = kalman_core(ar1_series(20, 0.5, 3), ss, init, false, true);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->innovation_variances.size(), 20u);
    // The loop skips t = 0, whose variance is the stationary 4 / 3. After that the previous state
    // is known exactly and the new noise, with variance 1, is what remains.
    for (std::size_t t = 1; t < 20; ++t) EXPECT_NEAR(out->innovation_variances[t], 1.0, 1e-15);
}

TEST(KalmanFilter, DegenerateStepCountsWithLargeVariance) {
    // White noise with zero variance and a diffuse start: after the first observation
    // the state is known exactly, so every later step has F = 0.
    auto cfg = statespace_config({0, 0, 0, 0, 0, 0, 0});
    cfg.enforce_stationarity = false;
    auto params = *SarimaxParams::from_flat(std::vector<double>{0.0}, cfg);
    auto out = pipeline::kalman_eval(std::vector<double>{1.0, 2.0, 3.0}, params, cfg);
    ASSERT_TRUE(out);
    // A step with F = 0 is scored as if its variance were 1e10. Two steps follow the burned one,
    // and 0.5 ln(1e10) twice makes 23.03. The prediction is 0, so the innovations are 2 and 3,
    // with squares 4 and 9.
    const double expected = -kLn2PiExact - 23.025850929940457 - 0.5 * (4.0 + 9.0) / 1e10;
    EXPECT_NEAR(out->loglike, expected, 1e-12);
}

TEST(KalmanFilter, SnapshotsAndOrigins) {
    auto cfg = statespace_config({1, 1, 1, 0, 0, 0, 0});
    const auto y = ar1_series(30, 0.7, 5);
    auto ss = build(cfg, {0.4, 0.2, 1.0}, y.size());
    auto init = KalmanInit::from_config_default(ss, cfg);
    // An origin counts the observations already used: 0 is the start itself, and 30, the full
    // length, is the prediction after the last one. A repeated origin gets a snapshot of its own,
    // so snapshots line up with the list by index.
    const std::vector<std::size_t> origins{0, 5, 5, 30};
    auto run = kalman_filter_with_snapshots(y, ss, init, false, origins);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->snapshots.size(), 4u);
    EXPECT_EQ(run->snapshots[0].state, init.initial_state);
    EXPECT_EQ(run->snapshots[0].cov, init.initial_cov);
    EXPECT_EQ(run->snapshots[1].time, 5u);
    EXPECT_EQ(run->snapshots[3].state, run->output.predicted_state);
    EXPECT_EQ(run->snapshots[3].cov, run->output.predicted_cov);

    const std::vector<std::size_t> unsorted{4, 2};
    auto bad = kalman_filter_with_snapshots(y, ss, init, false, unsorted);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "invalid input: snapshot origins must be sorted ascending and <= n=30, got [4, 2]");
}

TEST(KalmanFilter, BatchedEqualsSeparateRuns) {
    auto cfg = statespace_config({1, 0, 1, 1, 1, 0, 4}, false, false, Trend::TrendConstant);
    const std::size_t n = 60;
    auto ss = build(cfg, {0.1, 0.5, 0.3, -0.2, 1.3}, n);
    auto init = KalmanInit::from_config_default(ss, cfg);
    const ExogColumns series{ar1_series(n, 0.5, 7), ar1_series(n, 0.2, 8), ar1_series(n, -0.4, 9)};
    // One system and one start serve the three series. Without missing values the covariances do
    // not depend on the data, so the batch holds one list of innovation variances, while the
    // innovations are kept per series.
    auto batched = kalman_filter_batched(series, ss, init);
    ASSERT_TRUE(batched);
    EXPECT_EQ(batched->nobs, n - init.burn);
    for (std::size_t i = 0; i < series.size(); ++i) {
        auto single = kalman_core(series[i], ss, init, false, true);
        ASSERT_TRUE(single);
        for (std::size_t t = 0; t < n; ++t) {
            EXPECT_NEAR(batched->innovations[i][t], single->innovations[t], 1e-9 * (1 + std::abs(single->innovations[t])));
            EXPECT_NEAR(batched->innovation_variances[t], single->innovation_variances[t],
                        1e-9 * single->innovation_variances[t]);
        }
    }
    // Lengths are compared with that of series 0, and the message names the series that differs.
    // An empty batch is refused as well.
    const ExogColumns ragged{std::vector<double>(10), std::vector<double>(10), std::vector<double>(9)};
    auto bad = kalman_filter_batched(ragged, ss, init);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "kalman_filter_batched: series 2 has length 9 but series 0 has length 10");
    EXPECT_EQ(kalman_filter_batched(ExogColumns{}, ss, init).error().text(),
              "kalman_filter_batched: observations must contain at least one series");
}

TEST(Pipeline, SimpleDifferencing) {
    auto cfg = statespace_config({1, 1, 0, 0, 0, 0, 0}, false, true);
    const auto y = ar1_series(50, 0.9, 11);
    auto params = *SarimaxParams::from_flat(std::vector<double>{0.3, 1.0}, cfg);
    auto simple = pipeline::kalman_eval(y, params, cfg);
    ASSERT_TRUE(simple);
    // Differencing first leaves 49 of the 50 values. With differencing in the state the same loss
    // appears as one burned period, so nobs agrees below.
    EXPECT_EQ(simple->innovations.size(), 49u);
    EXPECT_EQ(simple->nobs, 49u);
    cfg.simple_differencing = false;
    auto in_state = pipeline::kalman_eval(y, params, cfg);
    ASSERT_TRUE(in_state);
    EXPECT_EQ(in_state->nobs, 49u);
    // The two likelihoods differ although nobs agrees: the start variance in the state is large
    // but finite, so the burned first value still has a slight effect on later predictions.
    EXPECT_NE(in_state->loglike, simple->loglike);

    // Simple differencing is off by now, so the series comes back as given. The empty exog does
    // not mean that no column was passed.
    auto kept = pipeline::prepare_endog(y, cfg, ExogColumns{y});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->series, y);
    EXPECT_FALSE(kept->exog.has_value());

    // A seasonal difference at lag 4 takes the 50 values down to 46, the count the message gives
    // for y.
    auto seasonal = statespace_config({0, 0, 0, 0, 1, 0, 4}, false, true);
    auto mismatch = pipeline::prepare_endog(y, seasonal, ExogColumns{std::vector<double>(3, 1.0)});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().text(), "exog column 0 has 3 rows after simple_differencing, but y has 46 observations");
}

TEST(ArmaCovariance, MatchesTheLyapunovSolution) {
    struct Case {
        SarimaxOrder order;
        std::vector<double> params;
    };
    // The ARMA state count is max(p + s P, q + s Q + 1): 2 and 4 for the plain models, 6 for the
    // season of 4 and 14 for the two seasons of 12.
    const std::vector<Case> cases{
        {{2, 0, 0, 0, 0, 0, 0}, {0.5, 0.3, 1.7}},
        {{0, 0, 3, 0, 0, 0, 0}, {0.4, -0.2, 0.1, 0.8}},
        {{2, 0, 1, 1, 0, 1, 4}, {0.5, -0.2, 0.3, 0.4, -0.6, 1.3}},
        {{1, 0, 1, 1, 0, 1, 12}, {0.9, -0.3, 0.95, -0.4, 1.0}},
        {{0, 0, 1, 0, 0, 1, 12}, {-0.4, -0.55, 0.0014}},
    };
    for (const Case& c : cases) {
        auto cfg = statespace_config(c.order);
        auto ss = build(cfg, c.params);
        const Eigen::MatrixXd& T = ss.transition;
        const Eigen::VectorXd R = ss.selection.col(0);
        auto direct = arma_state_covariance(T, R, ss.state_cov(0, 0));
        // Doubling adds up T^j Q T'^j for a general T, with no use of the companion form, which
        // makes it a separate check on the direct solution.
        auto doubled = lyapunov_doubling(T, R * ss.state_cov(0, 0) * R.transpose());
        ASSERT_TRUE(direct.has_value());
        ASSERT_TRUE(doubled.has_value());
        EXPECT_LT((*direct - *doubled).norm(), 1e-12 * doubled->norm()) << T.rows();

        // Two processes through different loadings: sum_j T^j u v' T'^j.
        const Eigen::VectorXd u = Eigen::VectorXd::LinSpaced(T.rows(), -1.0, 2.0);
        const Eigen::VectorXd v = Eigen::VectorXd::LinSpaced(T.rows(), 0.5, -0.7);
        // u and v differ, so the result is not symmetric; a method that computed one triangle and
        // mirrored it would fail here.
        const auto cross = CompanionCovariance::of(T)->cross(u, v);
        auto cross_doubled = lyapunov_doubling(T, u * v.transpose());
        ASSERT_TRUE(cross_doubled.has_value());
        EXPECT_LT((cross - *cross_doubled).norm(), 1e-12 * cross_doubled->norm()) << T.rows();
    }

    // A companion matrix has its coefficients in the first column, ones just above the diagonal
    // and zeros elsewhere. The 0.5 at (1, 1) breaks that form, so there is no answer.
    Eigen::MatrixXd not_companion = Eigen::MatrixXd::Zero(2, 2);
    not_companion(1, 1) = 0.5;
    EXPECT_FALSE(arma_state_covariance(not_companion, Eigen::VectorXd::Ones(2), 1.0).has_value());
    // The polynomial 1 - 1.2z + 0.2z^2 is (1 - z)(1 - 0.2z). Its root on the unit circle leaves no
    // stationary covariance, and the result is empty.
    Eigen::MatrixXd unit_root{{1.2, 1.0}, {-0.2, 0.0}};
    EXPECT_FALSE(arma_state_covariance(unit_root, Eigen::VectorXd::Ones(2), 1.0).has_value());
}

TEST(ArmaCovariance, StationarityOfTheArPolynomial) {
    // No terms at all count as stationary, and a root on the circle does not: {1.2, -0.2} sums to
    // exactly 1. With the third lag alone the roots have modulus 0.9^(-1/3) = 1.04, outside the
    // circle, or 1.1^(-1/3) = 0.97, inside it.
    const std::vector<std::pair<std::vector<double>, bool>> cases{
        {{}, true},          {{0.5}, true},        {{-0.99}, true},     {{1.0}, false},
        {{0.5, 0.3}, true},  {{0.5, 0.6}, false},  {{1.2, -0.2}, false}, {{0.0, 0.0, 0.9}, true},
        {{0.0, 0.0, 1.1}, false},
    };
    for (const auto& [phi, stationary] : cases)
        EXPECT_EQ(ar_is_stationary(Eigen::Map<const Eigen::VectorXd>(phi.data(), static_cast<Eigen::Index>(phi.size()))),
                  stationary)
            << phi.size();
}

// The likelihood-only filter carries the covariance by its increments; the filter that
// keeps its series runs the full recursion. Both must give the same likelihood, up to the
// digits the full recursion loses to the diffuse start (about 1e-10 of the value).
TEST(KalmanFilter, IncrementsReproduceTheFullRecursion) {
    struct Case {
        const char* name;
        SarimaxConfig config;
        std::vector<double> params;
        std::size_t n;
    };
    // The cases differ in how the covariance moves. With both AR coefficients at 0 the start
    // covariance is already the steady one, so its increment is zero from the first step. At the
    // other end, seasons of 96 and 100 bring 97 and 101 differencing states.
    std::vector<Case> cases{
        {"airline", statespace_config({0, 1, 1, 0, 1, 1, 12}), {-0.4, -0.55, 0.02}, 144},
        {"seasonal_arma_concentrated", statespace_config({2, 0, 1, 1, 1, 1, 6}, true), {0.5, -0.2, 0.3, 0.2, -0.4}, 200},
        {"d2_trend", statespace_config({1, 2, 1, 1, 1, 0, 12}, false, false, Trend::TrendConstantLinear),
         {0.1, 0.01, 0.3, 0.2, -0.3, 1.0}, 120},
        {"stationary_steady", statespace_config({2, 0, 1, 0, 0, 0, 0}), {0.5, -0.2, 0.3, 1.0}, 400},
        {"covariance_never_changes", statespace_config({2, 0, 0, 0, 0, 0, 0}), {0.0, 0.0, 1.0}, 50},
        {"long_season", statespace_config({1, 0, 1, 0, 1, 1, 24}), {0.5, 0.3, -0.4, 1.0}, 300},
        // No differencing states, a constant, and a covariance far from settled at the end.
        {"stationary_slow_season", statespace_config({1, 0, 1, 1, 0, 1, 24}, false, false, Trend::TrendConstant),
         {0.2, 0.5, 0.3, 0.4, -0.9, 1.0}, 400},
        // More differencing states than the start conditions on at once: filtered through.
        {"quarter_hourly_season", statespace_config({1, 1, 1, 0, 1, 1, 96}), {0.5, 0.3, -0.4, 1.0}, 300},
        {"settles_after_long_start", statespace_config({2, 1, 1, 0, 1, 0, 100}), {0.5, -0.2, 0.3, 1.0}, 400},
    };
    // statespace_config has no argument for this switch, so the case is changed after it is built.
    // Its 13 differencing states and one AR state then start diffuse together.
    Case diffuse{"all_diffuse", statespace_config({1, 1, 0, 0, 1, 0, 12}), {0.5, 1.0}, 80};
    diffuse.config.enforce_stationarity = false;
    cases.push_back(diffuse);
    for (const Case& c : cases) {
        const auto y = ar1_series(c.n, 0.6, 21);
        auto ss = build(c.config, c.params, c.n);
        auto init = KalmanInit::from_config_default(ss, c.config);
        auto increments = kalman_loglike(y, ss, init, c.config.concentrate_scale);
        auto full = kalman_core(y, ss, init, c.config.concentrate_scale, true);
        ASSERT_TRUE(increments.has_value()) << c.name;
        ASSERT_TRUE(full.has_value()) << c.name;
        EXPECT_NEAR(increments->loglike, full->loglike, 1e-9 * std::abs(full->loglike)) << c.name;
        EXPECT_NEAR(increments->scale, full->scale, 1e-9 * full->scale) << c.name;
        ASSERT_EQ(increments->innovations.size(), c.n) << c.name;
        // Adding 1 to the size of the innovation keeps the bound absolute near zero, where a
        // purely relative one would be too tight, and relative for large values.
        for (std::size_t t = 0; t < c.n; ++t)
            EXPECT_NEAR(increments->innovations[t], full->innovations[t], 1e-8 * (1.0 + std::abs(full->innovations[t])))
                << c.name << " t=" << t;
    }
}

TEST(KalmanFilter, IncrementsThroughGapsReproduceTheFullRecursion) {
    const std::vector<GapCase> cases{
        {"airline, gaps in the start and after", statespace_config({0, 1, 1, 0, 1, 1, 12}), {-0.4, -0.55, 0.02}, 144,
         {0, 5, 12, 13, 40, 41, 90, 143}},
        // Far more gaps than states: D is brought to its fewest directions many times.
        {"seasonal arma, every sixth period", statespace_config({2, 0, 1, 1, 0, 1, 12}),
         {0.5, -0.2, 0.3, 0.3, 0.2, 1.0}, 600, every_period(1, 600, 6)},
        // The covariance settles between gaps: the steady filter runs to each next gap.
        {"arma, gaps far apart", statespace_config({2, 0, 1, 0, 0, 0, 0}), {0.5, -0.2, 0.3, 1.0}, 600,
         {3, 150, 151, 420, 599}},
        {"season 24, a run longer than the season", statespace_config({1, 0, 1, 0, 1, 1, 24}),
         {0.5, 0.3, -0.4, 1.0}, 300, every_period(100, 130, 1)},
        {"season 48, every eleventh period", statespace_config({1, 0, 1, 0, 1, 1, 48}), {0.5, 0.3, -0.4, 1.0}, 300,
         every_period(4, 300, 11)},
        {"seasonal arma with a constant, concentrated",
         statespace_config({2, 0, 1, 1, 1, 1, 6}, true, false, Trend::TrendConstant),
         {0.1, 0.5, -0.2, 0.3, 0.2, -0.4}, 200, every_period(2, 200, 17)},
    };
    for (const GapCase& c : cases) {
        const auto y = with_gaps(ar1_series(c.n, 0.6, 21), c.gaps);
        auto ss = build(c.config, c.params, c.n);
        auto init = KalmanInit::from_config_default(ss, c.config);
        // The filter is called directly because kalman_loglike can hand a series to the full
        // recursion, which would then be compared with itself. The outer result tells whether this
        // filter took the case, the inner one whether its run succeeded.
        auto increments = kalman_on_increments(y, ss, init, c.config.concentrate_scale);
        ASSERT_TRUE(increments.has_value()) << c.name << ": the filter on increments did not run";
        ASSERT_TRUE(increments->has_value()) << c.name;
        auto full = kalman_core(y, ss, init, c.config.concentrate_scale, true);
        ASSERT_TRUE(full.has_value()) << c.name;
        const KalmanOutput& ours = **increments;
        EXPECT_EQ(ours.nobs, full->nobs) << c.name;
        EXPECT_NEAR(ours.loglike, full->loglike, 1e-9 * std::abs(full->loglike)) << c.name;
        EXPECT_NEAR(ours.scale, full->scale, 1e-9 * full->scale) << c.name;
        ASSERT_EQ(ours.innovations.size(), c.n) << c.name;
        for (std::size_t t = 0; t < c.n; ++t) {
            // A gap is a NaN in the series and has a NaN innovation, which keeps the index equal
            // to the period. It is tested apart because a NaN fails a comparison within a
            // tolerance.
            if (std::isnan(y[t])) {
                EXPECT_TRUE(std::isnan(ours.innovations[t])) << c.name << " t=" << t;
                continue;
            }
            EXPECT_NEAR(ours.innovations[t], full->innovations[t], 1e-8 * (1.0 + std::abs(full->innovations[t])))
                << c.name << " t=" << t;
        }
    }
}

// The observation carries no noise of its own, so once y[t] is seen the combination of states that
// Z reads is known exactly. A differencing row that reads the same combination, or a multiple of
// it, then has a known value in the next period. The function under test counts such rows.
TEST(KnownRows, DifferencingStatesOfTheSarimaxLayoutOnly) {
    struct Case {
        const char* name;
        SarimaxConfig config;
        std::vector<double> params;
        std::size_t known;
    };
    // In the SARIMAX layout the count is d + D s: 1 + 12 = 13 for the airline model and 2 + 12 =
    // 14 for the second case. Simple differencing leaves no differencing states in the system, so
    // its count is 0.
    const std::vector<Case> cases{
        {"airline", statespace_config({0, 1, 1, 0, 1, 1, 12}), {-0.4, -0.55, 0.02}, 13},
        {"d2_trend", statespace_config({1, 2, 1, 1, 1, 0, 12}, false, false, Trend::TrendConstantLinear),
         {0.1, 0.01, 0.3, 0.2, -0.3, 1.0}, 14},
        {"no_differencing", statespace_config({2, 0, 1, 0, 0, 0, 0}), {0.5, -0.2, 0.3, 1.0}, 0},
        {"simple_differencing", statespace_config({0, 1, 1, 0, 1, 1, 12}, false, true), {-0.4, -0.55, 0.02}, 0},
    };
    for (const Case& c : cases) {
        const auto ss = build(c.config, c.params, 40);
        EXPECT_EQ(rows_known_after_start(KalmanStrategy(ss.transition, ss.design), ss.k_diff), c.known) << c.name;
    }

    // ARIMA(1,1,0): the differencing state reads the AR state as Z does.
    const auto arima = build(statespace_config({1, 1, 0, 0, 0, 0, 0}), {0.5, 1.0}, 40);
    ASSERT_EQ(arima.k_diff, 1U);
    EXPECT_EQ(rows_known_after_start(KalmanStrategy(arima.transition, arima.design), 1), 1U);
    Eigen::MatrixXd reads_back = arima.transition;
    reads_back(1, 0) = 0.1;  // the AR state reads the differencing state
    EXPECT_EQ(rows_known_after_start(KalmanStrategy(reads_back, arima.design), 1), 0U);
    Eigen::VectorXd twice = arima.design;
    twice(1) = 2.0;  // Z sees twice the AR state, the differencing row once: still a multiple
    EXPECT_EQ(rows_known_after_start(KalmanStrategy(arima.transition, twice), 1), 1U);
    // Two MA terms give three ARMA states, of which Z reads the first. The altered row also needs
    // the second, which the observation does not reveal, so its value stays uncertain.
    const auto ma = build(statespace_config({0, 1, 2, 0, 0, 0, 0}), {0.3, 0.2, 1.0}, 40);
    Eigen::MatrixXd skewed = ma.transition;
    skewed(0, 2) = 0.5;  // the differencing row reads a state Z does not see
    EXPECT_EQ(rows_known_after_start(KalmanStrategy(skewed, ma.design), 1), 0U);
}

TEST(KalmanFilter, IncrementsHandDegenerateStepsToTheFullRecursion) {
    // A seasonal random walk without noise: once the diffuse start is absorbed every step
    // has F = 0, which only the full recursion counts.
    auto cfg = statespace_config({0, 1, 0, 0, 1, 0, 12});
    cfg.enforce_stationarity = false;
    const auto y = ar1_series(40, 0.5, 4);
    auto ss = build(cfg, {0.0}, y.size());
    auto init = KalmanInit::from_config_default(ss, cfg);
    auto increments = kalman_loglike(y, ss, init, false);
    auto full = kalman_core(y, ss, init, false, true);
    ASSERT_TRUE(increments.has_value());
    ASSERT_TRUE(full.has_value());
    // Equality is exact, with no tolerance, because the likelihood filter gives this series up and
    // both results come from the same full recursion.
    EXPECT_EQ(increments->loglike, full->loglike);
    EXPECT_EQ(increments->innovations, full->innovations);
}
