// The mean-form coordinates of the default search: the map and its inverse, and the
// gradient seen through them.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "model/transforms.hpp"
#include "optimizer/objectives/conditioned_objective.hpp"
#include "optimizer/objectives/sarimax_objective.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::optimizer;
using namespace velkora::test_support;

namespace {

// Checks a change of search coordinates for SARIMAX objectives that carry a trend or regressors: a
// point must survive the trip there and back, and the gradient in the new coordinates must match
// numeric slopes. Each case gives a model and a point; objective_for builds synthetic data and an
// objective from it, map_for derives the map, and the parameterised test uses both directions. Two
// separate tests cover a model that gets no map and a point that an existing map cannot convert.
struct MeanFormCase {
    std::string name;
    SarimaxOrder order;
    Trend trend;
    std::size_t n_exog;
    bool enforce_stationarity;
    std::vector<double> x;  // unconstrained model coordinates
};

class MeanForm : public ::testing::TestWithParam<MeanFormCase> {};

// The series starts near 300 and climbs 0.2 per step, with AR(1) noise of coefficient 0.7 on top,
// so its level is far larger than its fluctuations.
SarimaxObjective objective_for(const MeanFormCase& c) {
    SarimaxConfig config = make_config(c.order, c.trend, c.n_exog);
    config.enforce_stationarity = c.enforce_stationarity;
    const std::size_t n = 120;
    ExogColumns exog;
    for (std::size_t j = 0; j < c.n_exog; ++j) {
        auto column = white_noise(n, 40 + static_cast<unsigned>(j));
        // The factor 100 here and the weight 0.01 below cancel in the series, but the regressor
        // columns stay a hundred times larger than the noise they came from.
        for (double& v : column) v *= 100.0;
        exog.push_back(std::move(column));
    }
    auto y = white_noise(n, 31);
    double level = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        level = 0.7 * level + y[t];
        y[t] = 300.0 + 0.2 * static_cast<double>(t) + level;
        for (const auto& column : exog) y[t] += 0.01 * column[t];
    }
    return SarimaxObjective(y, std::move(exog), config);
}

// The mean form of an objective made from its series and regressors as observed.
std::optional<MeanFormMap> map_for(const SarimaxObjective& objective) {
    const differencing::SampleDifferences observed(objective.series(), objective.exog(), objective.config().order);
    return MeanFormMap::for_objective(objective, observed);
}

TEST_P(MeanForm, MapsBackAndPullsTheGradientBack) {
    const MeanFormCase& c = GetParam();
    const SarimaxObjective objective = objective_for(c);
    const auto map = map_for(objective);
    ASSERT_TRUE(map);
    const auto z = map->to_conditioned(c.x);
    ASSERT_TRUE(z);
    const auto back = map->to_model(*z);
    for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(back[i], c.x[i], 1e-12 * (1.0 + std::abs(c.x[i])));

    const ConditionedObjective conditioned(objective.clone(), *map);
    // The reference point is back, not c.x: the round trip may change the last bits, and this
    // comparison is exact.
    EXPECT_EQ(conditioned.cost(*z), objective.cost(back));
    const auto g = conditioned.gradient(*z);
    ASSERT_EQ(g.size(), z->size());
    std::vector<double> probe = *z;
    for (std::size_t i = 0; i < probe.size(); ++i) {
        // The step grows with the coordinate: one of size 300 moves by 3e-3, one below 1 by 1e-5.
        const double h = 1e-5 * std::max(1.0, std::abs(probe[i]));
        probe[i] = (*z)[i] + h;
        const double up = conditioned.cost(probe);
        probe[i] = (*z)[i] - h;
        const double down = conditioned.cost(probe);
        probe[i] = (*z)[i];
        EXPECT_NEAR(g[i], (up - down) / (2.0 * h), 2e-5 * (1.0 + std::abs(g[i]))) << "coordinate " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, MeanForm,
    ::testing::Values(
        MeanFormCase{"ConstantAr1", {1, 0, 0, 0, 0, 0, 0}, Trend::TrendConstant, 0, true, {60.0, 1.2, 0.3}},
        MeanFormCase{"ConstantLinearSeasonalExog", {2, 0, 1, 1, 0, 0, 4}, Trend::TrendConstantLinear, 1, true,
                     {80.0, 0.05, 0.01, 0.9, -0.4, 0.3, 0.5, 0.4}},
        MeanFormCase{"LinearDifferenced", {1, 1, 1, 0, 0, 0, 0}, Trend::TrendLinear, 0, true, {0.002, -0.5, 0.2, 0.1}},
        MeanFormCase{"ConstantFreeAr", {2, 0, 0, 0, 0, 0, 0}, Trend::TrendConstant, 2, false,
                     {90.0, 0.01, -0.02, 0.5, 0.2, 0.3}}),
    [](const auto& info) { return info.param.name; });

TEST(MeanForm, ModelsWithoutTrendOrRegressorsKeepTheirCoordinates) {
    const SarimaxObjective objective(white_noise(50, 3), {}, make_config({1, 0, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(map_for(objective));
}

TEST(MeanForm, NoMeanWhereTheArBlocksHaveAUnitRoot) {
    SarimaxConfig config = make_config({1, 0, 0, 0, 0, 0, 0}, Trend::TrendConstant);
    config.enforce_stationarity = false;
    const SarimaxObjective objective(white_noise(50, 3), {}, config);
    const auto map = map_for(objective);
    ASSERT_TRUE(map);
    // With stationarity not enforced, the AR entry 1.0 leaves 1 - 1 = 0 as the divisor that would
    // turn the constant into a mean. The map exists all the same; it is this point that has no
    // image.
    EXPECT_FALSE(map->to_conditioned(std::vector<double>{1.0, 1.0, 0.0}));
}

}  // namespace
