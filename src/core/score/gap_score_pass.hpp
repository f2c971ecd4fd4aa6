#pragma once
// The tangent-linear pass through missing periods on the filter through gaps
// (statespace/increments/gap_increments.hpp, score/gap_tangents.hpp): the same steps, start
// in extended precision, compressions of D and steady stretches as that filter's, with the
// derivatives of everything beside. A step costs (2 m + 1) passes over the rows of T on the
// columns of G's and D's factors, where the full covariance tangents cost (m + 1) k x k
// recursions: it pays on large state vectors.

#include <cstddef>
#include <optional>
#include <span>

#include "score/sinks.hpp"
#include "score/system_derivatives.hpp"
#include "statespace/system/gaussian_loglike.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora::score {

// Whether this pass costs less than the full covariance tangents. Of the m parameters, the
// m_cov that move the covariance cost this pass 2 m_cov + 1 slots of G's and D's factors and
// the full tangents m_cov + 1 k x k recursions; the others (trend, regressors) a state
// vector each in both: it pays where k (1 + m_cov) / (1 + 2 m_cov) reaches kGapTangentsPay.
// Measured on (1,0,1)(0,1,1,s) (m_cov = 4) with 5% of the periods missing, the two take the
// same time at s = 36 (74 states); this one takes 1.6x as long at s = 12 (26 states), 0.8x
// at s = 52 (106), 0.4x at s = 168 (338) and a fifth of the time at s = 365 (732).
inline constexpr double kGapTangentsPay = 80.0 * 5.0 / 9.0;
bool gap_tangents_pay(std::size_t k_states, const SystemDerivatives& derivatives);

// Hands every observed period from init.burn on to sink.record and returns the likelihood
// sums, as the full pass does; nothing where the filter through gaps gives way (no low-rank
// start, a variance not above its floor, more directions of D than it takes), the sink
// then possibly holding records. A stop request ends the pass early; its sums are then not
// to be used.
template <TlkfSink Sink>
std::optional<LikelihoodSums> gap_score_pass(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                             const KalmanInit& init, const SystemDerivatives& derivatives,
                                             Sink& sink);

extern template std::optional<LikelihoodSums> gap_score_pass<ScoreSums>(std::span<const double>, std::size_t,
                                                                       const StateSpace&, const KalmanInit&,
                                                                       const SystemDerivatives&, ScoreSums&);
extern template std::optional<LikelihoodSums> gap_score_pass<ObsRecords>(std::span<const double>, std::size_t,
                                                                        const StateSpace&, const KalmanInit&,
                                                                        const SystemDerivatives&, ObsRecords&);

}  // namespace velkora::score
