// The default search's choice of its first start and the order of the starts after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "optimizer/objectives/sarimax_objective.hpp"
#include "optimizer/search/search_starts.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::optimizer;
using namespace velkora::test_support;

namespace {

const SarimaxConfig kArma11 = make_config({1, 0, 1, 0, 0, 0, 0});

// The unconstrained coordinate of a first-order polynomial's coefficient c in (-1, 1).
double coordinate_of(double c) { return -c / std::sqrt(1.0 - c * c); }

std::vector<std::string> start_names(const std::vector<SearchStart>& starts) {
    std::vector<std::string> names;
    for (const SearchStart& start : starts) names.push_back(start.name);
    return names;
}

long count_named(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::count(names, name);
}

TEST(FirstStart, LeavesAWarmStartFarBelowTheStartWithoutArmaTerms) {
    // White noise, warm start at AR 0.95 and MA -0.9: far below the plain white-noise model.
    const SarimaxObjective objective(white_noise(60, 3), {}, kArma11);
    const std::vector<double> warm{coordinate_of(0.95), coordinate_of(-0.9), 0.0};
    const SearchStart first = first_start(objective, warm, kArma11);
    EXPECT_EQ(first.name, "start without ARMA terms");
    EXPECT_EQ(first.point, (std::vector<double>{0.0, 0.0, 0.0}));
    ASSERT_LT(objective.cost(first.point), objective.cost(warm) - 2.0);

    // The warm start is still searched, first among the others; the simpler start not again.
    const auto names = start_names(other_starts(objective, warm, {}, warm, first, kArma11));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), std::string(kWarmStartName));
    EXPECT_EQ(count_named(names, "start without ARMA terms"), 0);
}

TEST(FirstStart, KeepsAWarmStartAtLeastNearlyAsLikelyAsTheSimplerOne) {
    // A persistent AR(1) series with its warm start near the truth.
    auto y = white_noise(120, 21);
    for (std::size_t t = 1; t < y.size(); ++t) y[t] += 0.8 * y[t - 1];
    const SarimaxObjective objective(y, {}, kArma11);
    const std::vector<double> warm{coordinate_of(0.75), coordinate_of(0.05), 0.0};
    const SearchStart first = first_start(objective, warm, kArma11);
    EXPECT_EQ(first.name, std::string(kWarmStartName));
    EXPECT_EQ(first.point, warm);

    const auto names = start_names(other_starts(objective, warm, {}, warm, first, kArma11));
    EXPECT_EQ(count_named(names, std::string(kWarmStartName)), 0);
    EXPECT_EQ(count_named(names, "start without ARMA terms"), 1);
}

TEST(FirstStart, APureAutoregressionStartsFromItsWarmStart) {
    // Even where the start without ARMA terms is far more likely: the autoregression's start
    // is a least-squares fit, not the two-stage estimate that can go astray.
    const SarimaxConfig ar1 = make_config({1, 0, 0, 0, 0, 0, 0});
    const SarimaxObjective objective(white_noise(60, 3), {}, ar1);
    const std::vector<double> warm{coordinate_of(0.95), 0.0};
    ASSERT_LT(objective.cost(std::vector<double>{0.0, 0.0}), objective.cost(warm) - 2.0);
    EXPECT_EQ(first_start(objective, warm, ar1).name, std::string(kWarmStartName));
}

TEST(FirstStart, AModelWithoutArmaTermsHasOnlyItsWarmStart) {
    const SarimaxConfig constant_only = make_config({0, 0, 0, 0, 0, 0, 0}, Trend::TrendConstant);
    const SarimaxObjective objective(white_noise(40, 5), {}, constant_only);
    const std::vector<double> warm{0.1, 0.0};
    const SearchStart first = first_start(objective, warm, constant_only);
    EXPECT_EQ(first.name, std::string(kWarmStartName));
    EXPECT_TRUE(other_starts(objective, warm, {}, warm, first, constant_only).empty());
}

}  // namespace
