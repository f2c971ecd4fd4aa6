#pragma once
// States that the observations fix exactly once the diffuse start is over.
//
// The differencing states hold sums of past observations. With T block upper triangular
// (the other states never read them), each of their rows reading the other states only
// through a multiple of Z's part there (the observed ARMA output), and no observation
// noise, the predicted covariance has zero rows and columns for them from the end of the
// diffuse start on. The filter on increments then carries no increment in those rows: W
// and P Z' stay zero there, and their state follows T and the gain alone.

#include <cstddef>

#include "statespace/kalman_kernels.hpp"

namespace velkora {

// The leading rows (k_diff of them) whose covariance stays zero after the diffuse start
// under the structure above, or 0 when T or Z do not have it.
std::size_t rows_known_after_start(const KalmanStrategy& strategy, std::size_t k_diff);

}  // namespace velkora
