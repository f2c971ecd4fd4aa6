// Analytic score against finite differences of the filter's log-likelihood.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "model/params.hpp"
#include "score/adjoint_score_pass.hpp"
#include "score/gap_score_pass.hpp"
#include "score/score.hpp"
#include "score/system_derivatives.hpp"
#include "score/tlkf_pass.hpp"
#include "statespace/kalman/kalman.hpp"
#include "statespace/system/pipeline.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::test_support;

namespace {

struct ScoreCase {
    std::string name;
    SarimaxConfig config;
    std::vector<double> params;   // flat, constrained
    std::size_t n = 0;
    double level = 0.0;           // added to the simulated series
    double exog_scale = 1.0;      // standard deviation of the regressors
    double relative_step = 1e-4;  // finite-difference step per unit of the parameter
};

// A seeded series: an ARMA(1,1) with drift, integrated once, plus a seasonal wave, and
// regressor columns of independent noise.
struct Data {
    std::vector<double> y;
    ExogColumns exog;
};

Data simulate(std::size_t n, std::size_t n_exog, double level, double exog_scale, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    Data data;
    data.y.resize(n);
    double w = 0.0, e_prev = 0.0, sum = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        const double e = noise(rng);
        w = 0.6 * w + e + 0.3 * e_prev + 0.05;
        e_prev = e;
        sum += 0.2 * w;
        data.y[t] = level + sum + w + 2.0 * std::sin(static_cast<double>(t) * 1.5707963267948966);
    }
    data.exog.assign(n_exog, std::vector<double>(n));
    for (auto& column : data.exog)
        for (double& x : column) x = exog_scale * noise(rng);
    for (std::size_t j = 0; j < n_exog; ++j)
        for (std::size_t t = 0; t < n; ++t) data.y[t] += (0.5 + static_cast<double>(j)) * data.exog[j][t];
    return data;
}

double loglike_at(const Data& data, const std::vector<double>& flat, const SarimaxConfig& config) {
    auto params = SarimaxParams::from_flat(flat, config);
    EXPECT_TRUE(params.has_value());
    auto out = pipeline::kalman_eval(data.y, *params, config, data.exog);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().display());
    return out ? out->loglike : std::numeric_limits<double>::quiet_NaN();
}

// Five-point central difference; also returns the step used.
double central_difference(const Data& data, std::vector<double> flat, const SarimaxConfig& config,
                          std::size_t i, double relative_step, double& step) {
    const double x = flat[i];
    step = relative_step * std::max(1.0, std::abs(x));
    auto at = [&](double offset) {
        flat[i] = x + offset;
        return loglike_at(data, flat, config);
    };
    return (8.0 * (at(step) - at(-step)) - (at(2.0 * step) - at(-2.0 * step))) / (12.0 * step);
}

