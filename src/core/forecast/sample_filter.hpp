#pragma once
// One filter pass over a sample at given parameters, keeping what residuals and forecasts
// need.

#include <span>
#include <variant>
#include <vector>

#include "model/error.hpp"
#include "model/params.hpp"
#include "model/types.hpp"
#include "statespace/increments/increments_at.hpp"
#include "statespace/kalman/kalman.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora {

// What a pass keeps beside the innovations, the scale and the number of counted periods.
struct SampleRecords {
    bool variances = false;   // the innovation variances
    bool end = false;         // the prediction after the sample
};

struct FilteredSample {
    StateSpace ss;
    std::vector<double> innovations;            // one per filtered period
    std::vector<double> innovation_variances;   // when kept
    double scale = 0.0;
    std::size_t burn = 0;                       // the leading periods the likelihood leaves out
    // The prediction after the sample, when kept: from the filter on covariance increments
    // where it applies, otherwise with the dense covariance of the full recursion.
    std::variant<IncrementsAt, StateSnapshot> end;
};

// Builds, initialises and filters the model over y and its regressors (empty for none),
// or over their differences under simple differencing.
Result<FilteredSample> filter_sample(std::span<const double> y, const SarimaxConfig& config,
                                     const SarimaxParams& params, std::span<const std::vector<double>> exog,
                                     SampleRecords records);

}  // namespace velkora
