#pragma once
// The filter at the end of the approximately diffuse start, in double precision, by
// conditioning on the first observations instead of filtering through them.
//
// With C differencing states u (prior variance kappa each) ahead of a stationary ARMA block x
// (covariance Sigma), and the differencing states known once the start is over
// (known_rows.hpp: u_(t+1) = T_uu u_t + rho z_t with z_t = Z_x x_t the ARMA output), the
// first C observations are
//   y~ = H u_0 + L z + mean,   H = [Z_u T_uu^t]_t,
// with L unit lower triangular Toeplitz, the summation that the differencing filter
// D = L^-1 (coefficients 1, -pi_j of known_part_lags) undoes. With V' = kappa (D H)(D H)' +
// Gamma (Gamma the autocovariances of z) and K = [T^(C-s) Sigma Z_x']_s = Cov(x_C, z), the
// ARMA block at time C is
//   a_x = mean + K V'^-1 D (y~ - mean),   P_x = Sigma - K V'^-1 K'.
// Nothing of the size of kappa cancels, so double precision keeps the digits the filter
// through the start needs extended precision for. V = L V' L', so the innovations of the
// first C observations are those of the Cholesky factor of V'.

#include <Eigen/Dense>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "statespace/increments/increments_at.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/increments/scalar_matrices.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora {

// The filter at time C (M diagonal), with the innovations of the C observations before it
// and their variances.
struct ConditionedStart {
    std::vector<double> innovations;
    std::vector<double> variances;
    IncrementsAt state;
    // The known part of the observation (known_rows.hpp).
    std::vector<std::pair<std::size_t, double>> lags;
};

// What the conditioning forms on the way, for the derivatives of its result.
struct ConditioningParts {
    Eigen::MatrixXd krylov;                // T_xx^j Sigma Z_x', j = 0 .. C
    Eigen::MatrixXd factor;                // L, V' = L L'
    Eigen::MatrixXd bt;                    // K L^-T
    Eigen::VectorXd e;                     // L^-1 D (y~ - mean)
    std::vector<Eigen::VectorXd> means;    // the mean of the state at t = 0 .. C-1; none when all zero
    Eigen::VectorXd rho;                   // known_row_reads
};

// Nothing unless the start has the form above (stationary ARMA block, burn = C, known rows,
// the stationary covariance equation solved exactly) and its change of the covariance has a
// low-rank form: the caller then filters through the start. With parts, they are kept.
std::optional<ConditionedStart> conditioned_start(std::span<const double> y, const StateSpace& ss,
                                                  const KalmanStrategy& strategy, const KalmanInit& init,
                                                  ConditioningParts* parts = nullptr);

// D x for the C rows of x: row t less pi_j times row t - j (lags of known_part_lags).
Eigen::MatrixXd difference_start(const Eigen::MatrixXd& x, const std::vector<std::pair<std::size_t, double>>& lags);

// out = T_xx v on the ARMA block (the ARMA rows of T never read the differencing states).
void arma_transition(const CompressedRows& rows, Eigen::Index c, Eigen::Index kx, const double* v, double* out);

}  // namespace velkora