// (d, D, s) below: differencing enters the state unless simple_differencing is set.
std::vector<ScoreCase> panel() {
    std::vector<ScoreCase> cases;
    cases.push_back({"arma_constant_regressor", make_config({1, 0, 1, 0, 0, 0, 0}, Trend::TrendConstant, 1, false),
                     {0.3, 0.4, 0.55, 0.35, 1.3}, 120});
    // An AR(2) with a stationary start has a constant predicted covariance from t = 2 on:
    // the pass runs steady from t = 7.
    cases.push_back({"ar2_steady_ct_concentrated", make_config({2, 0, 0, 0, 0, 0, 0}, Trend::TrendConstantLinear, 0, true),
                     {0.2, 0.01, 0.5, -0.2}, 150});
    // Diffuse starts (variance 1e6) cost the filter about six digits, so models with
    // diffuse states take a wider step.
    cases.push_back({"d1_D1_linear_trend", make_config({1, 1, 1, 1, 1, 1, 4}, Trend::TrendLinear, 0, false),
                     {0.002, 0.3, -0.4, -0.2, -0.5, 0.9}, 100, 0.0, 1.0, 1e-3});
    // Seasons long enough for the pass on covariance increments.
    cases.push_back({"airline_d1_D1", make_config({0, 1, 1, 0, 1, 1, 12}, Trend::TrendNone, 0, false),
                     {-0.4, -0.55, 0.9}, 150, 0.0, 1.0, 1e-3});
    // Coefficients at exactly zero, where terms of the first increment vanish: the pass may
    // carry the tangents on fewer directions only where that loses nothing.
    cases.push_back({"seasonal_arma_at_zero_d1_D1", make_config({1, 1, 1, 1, 1, 1, 6}, Trend::TrendNone, 0, false),
                     {0.0, 0.0, 0.0, 0.0, 0.8}, 120, 0.0, 1.0, 1e-3});
    // Coefficients where the first change after the start has fewer directions than near
    // them: its tangents leave those directions, so the reverse pass does not apply and the
    // score comes from the forward tangents.
    cases.push_back({"fewer_directions_d2_D1", make_config({1, 2, 2, 1, 1, 1, 4}, Trend::TrendNone, 0, false),
                     {0.0, 0.5, 0.3, 0.0, 0.3, 1.0}, 150, 0.0, 1.0, 1e-3});
    cases.push_back({"sarma_D1_constant_regressor", make_config({2, 0, 1, 1, 1, 1, 6}, Trend::TrendConstant, 1, false),
                     {0.1, 0.4, 0.5, -0.2, 0.3, 0.2, -0.4, 1.2}, 160, 0.0, 1.0, 1e-3});
    cases.push_back({"ar_seasonal_arma_regressors_concentrated",
                     make_config({1, 0, 0, 1, 0, 1, 4}, Trend::TrendNone, 2, true), {0.4, 1.6, 0.5, -0.3, 0.35}, 110});
    {
        auto config = make_config({1, 1, 1, 0, 1, 0, 4}, Trend::TrendConstant, 1, false);
        config.simple_differencing = true;
        cases.push_back({"simple_differencing", config, {0.05, 0.45, 0.3, 0.2, 1.1}, 90});
    }
    {
        auto config = make_config({2, 0, 1, 0, 0, 0, 0}, Trend::TrendConstant, 0, false);
        config.enforce_stationarity = false;
        cases.push_back({"diffuse_without_stationarity", config, {0.4, 0.5, 0.1, 0.3, 0.8}, 80, 0.0, 1.0, 1e-3});
    }
    {
        // A negative shock variance makes every predicted variance after the first
        // (uncounted) observation negative, so every counted step is degenerate, whatever
        // the rounding of the first update. Large values lift the 1e-10-weighted
        // innovations above the differencing noise, and a wide step is exact for the trend
        // and regression coefficients, in which the log-likelihood is quadratic.
        auto config = make_config({1, 0, 0, 0, 0, 0, 0}, Trend::TrendConstant, 1, false);
        config.enforce_stationarity = false;
        cases.push_back({"degenerate_steps", config, {3.0, 0.7, 0.5, -1.0}, 60, 1e4, 1e3, 1e-2});
    }
    return cases;
}

// A case's series and model as the fit would filter them.
struct PreparedCase {
    explicit PreparedCase(const ScoreCase& c)
        : config(c.config),
          data(simulate(c.n, c.config.n_exog, c.level, c.exog_scale, 7919 + c.n)),
          params(*SarimaxParams::from_flat(c.params, c.config)),
          model(pipeline::prepare_model(data.y, params, c.config, data.exog)) {}

    [[nodiscard]] std::span<const std::vector<double>> exog() const {
        return pipeline::regressors_in_effect(model->endog, config, data.exog);
    }
    [[nodiscard]] const std::vector<double>& y() const { return model->endog.series; }

    [[nodiscard]] Result<std::vector<double>> score() const {
        return score::score(y(), y().size(), model->ss, model->init, config, params, config.concentrate_scale, exog());
    }
    [[nodiscard]] Result<Eigen::MatrixXd> score_obs() const {
        return score::score_obs(y(), y().size(), model->ss, model->init, config, params, config.concentrate_scale,
                                exog());
    }
    [[nodiscard]] Result<score::ScoreAndLoglike> score_with_loglike() const {
        return score::score_with_loglike(y(), y().size(), model->ss, model->init, config, params,
                                         config.concentrate_scale, exog());
    }

    SarimaxConfig config;
    Data data;
    SarimaxParams params;
    Result<pipeline::PreparedModel> model;
};

class ScorePanel : public ::testing::TestWithParam<ScoreCase> {};

