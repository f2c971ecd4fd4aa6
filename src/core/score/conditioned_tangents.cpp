#include "score/conditioned_tangents.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "score/initial_tangents.hpp"
#include "score/reduced_system.hpp"
#include "statespace/increments/conditioned_start.hpp"
#include "statespace/increments/increment_start.hpp"
#include "statespace/increments/known_rows.hpp"

namespace velkora::score {

namespace {

// The part of a tangent of the first change left outside its directions on both sides,
// relative to the tangent, above which those directions do not carry it.
constexpr double kOutsideShare = 1e-10;

// x += dT v, column by column.
template <class V, class X>
void add_sparse_product(const std::vector<SparseEntry>& dT, const V& v, X&& x) {
    for (const SparseEntry& e : dT)
        x.row(static_cast<Eigen::Index>(e.row)) += e.value * v.row(static_cast<Eigen::Index>(e.col));
}

// Two fixed directions outside U (unit length): where a tangent of the first change has a
// part outside U on both sides, they meet it (all but never orthogonal to it).
Eigen::MatrixXd probes_outside(const Eigen::MatrixXd& u, Eigen::Index kx) {
    Eigen::MatrixXd q(kx, 2);
    for (Eigen::Index j = 0; j < kx; ++j) {
        const auto t = static_cast<double>(j + 1);
        q(j, 0) = t * 0.6180339887498949 - std::floor(t * 0.6180339887498949) - 0.5;
        q(j, 1) = t * 0.4142135623730951 - std::floor(t * 0.4142135623730951) - 0.5;
    }
    if (u.cols() > 0) q -= u * (u.transpose() * q);
    for (Eigen::Index c = 0; c < 2; ++c)
        if (const double norm = q.col(c).norm(); norm > 0.0) q.col(c) /= norm;
    return q;
}

// What the tangents of every parameter share.
struct Conditioning {
    ConditioningParts parts;
    IncrementsAt at;
    std::vector<std::pair<std::size_t, double>> lags;
    Eigen::Index c = 0;
    Eigen::VectorXd zx, pz_x, g, bt_z;
    Eigen::MatrixXd y;                   // [bt, T_xx bt, g]
    Eigen::MatrixXd probes;              // probes_outside
    Eigen::MatrixXd u;                   // orthonormal directions of the first change: W_x = U R
    Eigen::MatrixXd to_w;                // (M R')^-1, so that dW M W' = B U' for dW = B (M R')^-1
};

// The mean of the first C observations and of the state at C, moved by a0, T and the
// intercepts of parameter i.
struct MeanTangent {
    Eigen::VectorXd observations;
    Eigen::VectorXd state;
};

MeanTangent mean_tangent(const Conditioning& s, const KalmanStrategy& strategy, const SystemDerivatives& sd,
                         std::size_t i, Eigen::VectorXd da0) {
    const Eigen::Index k = da0.size();
    MeanTangent out{Eigen::VectorXd(s.c), std::move(da0)};
    const std::vector<double>& dd = sd.d_obs_intercept[i];
    const std::vector<double>& dc = sd.d_state_intercept[i];
    Eigen::VectorXd next(k);
    for (Eigen::Index t = 0; t < s.c; ++t) {
        const auto step = static_cast<std::size_t>(t);
        out.observations(t) = strategy.observe(out.state) + (step < dd.size() ? dd[step] : 0.0);
        strategy.transition_times(out.state, next);
        if (!s.parts.means.empty())
            for (const SparseEntry& e : sd.d_transition[i])
                next(static_cast<Eigen::Index>(e.row)) += e.value * s.parts.means[step](static_cast<Eigen::Index>(e.col));
        if (!dc.empty()) next += Eigen::Map<const Eigen::VectorXd>(dc.data() + step * static_cast<std::size_t>(k), k);
        out.state.swap(next);
    }
    return out;
}

// The known states at C, moved by the intercepts of parameter i (their recursion is linear
// in the observations less d and in the state intercepts).
Eigen::VectorXd known_states_tangent(const Conditioning& s, const KalmanStrategy& strategy,
                                     const SystemDerivatives& sd, std::size_t i, std::size_t k) {
    const std::vector<double>& dd = sd.d_obs_intercept[i];
    const std::vector<double>& dc = sd.d_state_intercept[i];
    if (dd.empty() && dc.empty()) return Eigen::VectorXd::Zero(s.c);
    return known_states_driven(
        strategy, s.parts.rho, static_cast<std::size_t>(s.c),
        [&](std::size_t t) { return t < dd.size() ? -dd[t] : 0.0; },
        [&](std::size_t t) { return dc.empty() ? nullptr : dc.data() + t * k; });
}

}  // namespace

std::optional<ConditionedTangents> conditioned_tangents(std::span<const double> y, const StateSpace& ss,
                                                       const KalmanInit& init, const SystemDerivatives& derivatives,
                                                       const KalmanStrategy& strategy) {
    Conditioning s;
    auto start = conditioned_start(y, ss, strategy, init, &s.parts);
    if (!start) return std::nullopt;
    const std::size_t m = derivatives.n_params;
    std::vector<std::vector<SparseEntry>> dT(m);
    for (std::size_t i = 0; i < m; ++i) {
        auto entries = arma_block_entries(derivatives.d_transition[i], ss.k_diff);
        if (!entries) return std::nullopt;
        dT[i] = std::move(*entries);
    }
    const auto k = static_cast<Eigen::Index>(ss.k_states);
    s.at = std::move(start->state);
    s.lags = std::move(start->lags);
    s.c = static_cast<Eigen::Index>(ss.k_diff);
    const Eigen::Index c = s.c;
    const Eigen::Index kx = k - c;
    const Eigen::Index r = s.at.w.cols();
    const CompressedRows& rows = strategy.rows();
    const auto times_t = [&](const Eigen::MatrixXd& x) {
        Eigen::MatrixXd out(kx, x.cols());
        for (Eigen::Index j = 0; j < x.cols(); ++j) arma_transition(rows, c, kx, x.col(j).data(), out.col(j).data());
        return out;
    };
    const Eigen::MatrixXd& bt = s.parts.bt;
    const Eigen::MatrixXd& factor = s.parts.factor;
    const auto lower = factor.triangularView<Eigen::Lower>();
    s.zx = ss.design.tail(kx);
    s.pz_x = s.at.pz.tail(kx);
    s.g = times_t(s.pz_x);
    s.y.resize(kx, 2 * c + 1);
    s.y << bt, times_t(bt), s.g;
    s.bt_z = bt.transpose() * s.zx;
    const double f = s.at.f;
    if (r > 0) {
        const Eigen::MatrixXd w = s.at.w.bottomRows(kx);
        const Eigen::HouseholderQR<Eigen::MatrixXd> qr(w);
        s.u = qr.householderQ() * Eigen::MatrixXd::Identity(kx, r);
        const Eigen::MatrixXd upper = qr.matrixQR().topRows(r).triangularView<Eigen::Upper>();
        s.to_w = (s.at.m * upper.transpose()).inverse();
    }
    s.probes = probes_outside(s.u, kx);

    const std::vector<Eigen::MatrixXd> dP0 = initial_cov_tangents(ss, init, derivatives);
    std::vector<Eigen::VectorXd> da0(m, Eigen::VectorXd::Zero(k));
    add_initial_state_derivatives(ss, init, derivatives, da0);

    const Eigen::Index width = r + 2;
    TangentState<double> out{RowMatrix<double>::Zero(k, width * static_cast<Eigen::Index>(m + 1)), {s.at.m}, {f}, r};
    out.x.col(0) = s.at.pz;
    out.x.col(1) = s.at.a;
    out.x.middleCols(2, r) = s.at.w;
    for (std::size_t i = 0; i < m; ++i) {
        const Eigen::Index offset = width * static_cast<Eigen::Index>(i + 1);
        const MeanTangent mean = mean_tangent(s, strategy, derivatives, i, da0[i]);
        Eigen::MatrixXd phi = Eigen::MatrixXd::Zero(c, c);
        Eigen::MatrixXd dbt = Eigen::MatrixXd::Zero(kx, c);
        Eigen::VectorXd dpz = Eigen::VectorXd::Zero(kx);
        const bool moves = derivatives.moves_covariance(i);
        if (moves) {
            // Krylov columns T^j Sigma Z', the autocovariances in V', its factor and bt = K L^-T.
            Eigen::MatrixXd dkrylov = Eigen::MatrixXd::Zero(kx, c + 1);
            if (dP0[i].size() > 0) dkrylov.col(0) = dP0[i].bottomRightCorner(kx, kx) * s.zx;
            for (Eigen::Index j = 1; j <= c; ++j) {
                arma_transition(rows, c, kx, dkrylov.col(j - 1).data(), dkrylov.col(j).data());
                for (const SparseEntry& e : dT[i])
                    dkrylov(static_cast<Eigen::Index>(e.row), j) +=
                        e.value * s.parts.krylov(static_cast<Eigen::Index>(e.col), j - 1);
            }
            const Eigen::VectorXd dgamma = dkrylov.leftCols(c).transpose() * s.zx;
            Eigen::MatrixXd dv(c, c);
            for (Eigen::Index t = 0; t < c; ++t)
                for (Eigen::Index u = 0; u < c; ++u) dv(t, u) = dgamma(std::abs(t - u));
            // dL = L Phi with Phi the lower triangle of L^-1 dV' L^-T, half its diagonal; from
            // bt L' = K, dbt = dK L^-T - bt Phi'.
            Eigen::MatrixXd whitened = lower.solve(dv);
            whitened = lower.solve(whitened.transpose()).eval();
            phi = whitened.triangularView<Eigen::StrictlyLower>();
            phi.diagonal() = 0.5 * whitened.diagonal();
            const Eigen::MatrixXd dk = dkrylov.rightCols(c).rowwise().reverse();
            dbt = lower.solve(dk.transpose()).transpose();
            dbt.noalias() -= bt * phi.transpose().triangularView<Eigen::Upper>();
            dpz = dkrylov.col(0) - dbt * s.bt_z - bt * (dbt.transpose() * s.zx);
        }
        // L e = D (y~ - mean): de = L^-1 D d(y~ - mean) - Phi e.
        const Eigen::MatrixXd dresid = -mean.observations;
        const Eigen::VectorXd de = lower.solve(difference_start(dresid, s.lags)) - phi * s.parts.e;
        const double df = s.zx.dot(dpz);
        out.x.block(c, offset, kx, 1) = dpz;
        out.x.block(0, offset + 1, c, 1) = known_states_tangent(s, strategy, derivatives, i, static_cast<std::size_t>(k));
        out.x.block(c, offset + 1, kx, 1) = mean.state.tail(kx) + dbt * s.parts.e + bt * de;
        out.m.push_back(Eigen::MatrixXd::Zero(r, r));
        out.f.push_back(df);
        if (!moves) continue;

        // The first change S - T S T' - g g' / F, S = bt bt', on its directions U: a tangent
        // dD is B U' + U B' with B = dD U - U (U' dD U) / 2 when nothing of it lies outside U
        // on both sides; then dW = B (M R')^-1 and dM = 0 carry it. dD = X Y' + Y X' +
        // g g' dF / F^2 with Y = [bt, T bt, g] and X = [dbt, -d(T bt), -dg / F].
        if (r == 0) return std::nullopt;
        Eigen::MatrixXd x(kx, s.y.cols());
        x.leftCols(c) = dbt;
        x.middleCols(c, c) = -times_t(dbt);
        add_sparse_product(dT[i], -bt, x.middleCols(c, c));
        x.col(2 * c) = -times_t(dpz) / f;
        add_sparse_product(dT[i], -s.pz_x / f, x.col(2 * c));
        const auto tangent_times = [&](const Eigen::MatrixXd& v) -> Eigen::MatrixXd {
            return x * (s.y.transpose() * v) + s.y * (x.transpose() * v) + s.g * ((df / (f * f)) * (s.g.transpose() * v));
        };
        const Eigen::MatrixXd du = tangent_times(s.u);
        const Eigen::MatrixXd probed = tangent_times(s.probes);
        const double outside = (probed - s.u * (s.u.transpose() * probed)).norm();
        if (!(outside <= kOutsideShare * (du.norm() + probed.norm()))) return std::nullopt;
        const Eigen::MatrixXd b = du - 0.5 * s.u * (s.u.transpose() * du);
        out.x.block(c, offset + 2, kx, r) = b * s.to_w;
    }
    return ConditionedTangents{TangentsAt<double>{std::move(out), kIncrementDegenerateShare * f}, std::move(s.lags)};
}

}  // namespace velkora::score
