#pragma once
// The tangent-linear pass on the covariance increments: the filter that carries its
// covariance by the factors W, M of its change (statespace/increments/covariance_increments.hpp) run
// beside the derivatives of its state, P Z', F, W and M with respect to every parameter.
// A step costs one pass over the rows of T on a few columns per parameter, where the full
// covariance tangents cost O(k^2) per parameter.

#include <optional>
#include <span>

#include "score/sinks.hpp"
#include "score/system_derivatives.hpp"
#include "statespace/system/gaussian_loglike.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora::score {

// Hands every observation from init.burn on to sink.record and returns the likelihood
// sums, as the full pass does; nothing when the increments do not apply (their start has
// no low-rank form, or a step has no positive innovation variance). The sink may then hold
// records of the steps already taken.
template <TlkfSink Sink>
std::optional<LikelihoodSums> increment_score_pass(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                                   const KalmanInit& init, const SystemDerivatives& derivatives,
                                                   Sink& sink);

extern template std::optional<LikelihoodSums> increment_score_pass<ScoreSums>(std::span<const double>, std::size_t,
                                                                             const StateSpace&, const KalmanInit&,
                                                                             const SystemDerivatives&, ScoreSums&);
extern template std::optional<LikelihoodSums> increment_score_pass<ObsRecords>(std::span<const double>, std::size_t,
                                                                              const StateSpace&, const KalmanInit&,
                                                                              const SystemDerivatives&, ObsRecords&);

}  // namespace velkora::score
