#pragma once
// The filter on covariance increments through missing periods. The predicted covariance is
// carried as that of the same filter without gaps plus what the gaps add to it:
//   P_t = G_t + D_t,   G_(t+1) - G_t = Wg Mg Wg',   D_t = Wd Md Wd' (positive semidefinite).
// G steps as the filter on increments does (covariance_increments.hpp). With g = T G Z',
// Fg = Z G Z' and L = T - g Z / Fg its closed loop, the step of an observed period maps
//   D -> L (D - D Z' Z D / F) L'   (F = Fg + Z D Z', the period's innovation variance),
// which keeps the rank of D, and that of a missing period, a prediction without update,
//   D -> T D T' + g g' / Fg,
// one direction more. A step costs a few products with T of the columns of Wg and Wd,
// against the k x k covariance recursion; directions of D that the observations have
// resolved below the steady tolerance are dropped, and once G has settled and D is gone the
// steady filter runs to the next gap.

#include <optional>
#include <span>

#include "statespace/increments/covariance_increments.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora {

// The innovations (NaN at missing periods) and likelihood sums over the observed periods
// from the burn on. Nothing when the start has no low-rank form, when an observed period
// has no innovation variance above the floor of the filter on increments, when a stop is
// requested, or when the gaps leave D more directions than half the states (a quarter
// through the start): the full recursion then costs less, and the caller runs it.
std::optional<IncrementFilterRun> filter_through_gaps(std::span<const double> y, const StateSpace& ss,
                                                      const KalmanStrategy& strategy, const KalmanInit& init);

}  // namespace velkora
