#pragma once
// The filter on increments after the start over the ARMA block alone, when that block has
// the companion form: T_xx with phi in its first column and ones above the diagonal,
// Z_x = e_0. The differencing states, if any, are known from then on, so the observation
// less their part is the differenced series w_t = e_t - sum_j pi_j e_(t-j)
// (e = y - d), and a step of T is a shift of the rows plus phi times the first row.

#include <Eigen/Dense>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "statespace/increments/conditioned_start.hpp"
#include "statespace/system/gaussian_loglike.hpp"
#include "statespace/increments/increment_records.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora {

struct CompanionBlock {
    Eigen::Index c = 0;                                   // differencing states
    Eigen::VectorXd phi;                                  // first column of T_xx
    std::vector<std::pair<std::size_t, double>> lags;     // (j, pi_j), pi_j != 0
};

// Nothing unless the ARMA block has the companion form and the differencing rows carry no
// intercept; lags from known_part_lags of known rows whose recursion forgets its start
// (known_rows.hpp).
std::optional<CompanionBlock> companion_block(const KalmanStrategy& strategy, const StateSpace& ss,
                                              std::vector<std::pair<std::size_t, double>> lags);

// Steps t = start.from .. n-1 (from >= C), with fixed gain and F once the covariance
// settles; the recorder gets the F of each and the prediction on the whole state for each
// origin from start.from to n. False when a step has no F above f_floor.
bool filter_companion(std::span<const double> y, const StateSpace& ss, const KalmanStrategy& strategy,
                      const CompanionBlock& block, IncrementsAt start, double f_floor, LikelihoodSums& sums,
                      std::vector<double>& innovations, IncrementRecorder& recorder);

}  // namespace velkora
