#pragma once
// Lag differences of a series and its regressors: one lag difference, and the model's
// differences (d regular, D seasonal at period s) built on it in the two orders the library
// takes them in. A difference with a NaN among its values is NaN.

#include <cstddef>
#include <span>
#include <vector>

#include "model/types.hpp"

namespace velkora::differencing {

// x_t - x_(t-lag) for t = lag .. n-1; empty when x has no more than `lag` values.
[[nodiscard]] std::vector<double> lag_difference(std::span<const double> x, std::size_t lag);

// D seasonal differences at period s, then d regular ones: the differencing of simple
// differencing, CSS and forecasts. Passes the series is too short for are skipped.
[[nodiscard]] std::vector<double> seasonal_then_regular(std::span<const double> x, const SarimaxOrder& order);

// d regular differences, then D seasonal ones at period s (none when s = 0): the differencing
// of the start values and the mean form. A pass the series is too short for leaves it empty.
[[nodiscard]] std::vector<double> regular_then_seasonal(std::span<const double> x, std::size_t d, std::size_t D,
                                                        std::size_t s);

// A series and its regressors after the same differences.
struct DifferencedSample {
    std::vector<double> series;
    std::vector<std::vector<double>> exog;
};

[[nodiscard]] DifferencedSample seasonal_then_regular(std::span<const double> y,
                                                      std::span<const std::vector<double>> exog,
                                                      const SarimaxOrder& order);
[[nodiscard]] DifferencedSample regular_then_seasonal(std::span<const double> y,
                                                      std::span<const std::vector<double>> exog, std::size_t d,
                                                      std::size_t D, std::size_t s);

}  // namespace velkora::differencing
