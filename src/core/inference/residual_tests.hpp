#pragma once
// Classical tests on a series of standardized residuals. Degenerate input (too few
// values, no variation) gives fixed values; nothing fails.

#include <cstddef>
#include <span>

namespace velkora::inference {

struct TestStatistic {
    double stat = 0.0;
    double pvalue = 1.0;
};

struct LjungBoxStatistic {
    double stat = 0.0;
    double pvalue = 1.0;
    std::size_t df = 1;
};

// Lags L = floor(m / 5) within [1, 10]; L - n_params degrees of freedom when that is
// positive, otherwise L. Constant residuals give (0, 1, L).
LjungBoxStatistic ljung_box(std::span<const double> e, std::size_t n_params);

// Skewness and excess kurtosis against chi-squared(2); (0, 1) for fewer than three values
// or no variation.
TestStatistic jarque_bera(std::span<const double> e);

// Sample variance of the last h values over that of the first h, h = m / 3 rounded, with
// a two-sided F(h - 1, h - 1) p-value; (1, 1) when h < 2, (+inf, 0) when the first h do
// not vary.
TestStatistic variance_ratio(std::span<const double> e);

}  // namespace velkora::inference
