#pragma once
// The filter and its tangents at the end of the conditioned start
// (statespace/increments/conditioned_start.hpp), in double precision: the derivatives of the
// conditioning with respect to every parameter, through the Krylov columns, the Cholesky
// factor of V', the mean over the first observations and the first change of the covariance.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "score/increment_tangents.hpp"
#include "score/system_derivatives.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora::score {

// The filter before step C with the tangents of its state and the floor of its innovation
// variances, and the known part of the observation from then on (known_part_lags).
struct ConditionedTangents {
    TangentsAt<double> at;
    std::vector<std::pair<std::size_t, double>> lags;
};

// Nothing unless the conditioned start applies, the parameters move T only within the ARMA
// block, and the directions of the first change of the covariance carry each of its tangents
// (they do where the change keeps its rank near the parameters).
std::optional<ConditionedTangents> conditioned_tangents(std::span<const double> y, const StateSpace& ss,
                                                       const KalmanInit& init, const SystemDerivatives& derivatives,
                                                       const KalmanStrategy& strategy);

}  // namespace velkora::score
