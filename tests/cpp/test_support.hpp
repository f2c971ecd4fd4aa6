#pragma once
// Small builders shared by the C++ test suites.

#include <limits>
#include <random>
#include <vector>

#include "model/types.hpp"

namespace velkora::test_support {

inline SarimaxConfig make_config(SarimaxOrder order, Trend trend = Trend::TrendNone, std::size_t n_exog = 0,
                                 bool concentrate = false) {
    SarimaxConfig c;
    c.order = order;
    c.trend = trend;
    c.n_exog = n_exog;
    c.concentrate_scale = concentrate;
    return c;
}

// Seeded standard normal draws.
inline std::vector<double> white_noise(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal;
    std::vector<double> e(n);
    for (double& v : e) v = normal(rng);
    return e;
}

// A model and the periods of its series that are missing, for the tables of the filters
// through gaps.
struct GapCase {
    const char* name;
    SarimaxConfig config;
    std::vector<double> params;   // flat, constrained
    std::size_t n;
    std::vector<std::size_t> gaps;
};

// y with NaN at the gaps.
inline std::vector<double> with_gaps(std::vector<double> y, const std::vector<std::size_t>& gaps) {
    for (std::size_t t : gaps) y[t] = std::numeric_limits<double>::quiet_NaN();
    return y;
}

// The periods from, from + step, ... before `to`.
inline std::vector<std::size_t> every_period(std::size_t from, std::size_t to, std::size_t step) {
    std::vector<std::size_t> at;
    for (std::size_t t = from; t < to; t += step) at.push_back(t);
    return at;
}

}  // namespace velkora::test_support
