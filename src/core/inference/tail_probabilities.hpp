#pragma once
// Upper tails and quantiles of the normal, chi-squared and F distributions, computed
// directly (no 1 - cdf, which rounds every tail below about 1e-16 to zero). A NaN
// argument gives NaN; nothing here throws.

#include <cstddef>
#include <limits>

namespace velkora::inference {

// The value of a statistic or p-value that is not defined.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 2 (1 - Phi(|z|)), from the complementary error function.
double normal_two_sided_pvalue(double z);

// Phi^-1(1 - alpha / 2): the half-width multiplier of a two-sided (1 - alpha) interval.
double normal_interval_quantile(double alpha);

// P(X > x) for X chi-squared with `df` degrees of freedom.
double chi_squared_upper_tail(double x, std::size_t df);

// 2 min(C, 1 - C) with C the F(df, df) distribution function at `ratio`.
double f_two_sided_pvalue(double ratio, std::size_t df);

}  // namespace velkora::inference
