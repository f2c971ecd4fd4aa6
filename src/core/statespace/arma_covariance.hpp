#pragma once
// Unconditional covariance of the ARMA block in companion form,
//   alpha_t = T alpha_(t-1) + R eta_(t-1),   T = [phi | shift],   Var(eta) = sigma2,
// from the autocovariances of the series alpha_(1,t): O(p^3) for an AR order p and O(r^2)
// beyond, where a general solver of P = T P T' + R sigma2 R' costs O(r^3) per doubling.

#include <Eigen/Dense>
#include <optional>

namespace velkora {

// Nothing when T is not a companion matrix (phi in the first column, ones on the
// superdiagonal, zeros elsewhere) or the AR polynomial is not stationary.
std::optional<Eigen::MatrixXd> arma_state_covariance(const Eigen::MatrixXd& T, const Eigen::VectorXd& R,
                                                     double sigma2);

// True when all roots of 1 - phi_1 z - ... - phi_p z^p lie outside the unit circle, by
// stepping the coefficients down to their partial autocorrelations.
bool ar_is_stationary(const Eigen::VectorXd& phi);

}  // namespace velkora