// The analytic score of the case's model on `data` against central differences; returns
// the analytic score (empty when it failed).
std::vector<double> expect_matches_finite_differences(const ScoreCase& c, const Data& data) {
    auto params = SarimaxParams::from_flat(c.params, c.config);
    EXPECT_TRUE(params.has_value());
    if (!params) return {};
    auto analytic = score::score_from_params(data.y, *params, c.config, data.exog);
    EXPECT_TRUE(analytic.has_value()) << analytic.error().display();
    if (!analytic) return {};
    EXPECT_EQ(analytic->size(), c.params.size());

    const double loglike = loglike_at(data, c.params, c.config);
    EXPECT_TRUE(std::isfinite(loglike)) << c.name;
    for (std::size_t i = 0; i < c.params.size(); ++i) {
        double step = 0.0;
        const double numeric = central_difference(data, c.params, c.config, i, c.relative_step, step);
        // Relative 1e-5, with an absolute floor a thousand times the rounding noise of
        // the difference quotient (machine epsilon times |loglike| over the step).
        const double noise = std::numeric_limits<double>::epsilon() * std::max(1.0, std::abs(loglike)) / step;
        const double tolerance = std::max(1e-5 * std::abs(numeric), 1e3 * noise);
        EXPECT_NEAR((*analytic)[i], numeric, tolerance) << c.name << ", parameter " << i;
    }
    return std::move(*analytic);
}

TEST_P(ScorePanel, MatchesFiniteDifferences) {
    const ScoreCase& c = GetParam();
    expect_matches_finite_differences(c, simulate(c.n, c.config.n_exog, c.level, c.exog_scale, 7919 + c.n));
}

TEST_P(ScorePanel, ObservationRowsSumToScore) {
    const ScoreCase& c = GetParam();
    const PreparedCase prepared(c);
    ASSERT_TRUE(prepared.model.has_value());

    auto total = prepared.score();
    auto rows = prepared.score_obs();
    ASSERT_TRUE(total.has_value());
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(static_cast<std::size_t>(rows->rows()), prepared.y().size() - prepared.model->init.burn);
    for (std::size_t i = 0; i < total->size(); ++i) {
        const auto column = rows->col(static_cast<Eigen::Index>(i));
        const double sum = column.sum();
        const double magnitude = column.cwiseAbs().sum();
        EXPECT_NEAR(sum, (*total)[i], 1e-12 * magnitude + 1e-300) << c.name << ", parameter " << i;
    }
}

// The value of the same pass is the filter's log-likelihood (which carries the covariance
// by its increments, so to the rounding of the diffuse start); the gradient is score's.
TEST_P(ScorePanel, LoglikeFromTheTangentPassMatchesTheFilter) {
    const ScoreCase& c = GetParam();
    const PreparedCase prepared(c);
    ASSERT_TRUE(prepared.model.has_value());

    auto both = prepared.score_with_loglike();
    auto total = prepared.score();
    auto filtered = kalman_loglike(prepared.y(), prepared.model->ss, prepared.model->init, c.config.concentrate_scale);
    ASSERT_TRUE(both.has_value());
    ASSERT_TRUE(total.has_value());
    ASSERT_TRUE(filtered.has_value());
    EXPECT_EQ(both->gradient, *total) << c.name;
    EXPECT_NEAR(both->loglike, filtered->loglike, 1e-9 * std::max(1.0, std::abs(filtered->loglike))) << c.name;
}

