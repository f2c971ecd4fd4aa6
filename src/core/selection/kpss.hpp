#pragma once
// The KPSS test of level stationarity: its statistic, the lag rule and the 5% decision.

#include <cstddef>
#include <span>

namespace velkora::selection {

// Upper 5% point of the statistic's limiting distribution under level stationarity.
inline constexpr double kKpssCritical5 = 0.463;

// Bartlett-window lags of the long-run variance: floor(4 (n/100)^(1/4)), at most n - 1.
[[nodiscard]] std::size_t kpss_lags(std::size_t n);

// eta / s^2: eta the mean square of the partial sums of the demeaned series over n, s^2 the
// Bartlett-weighted long-run variance with `lags` lags. NaN for fewer than 2 values or a
// series without variance.
[[nodiscard]] double kpss_statistic(std::span<const double> y, std::size_t lags);

}  // namespace velkora::selection
