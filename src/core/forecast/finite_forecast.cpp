/*
 * Acts as a final gate on a finished forecast, turning one that holds an infinity or NaN into an
 * error.
 */
#include "forecast/finite_forecast.hpp"

#include <algorithm>
#include <cmath>

namespace velkora {

Result<ForecastResult> require_finite(Result<ForecastResult> forecast) {
    // An earlier error passes through unchanged. A forecast of zero steps has empty vectors and
    // counts as finite.
    if (!forecast) return forecast;
    auto finite = [](const std::vector<double>& values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    };
    if (finite(forecast->mean) && finite(forecast->variance) && finite(forecast->ci_lower) &&
        finite(forecast->ci_upper))
        return forecast;
    return fail(SarimaxError::data_error("the forecast overflows double precision: a mean or variance is not finite"));
}

}  // namespace velkora
