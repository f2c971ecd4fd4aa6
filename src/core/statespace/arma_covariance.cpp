#include "statespace/arma_covariance.hpp"

#include <cmath>

namespace velkora {

namespace {

bool is_companion(const Eigen::MatrixXd& T) {
    const Eigen::Index r = T.rows();
    for (Eigen::Index i = 0; i < r; ++i)
        for (Eigen::Index j = 1; j < r; ++j)
            if (T(i, j) != (j == i + 1 ? 1.0 : 0.0)) return false;
    return true;
}

// Index of the last non-zero AR coefficient plus one.
Eigen::Index ar_order(const Eigen::VectorXd& phi) {
    Eigen::Index p = phi.size();
    while (p > 0 && phi(p - 1) == 0.0) --p;
    return p;
}

}  // namespace

bool ar_is_stationary(const Eigen::VectorXd& phi) {
    Eigen::VectorXd a = phi.head(ar_order(phi));
    for (Eigen::Index k = a.size(); k > 0; --k) {
        const double reflection = a(k - 1);
        if (!(std::abs(reflection) < 1.0)) return false;
        const double denominator = 1.0 - reflection * reflection;
        Eigen::VectorXd lower(k - 1);
        for (Eigen::Index i = 0; i < k - 1; ++i) lower(i) = (a(i) + reflection * a(k - 2 - i)) / denominator;
        a = std::move(lower);
    }
    return true;
}

std::optional<Eigen::MatrixXd> arma_state_covariance(const Eigen::MatrixXd& T, const Eigen::VectorXd& R,
                                                     double sigma2) {
    const Eigen::Index r = T.rows();
    if (r == 0 || R.size() != r || !is_companion(T)) return std::nullopt;
    const Eigen::VectorXd phi = T.col(0);
    if (!phi.allFinite() || !R.allFinite() || !ar_is_stationary(phi)) return std::nullopt;
    const Eigen::Index p = ar_order(phi);

    // alpha_(1,t) = sum_i phi_i alpha_(1,t-i) + sum_j R_j e_(t-j) with e_t = eta_(t-1).
    // psi: its moving-average weights, Cov(alpha_(1,t), e_(t-h)) = sigma2 psi_h.
    Eigen::VectorXd psi(r + 1);
    for (Eigen::Index j = 0; j <= r; ++j) {
        double v = j < r ? R(j) : 0.0;
        for (Eigen::Index i = 1; i <= std::min(j, p); ++i) v += phi(i - 1) * psi(j - i);
        psi(j) = v;
    }
    // Autocovariances gamma_0 .. gamma_r: the first p + 1 from their linear equations,
    // the rest by the AR recursion.
    Eigen::VectorXd forcing = Eigen::VectorXd::Zero(r + 1);
    for (Eigen::Index h = 0; h <= r; ++h)
        for (Eigen::Index j = h; j < r; ++j) forcing(h) += sigma2 * R(j) * psi(j - h);
    Eigen::VectorXd gamma(r + 1);
    Eigen::MatrixXd equations = Eigen::MatrixXd::Identity(p + 1, p + 1);
    for (Eigen::Index h = 0; h <= p; ++h)
        for (Eigen::Index i = 1; i <= p; ++i) equations(h, std::abs(h - i)) -= phi(i - 1);
    gamma.head(p + 1) = equations.partialPivLu().solve(forcing.head(p + 1));
    for (Eigen::Index h = p + 1; h <= r; ++h) {
        double v = forcing(h);
        for (Eigen::Index i = 1; i <= p; ++i) v += phi(i - 1) * gamma(h - i);
        gamma(h) = v;
    }

    // First row: Cov(alpha_(1,t), alpha_(l,t)) with
    //   alpha_(l,t) = sum_(j >= l) phi_j alpha_(1,t-1-(j-l)) + R_(j-1) e_(t-(j-l)).
    Eigen::MatrixXd P = Eigen::MatrixXd::Zero(r, r);
    for (Eigen::Index l = 0; l < r; ++l) {
        double v = 0.0;
        for (Eigen::Index j = l; j < r; ++j) v += phi(j) * gamma(1 + j - l) + sigma2 * R(j) * psi(j - l);
        P(0, l) = P(l, 0) = v;
    }
    // The rest from the bottom right, row i of alpha_t being phi_i alpha_(1,t-1) +
    // alpha_(i+1,t-1) + R_i eta_(t-1):
    //   P(i,l) = P(i+1,l+1) + phi_i phi_l P(0,0) + phi_i P(0,l+1) + phi_l P(0,i+1) + sigma2 R_i R_l.
    const auto at = [&](Eigen::Index i, Eigen::Index l) { return i < r && l < r ? P(i, l) : 0.0; };
    for (Eigen::Index i = r - 1; i >= 1; --i)
        for (Eigen::Index l = r - 1; l >= i; --l) {
            const double v = at(i + 1, l + 1) + phi(i) * phi(l) * P(0, 0) + phi(i) * at(0, l + 1) +
                             phi(l) * at(0, i + 1) + sigma2 * R(i) * R(l);
            P(i, l) = P(l, i) = v;
        }
    if (!P.allFinite()) return std::nullopt;
    return P;
}

}  // namespace velkora
