#include "statespace/system/arma_covariance.hpp"

#include <cmath>
#include <vector>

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

std::optional<CompanionCovariance> CompanionCovariance::of(const Eigen::MatrixXd& T) {
    const Eigen::Index r = T.rows();
    if (r == 0 || !is_companion(T)) return std::nullopt;
    Eigen::VectorXd phi = T.col(0);
    if (!phi.allFinite() || !ar_is_stationary(phi)) return std::nullopt;
    const Eigen::Index p = ar_order(phi);
    // Autocovariances of x_t = sum_i phi_i x_(t-i) + e_t: the first p + 1 from their
    // linear equations, the rest by the recursion.
    Eigen::MatrixXd equations = Eigen::MatrixXd::Identity(p + 1, p + 1);
    for (Eigen::Index h = 0; h <= p; ++h)
        for (Eigen::Index i = 1; i <= p; ++i) equations(h, std::abs(h - i)) -= phi(i - 1);
    Eigen::VectorXd g(2 * r + 1);
    g.head(p + 1) = equations.partialPivLu().solve(Eigen::VectorXd::Unit(p + 1, 0));
    for (Eigen::Index h = p + 1; h <= 2 * r; ++h) g(h) = phi.head(p).reverse().dot(g.segment(h - p, p));
    if (!g.allFinite()) return std::nullopt;
    return CompanionCovariance(std::move(phi), p, std::move(g));
}

Eigen::VectorXd CompanionCovariance::psi(const Eigen::VectorXd& u) const {
    const Eigen::Index r = phi_.size();
    Eigen::VectorXd out(r);
    for (Eigen::Index j = 0; j < r; ++j) {
        double v = u(j);
        for (Eigen::Index i = 1; i <= std::min(j, p_); ++i) v += phi_(i - 1) * out(j - i);
        out(j) = v;
    }
    return out;
}

Eigen::MatrixXd CompanionCovariance::cross(const Eigen::VectorXd& u, const Eigen::VectorXd& v) const {
    // With e_t = eta_(t-1), y^u_t = alpha^u_(1,t) = sum_j u_j x_(t-j) for x_t = e_t / phi(B),
    // so gamma(h) = Cov(y^u_t, y^v_(t-h)) = sum_j u_j w(h - j), w(m) = sum_l v_l g(m + l).
    const Eigen::Index r = phi_.size();
    const auto g = [&](Eigen::Index h) { return g_(std::abs(h)); };
    // Seasonal moving averages leave most of u and v zero: the sums run over their non-zeros.
    const auto nonzeros = [r](const Eigen::VectorXd& x) {
        std::vector<Eigen::Index> at;
        for (Eigen::Index i = 0; i < r; ++i)
            if (x(i) != 0.0) at.push_back(i);
        return at;
    };
    const std::vector<Eigen::Index> u_at = nonzeros(u);
    const std::vector<Eigen::Index> v_at = nonzeros(v);
    const Eigen::Index w_from = -(2 * r - 1);
    Eigen::VectorXd w(3 * r + 1);
    for (Eigen::Index m = w_from; m <= r + 1; ++m) {
        double sum = 0.0;
        for (const Eigen::Index l : v_at) sum += v(l) * g(m + l);
        w(m - w_from) = sum;
    }
    Eigen::VectorXd gamma(2 * r + 1);   // lags -r .. r
    for (Eigen::Index h = -r; h <= r; ++h) {
        double sum = 0.0;
        for (const Eigen::Index j : u_at) sum += u(j) * w(h - j - w_from);
        gamma(h + r) = sum;
    }
    const Eigen::VectorXd psi_u = psi(u);
    const Eigen::VectorXd psi_v = psi(v);

    // First row and column, from alpha_(l,t) = sum_(j >= l) phi_j y_(t-1-(j-l)) + u_j e_(t-(j-l)).
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(r, r);
    for (Eigen::Index l = 0; l < r; ++l) {
        double row = 0.0;
        double col = 0.0;
        for (Eigen::Index j = l; j < r; ++j) {
            row += phi_(j) * gamma(1 + j - l + r) + v(j) * psi_u(j - l);
            col += phi_(j) * gamma(-(1 + j - l) + r) + u(j) * psi_v(j - l);
        }
        C(0, l) = row;
        if (l > 0) C(l, 0) = col;
    }
    // The rest from the bottom right, row i of alpha_t being phi_i alpha_(1,t-1) +
    // alpha_(i+1,t-1) + u_i eta_(t-1):
    //   C(i,l) = C(i+1,l+1) + phi_i phi_l C(0,0) + phi_i C(0,l+1) + phi_l C(i+1,0) + u_i v_l.
    const auto at = [&](Eigen::Index i, Eigen::Index l) { return i < r && l < r ? C(i, l) : 0.0; };
    for (Eigen::Index i = r - 1; i >= 1; --i)
        for (Eigen::Index l = r - 1; l >= 1; --l)
            C(i, l) = at(i + 1, l + 1) + phi_(i) * phi_(l) * C(0, 0) + phi_(i) * at(0, l + 1) + phi_(l) * at(i + 1, 0) +
                      u(i) * v(l);
    return C;
}

std::optional<Eigen::MatrixXd> arma_state_covariance(const Eigen::MatrixXd& T, const Eigen::VectorXd& R,
                                                     double sigma2) {
    if (R.size() != T.rows() || !R.allFinite()) return std::nullopt;
    const auto companion = CompanionCovariance::of(T);
    if (!companion) return std::nullopt;
    const Eigen::MatrixXd C = companion->cross(R, R);
    Eigen::MatrixXd P = (0.5 * sigma2) * (C + C.transpose());
    if (!P.allFinite()) return std::nullopt;
    return P;
}

}  // namespace velkora
