#pragma once
// Forecasts from the predictions that the filter on covariance increments keeps: the
// variances need only Z P Z' along the horizon, which the coming change of the covariance
// gives through products of T with its few columns.

#include <cstddef>
#include <vector>

#include "forecast/forecast_from_state.hpp"
#include "forecast/forecast_result.hpp"
#include "model/error.hpp"
#include "statespace/increments/increments_at.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora {

class IncrementForecaster {
public:
    // Keeps a reference to the system.
    explicit IncrementForecaster(const StateSpace& ss);

    // As forecast_from_state, from the prediction for period at.from, the first forecast
    // period.
    Result<ForecastResult> forecast(const IncrementsAt& at, const ForecastTerms& terms);

private:
    std::vector<double> variances(const IncrementsAt& at, std::size_t steps);

    const StateSpace& ss_;
    KalmanStrategy strategy_;
    // Once the covariance has settled (no change left) every prediction has the variances of
    // the first settled one: kept with its P Z' and F.
    std::vector<double> settled_variances_;
    Eigen::VectorXd settled_pz_;
    double settled_f_ = 0.0;
};

}  // namespace velkora
