#pragma once
// The filter at the end of the approximately diffuse start, in double precision, by
// conditioning on the first observations instead of filtering through them.
//
// With C differencing states u (prior variance kappa each) ahead of a stationary ARMA block x
// (covariance Sigma), and the differencing states known once the start is over
// (known_rows.hpp: u_(t+1) = T_uu u_t + rho z_t with z_t = Z_x x_t the ARMA output), the
// first C observations are
//   y~ = H u_0 + L z + mean,   H = [Z_u T_uu^t]_t,   L unit lower triangular Toeplitz,
//   l_j = Z_u T_uu^(j-1) rho,
// so that with V = kappa H H' + L Gamma L' (Gamma the autocovariances of z) and
// B = Cov(x_C, y~) = [T^(C-s) Sigma Z_x']_s L', the ARMA block at time C is
//   a_x = mean + B V^-1 (y~ - mean),   P_x = Sigma - B V^-1 B'.
// Neither product cancels anything of the size of kappa, so double precision keeps the
// digits the filter through the start needs extended precision for. The innovations of the
// first C observations are those of the Cholesky factor of V.

#include <Eigen/Dense>
#include <optional>
#include <span>
#include <vector>

#include "statespace/initialization.hpp"
#include "statespace/kalman_kernels.hpp"
#include "statespace/scalar_matrices.hpp"
#include "statespace/state_space.hpp"

namespace velkora {

// The predicted state, P Z', F and the first change of the covariance W M W' (W by rows,
// M diagonal) at time C, zero in the known rows; with the innovations of the C
// observations before it and F of the first of them.
struct ConditionedStart {
    std::vector<double> innovations;
    double first_f = 0.0;
    Eigen::VectorXd a;
    Eigen::VectorXd pz;
    double f = 0.0;
    RowMatrix<double> w;
    Eigen::MatrixXd m;
    Eigen::VectorXd rho;   // the reads of the known rows (known_rows.hpp)
};

// Nothing unless the start has the form above (stationary ARMA block, burn = C, known rows,
// the stationary covariance equation solved exactly) and its change of the covariance has a
// low-rank form: the caller then filters through the start.
std::optional<ConditionedStart> conditioned_start(std::span<const double> y, const StateSpace& ss,
                                                  const KalmanStrategy& strategy, const KalmanInit& init);

}  // namespace velkora
