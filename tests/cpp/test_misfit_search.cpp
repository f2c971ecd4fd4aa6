// The pieces of the default search's challenge of a misfit: the misfit test and the
// search coordinates with the standard deviation as the variance coordinate.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "optimizer/objectives/sarimax_objective.hpp"
#include "optimizer/objectives/sigma_coordinate.hpp"
#include "optimizer/search/misfit.hpp"
#include "optimizer/search/parameter_bounds.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::optimizer;
using namespace velkora::test_support;

namespace {

// An AR(1) series with coefficient 0.9, far from white noise.
std::vector<double> persistent_series(std::size_t n) {
    auto y = white_noise(n, 17);
    for (std::size_t t = 1; t < n; ++t) y[t] += 0.9 * y[t - 1];
    return y;
}

TEST(SigmaCoordinate, MapsBackAndPullsTheGradientBack) {
    const SarimaxObjective objective(persistent_series(150), {}, make_config({1, 0, 1, 0, 0, 1, 4}));
    const std::vector<double> x{0.4, -0.3, 0.2, std::log(2.5)};
    const SigmaCoordinates sigma{};
    const std::vector<double> z = sigma.to_sigma(x);
    EXPECT_NEAR(z.back(), std::sqrt(2.5), 1e-14);
    const std::vector<double> back = sigma.to_model(z);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(back[i], x[i], 1e-14);

    const SigmaCoordinateObjective in_sigma(objective.clone(), sigma);
    EXPECT_EQ(in_sigma.cost(z), objective.cost(back));
    const auto g = in_sigma.gradient(z);
    ASSERT_EQ(g.size(), z.size());
    std::vector<double> probe = z;
    for (std::size_t i = 0; i < probe.size(); ++i) {
        const double h = 1e-6;
        probe[i] = z[i] + h;
        const double up = in_sigma.cost(probe);
        probe[i] = z[i] - h;
        const double down = in_sigma.cost(probe);
        probe[i] = z[i];
        EXPECT_NEAR(g[i], (up - down) / (2.0 * h), 1e-5 * (1.0 + std::abs(g[i]))) << "coordinate " << i;
    }
}

TEST(SigmaCoordinate, CarriesTheVarianceBoundOver) {
    const auto bounds = SigmaCoordinates{}.bounds(runners::compute_bounds(make_config({1, 0, 1, 0, 0, 0, 0})));
    ASSERT_EQ(bounds.size(), 3U);
    EXPECT_FALSE(bounds[0].lower);
    ASSERT_TRUE(bounds.back().lower);
    EXPECT_DOUBLE_EQ(*bounds.back().lower, std::exp(0.5 * runners::kLogVarianceLowerBound));
    EXPECT_FALSE(bounds.back().upper);
}

// Every AR and MA coefficient at zero: the innovations are the series itself.
std::vector<double> zero_arma(std::size_t n_arma) {
    std::vector<double> x(n_arma, 0.0);
    x.push_back(0.0);
    return x;
}

TEST(Misfit, AutocorrelatedInnovationsOfARichModel) {
    const auto y = persistent_series(200);
    EXPECT_TRUE(misfits_series(SarimaxObjective(y, {}, make_config({2, 0, 1, 0, 0, 0, 0})), zero_arma(3)));
    // Too few AR and MA coefficients to be challenged.
    EXPECT_FALSE(misfits_series(SarimaxObjective(y, {}, make_config({1, 0, 1, 0, 0, 0, 0})), zero_arma(2)));
    // White noise under the same rich model.
    EXPECT_FALSE(
        misfits_series(SarimaxObjective(white_noise(200, 5), {}, make_config({2, 0, 1, 0, 0, 0, 0})), zero_arma(3)));
}

TEST(Misfit, SimpleDifferencingTestsTheDifferencedSeries) {
    // A random walk of white noise: its first differences are white.
    auto walk = white_noise(200, 8);
    for (std::size_t t = 1; t < walk.size(); ++t) walk[t] += walk[t - 1];
    SarimaxConfig config = make_config({2, 1, 1, 0, 0, 0, 0});
    config.simple_differencing = true;
    std::vector<double> differenced(walk.begin() + 1, walk.end());
    for (std::size_t t = 0; t < differenced.size(); ++t) differenced[t] -= walk[t];
    EXPECT_FALSE(misfits_series(SarimaxObjective(differenced, {}, config), zero_arma(3)));
}

}  // namespace
