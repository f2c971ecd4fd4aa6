#pragma once
// Forecasts that overflow double precision (regressor values near the largest double, say)
// are refused rather than handed back as infinities.

#include "forecast/forecast_result.hpp"
#include "model/error.hpp"

namespace velkora {

// The forecast itself, or a DataError when a mean, variance or bound is not finite.
Result<ForecastResult> require_finite(Result<ForecastResult> forecast);

}  // namespace velkora
