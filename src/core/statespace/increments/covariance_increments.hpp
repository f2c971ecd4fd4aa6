#pragma once
// The predicted covariance carried by its change from one step to the next,
//   P_(t+1) - P_t = W_t M_t W_t',
// with W of a few columns (Chandrasekhar recursions). The change of a time-invariant
// filter never gains rank:
//   W_(t+1) = T (W_t - P_t Z' (Z W_t) / F_t),   M_(t+1) = M_t - M_t W_t' Z' Z W_t M_t / F_(t+1),
// so a step costs a few products with T instead of the k x k covariance recursion.
// The approximately diffuse start puts changes of the size of its variance into W M W'
// that cancel within the first steps; those steps run in extended precision so that the
// cancellation leaves no rounding of that size in P Z' and F.

#include <Eigen/Dense>
#include <optional>
#include <span>
#include <vector>

#include "statespace/system/gaussian_loglike.hpp"
#include "statespace/increments/increment_records.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora {

struct IncrementFilterRun {
    std::vector<double> innovations;
    LikelihoodSums sums;
};

// The innovations and likelihood sums of the filter run on the increments, finishing
// through the steady filter once the covariance stops changing. Nothing when the change of
// the first step has no low-rank form (its rows outside the diffuse states must be those
// of the stationary covariance equation, which does not move), when a step or the
// prediction for an origin has no positive innovation variance, or when an origin of the
// records lies before the first period after the diffuse start, or when a series with gaps
// (filtered by filter_through_gaps) asks for records: the caller then runs the full
// recursion, and discards what the records received.
std::optional<IncrementFilterRun> filter_on_increments(std::span<const double> y, const StateSpace& ss,
                                                       const KalmanStrategy& strategy, const KalmanInit& init,
                                                       const IncrementRecords* records = nullptr);

}  // namespace velkora