// Where the covariance increments apply the score runs in reverse; the rows of score_obs
// come from the forward tangents, so the two passes agree, and the reverse pass really ran.
// A budget of one byte makes it keep one state in about sqrt(n) and replay the others.
TEST_P(ScorePanel, ReversePassMatchesTheForwardTangents) {
    const ScoreCase& c = GetParam();
    const PreparedCase prepared(c);
    ASSERT_TRUE(prepared.model.has_value());
    const std::vector<double>& y = prepared.y();
    const auto derivatives =
        score::precompute_derivatives(c.config, prepared.params, prepared.model->ss, y.size(), prepared.exog());
    auto rows = prepared.score_obs();
    ASSERT_TRUE(rows.has_value());
    for (const std::size_t budget : {score::kKeptStateBytes, std::size_t{1}}) {
        auto reverse = score::adjoint_score_pass(y, y.size(), prepared.model->ss, prepared.model->init, derivatives,
                                                 c.config.concentrate_scale, budget);
        // The increments do not apply to a step without a positive variance, nor to a start
        // diffuse in every state (its first change has no low-rank form), nor where the first
        // change has fewer directions than near the coefficients.
        if (c.name == "degenerate_steps" || c.name == "diffuse_without_stationarity" ||
            c.name == "fewer_directions_d2_D1") {
            EXPECT_FALSE(reverse.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(reverse.has_value()) << c.name;
        ASSERT_EQ(reverse->gradient.size(), c.params.size());
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const auto column = rows->col(static_cast<Eigen::Index>(i));
            const double sum = column.sum();
            const double magnitude = column.cwiseAbs().sum();
            EXPECT_NEAR(reverse->gradient[i], sum, 1e-12 * magnitude + 1e-300)
                << c.name << ", parameter " << i << ", budget " << budget;
        }
    }
}

// Missing observations: a period in the diffuse start, single gaps, a run longer than the
// seasons here (past the AR(2)'s steady switch, so the pass leaves its steady phase), and
// the last period.
Data with_panel_gaps(Data data) {
    const std::size_t n = data.y.size();
    std::vector<std::size_t> gaps{1, 9, n / 3, n / 3 + 1, n - 1};
    for (std::size_t t = n / 2; t < n / 2 + 14; ++t) gaps.push_back(t);
    data.y = with_gaps(std::move(data.y), gaps);
    return data;
}

TEST_P(ScorePanel, MatchesFiniteDifferencesWithGaps) {
    const ScoreCase& c = GetParam();
    const Data data = with_panel_gaps(simulate(c.n, c.config.n_exog, c.level, c.exog_scale, 7919 + c.n));
    const std::vector<double> analytic = expect_matches_finite_differences(c, data);
    ASSERT_EQ(analytic.size(), c.params.size());
    auto params = SarimaxParams::from_flat(c.params, c.config);
    ASSERT_TRUE(params.has_value());

    // One row per observed period from the burn on, summing to the score.
    auto model = pipeline::prepare_model(data.y, *params, c.config, data.exog);
    ASSERT_TRUE(model.has_value());
    const std::vector<double>& y = model->endog.series;
    auto rows = score::score_obs(y, y.size(), model->ss, model->init, c.config, *params, c.config.concentrate_scale,
                                 pipeline::regressors_in_effect(model->endog, c.config, data.exog));
    ASSERT_TRUE(rows.has_value());
    const auto observed = std::count_if(y.begin() + static_cast<std::ptrdiff_t>(model->init.burn), y.end(),
                                        [](double v) { return !std::isnan(v); });
    EXPECT_EQ(rows->rows(), observed) << c.name;
    for (std::size_t i = 0; i < analytic.size(); ++i) {
        const auto column = rows->col(static_cast<Eigen::Index>(i));
        EXPECT_NEAR(column.sum(), analytic[i], 1e-12 * column.cwiseAbs().sum() + 1e-300) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ScorePanel, ::testing::ValuesIn(panel()),
                         [](const auto& info) { return info.param.name; });

// Seeded random models over every block (orders, seasons, trends, regressors, scale
// concentrated or not, simple differencing): wherever the reverse pass runs, with every
// state kept or replayed, it agrees with the forward tangents.
TEST(ScoreReverse, AgreesWithTheForwardTangentsOnRandomModels) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int> upto2(0, 2), coin(0, 1), trend(0, 3);
    std::uniform_real_distribution<double> coefficient(-0.6, 0.6);
    const std::size_t seasons[] = {4, 7, 12};
    std::size_t reverse_runs = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const std::size_t P = coin(rng), Q = coin(rng), D = coin(rng);
        const std::size_t s = P + Q + D > 0 ? seasons[trial % 3] : 0;
        auto config = make_config({static_cast<std::size_t>(upto2(rng)), static_cast<std::size_t>(upto2(rng)),
                                   static_cast<std::size_t>(upto2(rng)), P, D, Q, s},
                                  static_cast<Trend>(trend(rng)), static_cast<std::size_t>(upto2(rng)), coin(rng) == 1);
        config.simple_differencing = trial % 7 == 0;
        const std::size_t trend_terms = config.trend == Trend::TrendNone ? 0
                                        : config.trend == Trend::TrendConstantLinear ? 2 : 1;
        std::vector<double> flat(trend_terms, 0.01);
        for (std::size_t i = 0; i < config.n_exog; ++i) flat.push_back(coefficient(rng));
        const SarimaxOrder& o = config.order;
        for (std::size_t i = 0; i < o.p + o.q; ++i) flat.push_back(coefficient(rng) / 2.0);
        for (std::size_t i = 0; i < o.P + o.Q; ++i) flat.push_back(coefficient(rng));
        if (!config.concentrate_scale) flat.push_back(0.8);
        const ScoreCase c{"random", config, flat, 120 + static_cast<std::size_t>(trial)};
        const PreparedCase prepared(c);
        ASSERT_TRUE(prepared.model.has_value()) << trial;
        const std::vector<double>& y = prepared.y();
        const auto derivatives =
            score::precompute_derivatives(config, prepared.params, prepared.model->ss, y.size(), prepared.exog());
        auto rows = prepared.score_obs();
        ASSERT_TRUE(rows.has_value()) << trial;
        for (const std::size_t budget : {score::kKeptStateBytes, std::size_t{1}}) {
            auto reverse = score::adjoint_score_pass(y, y.size(), prepared.model->ss, prepared.model->init,
                                                     derivatives, config.concentrate_scale, budget);
            if (!reverse) continue;
            ++reverse_runs;
            for (std::size_t i = 0; i < flat.size(); ++i) {
                const auto column = rows->col(static_cast<Eigen::Index>(i));
                const double sum = column.sum();
                const double magnitude = column.cwiseAbs().sum();
                EXPECT_NEAR(reverse->gradient[i], sum, 1e-9 * magnitude) << "trial " << trial << ", parameter " << i;
            }
        }
    }
    EXPECT_GT(reverse_runs, 80u);
}

