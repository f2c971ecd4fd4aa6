#pragma once
// Seasonal-trend decomposition by loess (Cleveland, Cleveland, McRae and Terpenning, 1990)
// without robustness weights and with a fit at every point, and the seasonal strength read
// from it.

#include <cstddef>
#include <span>
#include <vector>

#include "model/error.hpp"

namespace velkora::selection {

struct StlSettings {
    std::size_t period = 0;
    std::size_t seasonal = 11;  // odd window of the cycle-subseries smoother
    std::size_t trend = 0;      // 0: the smallest odd integer >= 1.5 period / (1 - 1.5 / seasonal)
    std::size_t low_pass = 0;   // 0: the smallest odd integer > period
    std::size_t inner = 2;      // passes of the inner loop
};

struct StlParts {
    std::vector<double> seasonal;
    std::vector<double> trend;
    std::vector<double> remainder;
};

// The windows the zeros of `settings` stand for, filled in.
[[nodiscard]] StlSettings complete_settings(StlSettings settings);

// Needs period >= 2, at least two full periods and odd windows of at least 3.
Result<StlParts> stl_decompose(std::span<const double> y, StlSettings settings);

// max(0, 1 - var(remainder) / var(seasonal + remainder)); 0 when the sum has no variance.
[[nodiscard]] double seasonal_strength(const StlParts& parts);

}  // namespace velkora::selection
