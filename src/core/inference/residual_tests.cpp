#include "inference/residual_tests.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "inference/tail_probabilities.hpp"

namespace velkora::inference {

namespace {

constexpr std::size_t kMaxLjungBoxLags = 10;

double mean_of(std::span<const double> e) {
    if (e.empty()) return 0.0;
    return std::accumulate(e.begin(), e.end(), 0.0) / static_cast<double>(e.size());
}

// Sums of the second, third and fourth powers of the deviations from the mean.
struct CentralSums {
    double mean = 0.0;
    double squares = 0.0;
    double cubes = 0.0;
    double fourths = 0.0;
};

CentralSums central_sums(std::span<const double> e) {
    CentralSums sums;
    sums.mean = mean_of(e);
    for (double value : e) {
        const double d = value - sums.mean;
        const double d2 = d * d;
        sums.squares += d2;
        sums.cubes += d2 * d;
        sums.fourths += d2 * d2;
    }
    return sums;
}

// The residuals times the power of two that brings the largest magnitude into [0.5, 1).
// Every statistic here is a ratio in which a common factor cancels, and a power of two
// scales exactly, so the statistics stay bit for bit what they were while the third and
// fourth powers of residuals as large as 1e100 (a tiny variance) no longer overflow.
std::vector<double> scaled_to_unit(std::span<const double> e) {
    std::vector<double> scaled(e.begin(), e.end());
    double largest = 0.0;
    for (double value : e) largest = std::max(largest, std::abs(value));
    if (!(largest > 0.0) || !std::isfinite(largest)) return scaled;
    int exponent = 0;
    std::frexp(largest, &exponent);
    for (double& value : scaled) value = std::ldexp(value, -exponent);
    return scaled;
}

// Sample variance about the group's own mean.
double sample_variance(std::span<const double> group) {
    return central_sums(group).squares / static_cast<double>(group.size() - 1);
}

}  // namespace

LjungBoxStatistic ljung_box(std::span<const double> residuals, std::size_t n_params) {
    const std::vector<double> scaled = scaled_to_unit(residuals);
    const std::span<const double> e{scaled};
    const std::size_t m = e.size();
    const std::size_t lags = std::clamp<std::size_t>(m / 5, 1, kMaxLjungBoxLags);
    const CentralSums sums = central_sums(e);
    const double mean = sums.mean;
    const double c0 = sums.squares;
    if (c0 <= 0.0) return {0.0, 1.0, lags};

    const auto count = static_cast<double>(m);
    double weighted = 0.0;
    for (std::size_t k = 1; k <= lags; ++k) {
        double products = 0.0;
        for (std::size_t t = k; t < m; ++t) products += (e[t] - mean) * (e[t - k] - mean);
        const double r = products / c0;
        weighted += r * r / (count - static_cast<double>(k));
    }
    const double q = count * (count + 2.0) * weighted;
    const std::size_t df = lags > n_params ? lags - n_params : lags;
    return {q, chi_squared_upper_tail(q, df), df};
}

TestStatistic jarque_bera(std::span<const double> residuals) {
    const std::vector<double> scaled = scaled_to_unit(residuals);
    const std::span<const double> e{scaled};
    const std::size_t m = e.size();
    if (m < 3) return {};
    const auto count = static_cast<double>(m);
    const CentralSums sums = central_sums(e);
    const double variance = sums.squares / count;
    if (!(variance > 0.0)) return {};
    const double skewness = sums.cubes / count / std::pow(variance, 1.5);
    const double kurtosis = sums.fourths / count / (variance * variance) - 3.0;
    const double jb = count / 6.0 * (skewness * skewness + kurtosis * kurtosis / 4.0);
    return {jb, chi_squared_upper_tail(jb, 2)};
}

TestStatistic variance_ratio(std::span<const double> residuals) {
    const std::vector<double> scaled = scaled_to_unit(residuals);
    const std::span<const double> e{scaled};
    const auto h = static_cast<std::size_t>(std::lround(static_cast<double>(e.size()) / 3.0));
    if (h < 2) return {1.0, 1.0};
    const double first = sample_variance(e.first(h));
    const double last = sample_variance(e.last(h));
    if (first <= 0.0) return {std::numeric_limits<double>::infinity(), 0.0};
    const double ratio = last / first;
    return {ratio, f_two_sided_pvalue(ratio, h - 1)};
}

}  // namespace velkora::inference
