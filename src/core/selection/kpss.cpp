/*
 * Computes the KPSS statistic from one pass for the mean and one for the partial sums, then
 * divides by a variance that also counts the autocovariances up to the given lag.
 */
#include "selection/kpss.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velkora::selection {

std::size_t kpss_lags(std::size_t n) {
    if (n < 2) return 0;
    // For n = 50 this is floor(4 * 0.841) = 3.
    const auto lags = static_cast<std::size_t>(std::floor(4.0 * std::pow(static_cast<double>(n) / 100.0, 0.25)));
    return std::min(lags, n - 1);
}

double kpss_statistic(std::span<const double> y, std::size_t lags) {
    const std::size_t n = y.size();
    if (n < 2) return std::numeric_limits<double>::quiet_NaN();
    double mean = 0.0;
    for (double v : y) mean += v;
    mean /= static_cast<double>(n);
    double partial = 0.0;
    double eta = 0.0;
    double gamma0 = 0.0;
    for (double v : y) {
        const double e = v - mean;
        partial += e;
        eta += partial * partial;
        gamma0 += e * e;
    }
    double long_run = gamma0;
    for (std::size_t k = 1; k <= std::min(lags, n - 1); ++k) {
        double gamma = 0.0;
        for (std::size_t t = k; t < n; ++t) gamma += (y[t] - mean) * (y[t - k] - mean);
        // With lags = 3 the weights are 0.75, 0.5 and 0.25.
        long_run += 2.0 * (1.0 - static_cast<double>(k) / static_cast<double>(lags + 1)) * gamma;
    }
    const double nd = static_cast<double>(n);
    long_run /= nd;
    // The comparisons are negated so that a NaN from the input also ends here.
    if (!(long_run > 0.0) || !(gamma0 > 1e-300)) return std::numeric_limits<double>::quiet_NaN();
    return eta / (nd * nd) / long_run;
}

}  // namespace velkora::selection