// The fixture really takes the branch it is named for.
TEST(ScoreFixtures, DegenerateCaseHasNegativeVariances) {
    auto config = make_config({1, 0, 0, 0, 0, 0, 0}, Trend::TrendConstant, 1, false);
    config.enforce_stationarity = false;
    const Data data = simulate(60, 1, 1e4, 1e3, 7919 + 60);
    auto params = SarimaxParams::from_flat(std::vector<double>{3.0, 0.7, 0.5, -1.0}, config);
    auto ss = StateSpace::create(config, *params, 60, data.exog);
    const KalmanInit init = KalmanInit::from_config_default(*ss, config);
    auto out = kalman_core(data.y, *ss, init, false, true);
    ASSERT_TRUE(out.has_value());
    for (std::size_t t = 1; t < 60; ++t) EXPECT_LT(out->innovation_variances[t], 0.0) << t;
}

TEST(ScoreEdges, ShortSeriesAndNoParameters) {
    // (0,0,0) with a concentrated scale has no parameters.
    const auto config = make_config({}, Trend::TrendNone, 0, true);
    SarimaxParams params;
    const std::vector<double> y = {1.0, -2.0, 0.5};
    auto ss = StateSpace::create(config, params, y.size());
    const KalmanInit init = KalmanInit::from_config_default(*ss, config);
    auto empty = score::score(y, y.size(), *ss, init, config, params, true);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    auto rows = score::score_obs(y, y.size(), *ss, init, config, params, true);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->rows(), 3);
    EXPECT_EQ(rows->cols(), 0);

    const KalmanInit diffuse = KalmanInit::approximate_diffuse(1);
    auto too_short = score::score(std::span(y).first(1), 1, *ss, diffuse, config, params, true);
    ASSERT_FALSE(too_short.has_value());
    EXPECT_EQ(too_short.error().display(), "data error: Not enough observations: n=1 <= burn=1");
    auto one_row = score::score_obs(std::span(y).first(2), 2, *ss, diffuse, config, params, true);
    ASSERT_TRUE(one_row.has_value());
    EXPECT_EQ(one_row->rows(), 1);
}

