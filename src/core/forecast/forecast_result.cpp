/*
 * Finishes forecasts in place. Variances must be rescaled before the bounds are set, because
 * rescaling leaves existing bounds as they were.
 */
#include "forecast/forecast_result.hpp"

#include <algorithm>
#include <cmath>

namespace velkora {

void scale_variances(ForecastResult& result, double multiplier) {
    for (double& v : result.variance) {
        const double scaled = multiplier * v;
        // The comparison is false for NaN, which sends such a product to the zero branch.
        v = scaled > 0.0 ? scaled : 0.0;
    }
}

void set_interval_bounds(ForecastResult& result, double z) {
    const std::size_t h = std::min(result.mean.size(), result.variance.size());
    result.ci_lower.resize(h);
    result.ci_upper.resize(h);
    for (std::size_t i = 0; i < h; ++i) {
        const double v = result.variance[i];
        // Mean 10, variance 4 and z 1.96 give a half-width of 3.92, hence bounds 6.08 and 13.92.
        const double half = z * std::sqrt(v > 0.0 ? v : 0.0);
        result.ci_lower[i] = result.mean[i] - half;
        result.ci_upper[i] = result.mean[i] + half;
    }
}

}  // namespace velkora
