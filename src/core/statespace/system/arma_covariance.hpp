#pragma once
// Unconditional covariance of the ARMA block in companion form,
//   alpha_t = T alpha_(t-1) + R eta_(t-1),   T = [phi | shift],   Var(eta) = sigma2,
// from the autocovariances of the series alpha_(1,t): O(p^3) once for an AR order p and
// O(r^2) per covariance, where a general solver of P = T P T' + Q costs O(r^3) per doubling.

#include <Eigen/Dense>
#include <optional>

namespace velkora {

// Covariances of state processes alpha_t = T alpha_(t-1) + u eta_(t-1) with one companion T
// (phi in the first column, ones on the superdiagonal, zeros elsewhere).
class CompanionCovariance {
public:
    // Nothing when T is not a companion matrix or its AR polynomial is not stationary.
    static std::optional<CompanionCovariance> of(const Eigen::MatrixXd& T);

    // sum_j T^j u v' T'^j: the covariance between the states driven through u and through v
    // by the same unit-variance noise, O(r^2). cross(u, v)' = cross(v, u).
    [[nodiscard]] Eigen::MatrixXd cross(const Eigen::VectorXd& u, const Eigen::VectorXd& v) const;

private:
    CompanionCovariance(Eigen::VectorXd phi, Eigen::Index p, Eigen::VectorXd g)
        : phi_(std::move(phi)), p_(p), g_(std::move(g)) {}
    // Moving-average weights of the series alpha_(1,t) driven through u.
    [[nodiscard]] Eigen::VectorXd psi(const Eigen::VectorXd& u) const;

    Eigen::VectorXd phi_;
    Eigen::Index p_;
    Eigen::VectorXd g_;   // autocovariances of e_t / phi(B) at lags 0 .. 2r
};

// sigma2 cross(R, R), symmetrised; nothing under the conditions of CompanionCovariance::of.
std::optional<Eigen::MatrixXd> arma_state_covariance(const Eigen::MatrixXd& T, const Eigen::VectorXd& R,
                                                     double sigma2);

// True when all roots of 1 - phi_1 z - ... - phi_p z^p lie outside the unit circle, by
// stepping the coefficients down to their partial autocorrelations.
bool ar_is_stationary(const Eigen::VectorXd& phi);

}  // namespace velkora