// Through missing periods the tangents of the filter through gaps give every observed
// period's innovation, variance and their derivatives as the full covariance tangents do:
// gaps in the diffuse start and at its first period, a run longer than the season, gaps
// dense enough to bring D to its fewest directions many times, gaps far apart with the
// frozen steps between them, regressors and trend.
TEST(ScoreThroughGaps, IncrementsReproduceTheFullCovarianceTangents) {
    const std::vector<GapCase> cases{
        {"airline, gaps at the first period, in the start and at the end",
         make_config({0, 1, 1, 0, 1, 1, 12}), {-0.4, -0.55, 0.9}, 144, {0, 5, 12, 13, 40, 41, 90, 143}},
        {"seasonal arma, every sixth period", make_config({2, 0, 1, 1, 0, 1, 12}),
         {0.5, -0.2, 0.3, 0.3, 0.2, 1.0}, 400, every_period(1, 400, 6)},
        {"arma with a constant, gaps far apart", make_config({2, 0, 1, 0, 0, 0, 0}, Trend::TrendConstant),
         {0.1, 0.5, -0.2, 0.3, 1.0}, 600, {3, 150, 151, 420, 599}},
        {"season 24, a run longer than the season", make_config({1, 0, 1, 0, 1, 1, 24}),
         {0.5, 0.3, -0.4, 1.0}, 300, every_period(100, 130, 1)},
        {"seasonal arma, regressor, concentrated", make_config({2, 0, 1, 1, 1, 1, 6}, Trend::TrendNone, 1, true),
         {0.7, 0.5, -0.2, 0.3, 0.2, -0.4}, 200, every_period(2, 200, 17)},
        // Where the score takes this pass: a long season.
        {"season 168, every thirteenth period", make_config({1, 0, 1, 0, 1, 1, 168}), {0.5, 0.2, -0.5, 1.0}, 400,
         every_period(5, 400, 13)},
    };
    for (const GapCase& c : cases) {
        Data data = simulate(c.n, c.config.n_exog, 0.0, 1.0, 31 + c.n);
        data.y = with_gaps(std::move(data.y), c.gaps);
        const SarimaxParams params = *SarimaxParams::from_flat(c.params, c.config);
        auto model = pipeline::prepare_model(data.y, params, c.config, data.exog);
        ASSERT_TRUE(model.has_value()) << c.name;
        const std::vector<double>& y = model->endog.series;
        const auto derivatives = score::precompute_derivatives(c.config, params, model->ss, y.size(),
                                                               pipeline::regressors_in_effect(model->endog, c.config,
                                                                                              data.exog));
        score::ObsRecords ours;
        score::ObsRecords full;
        auto sums = score::gap_score_pass(y, y.size(), model->ss, model->init, derivatives, ours);
        ASSERT_TRUE(sums.has_value()) << c.name << ": the pass through gaps did not run";
        const LikelihoodSums reference =
            score::covariance_tangent_pass(y, y.size(), model->ss, model->init, derivatives, full);
        EXPECT_NEAR(sums->log_f, reference.log_f, 1e-9 * std::abs(reference.log_f)) << c.name;
        EXPECT_NEAR(sums->v2_over_f, reference.v2_over_f, 1e-9 * reference.v2_over_f) << c.name;
        ASSERT_EQ(ours.innovations.size(), full.innovations.size()) << c.name;
        const std::size_t m = derivatives.n_params;
        for (std::size_t r = 0; r < full.innovations.size(); ++r) {
            const double scale = std::sqrt(1.0 / full.inv_variances[r]);
            EXPECT_NEAR(ours.innovations[r], full.innovations[r], 1e-8 * scale) << c.name << " row " << r;
            EXPECT_NEAR(ours.inv_variances[r], full.inv_variances[r], 1e-8 * full.inv_variances[r])
                << c.name << " row " << r;
            for (std::size_t i = 0; i < m; ++i) {
                EXPECT_NEAR(ours.d_innovations[r * m + i], full.d_innovations[r * m + i], 1e-7 * scale)
                    << c.name << " row " << r << ", parameter " << i;
                EXPECT_NEAR(ours.d_variances[r * m + i], full.d_variances[r * m + i], 1e-7 * scale * scale)
                    << c.name << " row " << r << ", parameter " << i;
            }
        }
    }
}

TEST(ScoreEdges, ZeroConcentratedScaleFails) {
    const auto config = make_config({1, 0, 0, 0, 0, 0, 0}, Trend::TrendNone, 0, true);
    auto params = SarimaxParams::from_flat(std::vector<double>{0.5}, config);
    const std::vector<double> y(20, 0.0);
    auto ss = StateSpace::create(config, *params, y.size());
    const KalmanInit init = KalmanInit::from_config_default(*ss, config);
    auto total = score::score(y, y.size(), *ss, init, config, *params, true);
    ASSERT_FALSE(total.has_value());
    EXPECT_EQ(total.error().display(), "data error: concentrated sigma^2 <= 0 in score computation");
    auto rows = score::score_obs(y, y.size(), *ss, init, config, *params, true);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().text(), "concentrated sigma^2 <= 0 in score_obs computation");
}

}  // namespace
