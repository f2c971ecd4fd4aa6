#include "statespace/increments/conditioned_start.hpp"

#include <algorithm>
#include <cmath>

#include "statespace/increments/known_rows.hpp"

namespace velkora {

namespace {

// Longest start conditioned on at once: V is C x C, and its products grow as C^3, past the
// cost of filtering through the start.
constexpr std::size_t kLongestConditionedStart = 80;

// The change of the covariance is taken to have no further direction once the rest of its
// pivoted factorisation falls below this share of its first pivot: rounding of the
// products it is formed from.
constexpr double kNegligiblePivotShare = 1e-13;

// The rows and columns of the ARMA block of the full state.
struct Blocks {
    Eigen::Index c;   // differencing states
    Eigen::Index kx;  // ARMA states
};

void arma_transition(const CompressedRows& rows, const Blocks& b, const double* v, double* out) {
    arma_transition(rows, b.c, b.kx, v, out);
}

// h T_uu for a row h on the differencing block, from the differencing rows of T.
Eigen::RowVectorXd times_differencing_block(const CompressedRows& rows, Eigen::Index c, const Eigen::RowVectorXd& h) {
    Eigen::RowVectorXd out = Eigen::RowVectorXd::Zero(c);
    for (Eigen::Index i = 0; i < c; ++i) {
        const auto row = static_cast<std::size_t>(i);
        for (std::size_t e = rows.row_start[row]; e < rows.row_start[row + 1]; ++e)
            if (const auto j = static_cast<Eigen::Index>(rows.cols[e]); j < c) out(j) += h(i) * rows.values[e];
    }
    return out;
}

// The mean of the first C observations, and the mean of the state at time C.
struct StartMeans {
    Eigen::VectorXd observations;
    Eigen::VectorXd state;
};

// With `states`, the mean of the state at t = 0 .. c-1 too (none when all zero).
StartMeans start_means(const StateSpace& ss, const KalmanStrategy& strategy, const KalmanInit& init, std::size_t c,
                       std::vector<Eigen::VectorXd>* states) {
    const Eigen::Index k = init.initial_state.size();
    StartMeans means{Eigen::VectorXd::Zero(static_cast<Eigen::Index>(c)), init.initial_state};
    // Without intercepts a zero mean stays zero.
    if (ss.obs_intercept.empty() && ss.state_intercept.empty() && (init.initial_state.array() == 0.0).all())
        return means;
    Eigen::VectorXd next(k);
    for (std::size_t t = 0; t < c; ++t) {
        if (states != nullptr) states->push_back(means.state);
        const double d_t = t < ss.obs_intercept.size() ? ss.obs_intercept[t] : 0.0;
        means.observations(static_cast<Eigen::Index>(t)) = strategy.observe(means.state) + d_t;
        strategy.predict_state(means.state, ss.state_intercept, t, next);
        means.state.swap(next);
    }
    return means;
}

// D = L diag(p) L' for a symmetric D of low rank, by symmetric elimination with the largest
// diagonal as pivot; W = L (by rows) and M = diag(p). Nothing when an off-diagonal remainder
// is left that no diagonal pivot reaches, or when more than max_rank directions remain.
std::optional<std::pair<RowMatrix<double>, Eigen::MatrixXd>> low_rank_factor(Eigen::MatrixXd d,
                                                                            Eigen::Index max_rank) {
    const Eigen::Index n = d.rows();
    std::vector<Eigen::VectorXd> columns;
    std::vector<double> pivots;
    double first = 0.0;
    for (;;) {
        Eigen::Index p = 0;
        const double largest = d.diagonal().cwiseAbs().maxCoeff(&p);
        if (columns.empty()) first = largest;
        if (largest <= kNegligiblePivotShare * first) {
            if (!(d.cwiseAbs().maxCoeff() <= kNegligiblePivotShare * first)) return std::nullopt;
            break;
        }
        if (static_cast<Eigen::Index>(columns.size()) == max_rank) return std::nullopt;
        const double pivot = d(p, p);
        Eigen::VectorXd column = d.col(p) / pivot;
        d.noalias() -= pivot * column * column.transpose();
        d.row(p).setZero();
        d.col(p).setZero();
        columns.push_back(std::move(column));
        pivots.push_back(pivot);
    }
    const auto r = static_cast<Eigen::Index>(columns.size());
    RowMatrix<double> w(n, r);
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(r, r);
    for (Eigen::Index c = 0; c < r; ++c) {
        w.col(c) = columns[static_cast<std::size_t>(c)];
        m(c, c) = pivots[static_cast<std::size_t>(c)];
    }
    return std::make_pair(std::move(w), std::move(m));
}

// P_(C+1) - P_C = T P T' + RQR' - P - g g' / F with P = Sigma - S, S = bt bt', on the ARMA
// rows: the stationary part cancels, leaving
//   S - T S T' - g g' / F = [bt, T bt] diag(I, -I) [bt, T bt]' - g g' / F,
// factored as low_rank_factor does (at most half as many directions as there are states).
std::optional<std::pair<RowMatrix<double>, Eigen::MatrixXd>> first_change(const CompressedRows& rows,
                                                                         const Blocks& b,
                                                                         const Eigen::MatrixXd& bt,
                                                                         const Eigen::VectorXd& pz_x, double f) {
    const Eigen::Index c = bt.cols();
    Eigen::MatrixXd both(b.kx, 2 * c);
    both.leftCols(c) = bt;
    for (Eigen::Index j = 0; j < c; ++j) arma_transition(rows, b, bt.col(j).data(), both.col(c + j).data());
    Eigen::MatrixXd signed_both = both;
    signed_both.rightCols(c) *= -1.0;
    Eigen::VectorXd g(b.kx);
    arma_transition(rows, b, pz_x.data(), g.data());
    Eigen::MatrixXd change = both * signed_both.transpose();
    change.noalias() -= g * (g.transpose() / f);
    return low_rank_factor(std::move(change), (b.c + b.kx) / 2);
}

}  // namespace

void arma_transition(const CompressedRows& rows, Eigen::Index c, Eigen::Index kx, const double* v, double* out) {
    for (Eigen::Index i = 0; i < kx; ++i) {
        const auto row = static_cast<std::size_t>(c + i);
        double sum = 0.0;
        for (std::size_t e = rows.row_start[row]; e < rows.row_start[row + 1]; ++e)
            sum += rows.values[e] * v[static_cast<Eigen::Index>(rows.cols[e]) - c];
        out[i] = sum;
    }
}

Eigen::MatrixXd difference_start(const Eigen::MatrixXd& x, const std::vector<std::pair<std::size_t, double>>& lags) {
    Eigen::MatrixXd out = x;
    for (Eigen::Index t = 0; t < x.rows(); ++t)
        for (const auto& [lag, pi] : lags)
            if (const auto j = static_cast<Eigen::Index>(lag); j <= t) out.row(t) -= pi * x.row(t - j);
    return out;
}

std::optional<ConditionedStart> conditioned_start(std::span<const double> y, const StateSpace& ss,
                                                  const KalmanStrategy& strategy, const KalmanInit& init,
                                                  ConditioningParts* parts) {
    const std::size_t c_states = ss.k_diff;
    const auto k = static_cast<Eigen::Index>(ss.k_states);
    if (init.kind != 1 || !init.stationary_solved || c_states == 0 || c_states > kLongestConditionedStart ||
        init.k_diffuse != c_states || init.burn != c_states || y.size() <= c_states + 1)
        return std::nullopt;
    if (rows_known_after_start(strategy, c_states) != c_states) return std::nullopt;
    const Blocks b{static_cast<Eigen::Index>(c_states), k - static_cast<Eigen::Index>(c_states)};
    const Eigen::Index c = b.c;
    const CompressedRows& rows = strategy.rows();
    const Eigen::VectorXd& z = ss.design;
    const Eigen::VectorXd zx = z.tail(b.kx);
    const auto sigma = init.initial_cov.bottomRightCorner(b.kx, b.kx);

    // Krylov columns T^j Sigma Z_x', j = 0..C, and the autocovariances of z.
    Eigen::MatrixXd krylov(b.kx, c + 1);
    krylov.col(0) = sigma * zx;
    for (Eigen::Index j = 1; j <= c; ++j) arma_transition(rows, b, krylov.col(j - 1).data(), krylov.col(j).data());
    const Eigen::VectorXd gamma = krylov.leftCols(c).transpose() * zx;

    // H, and the differencing filter D = L^-1 (unit lower triangular Toeplitz of 1, -pi_j):
    // D y~ = z + D H u_0, so V' = D V D' = kappa (D H)(D H)' + Gamma and B V^-1 = K V'^-1 D
    // with K the covariances of x_C with z, and the Cholesky factor of V is L times that of
    // V' (the same diagonal).
    const Eigen::VectorXd rho = known_row_reads(strategy, c_states);
    if (!known_recursion_forgets(strategy, rho)) return std::nullopt;
    auto lags = known_part_lags(strategy, rho);
    const auto difference = [&](const Eigen::MatrixXd& x) { return difference_start(x, lags); };
    Eigen::MatrixXd h(c, c);
    Eigen::RowVectorXd hrow = z.head(c).transpose();
    for (Eigen::Index t = 0; t < c; ++t) {
        h.row(t) = hrow;
        hrow = times_differencing_block(rows, c, hrow);
    }
    const Eigen::MatrixXd dh = difference(h);
    Eigen::MatrixXd v = kApproxDiffuseVariance * (dh * dh.transpose());
    for (Eigen::Index t = 0; t < c; ++t)
        for (Eigen::Index s = 0; s < c; ++s) v(t, s) += gamma(std::abs(t - s));
    const Eigen::LLT<Eigen::MatrixXd> chol(v);
    if (chol.info() != Eigen::Success) return std::nullopt;

    // K: column s is Cov(x_C, z_s) = T^(C-s) Sigma Z_x'; bt = B L_V^-T = K L_V'^-T.
    const Eigen::MatrixXd cov_x_z = krylov.rightCols(c).rowwise().reverse();
    const Eigen::MatrixXd bt = chol.matrixL().solve(cov_x_z.transpose()).transpose();

    const StartMeans means = start_means(ss, strategy, init, c_states, parts != nullptr ? &parts->means : nullptr);
    Eigen::VectorXd resid(c);
    for (Eigen::Index t = 0; t < c; ++t) resid(t) = y[static_cast<std::size_t>(t)] - means.observations(t);
    const Eigen::VectorXd e = chol.matrixL().solve(difference(resid));

    ConditionedStart start;
    const Eigen::MatrixXd& factor = chol.matrixL();
    start.innovations.resize(c_states);
    start.variances.resize(c_states);
    for (Eigen::Index t = 0; t < c; ++t) {
        start.innovations[static_cast<std::size_t>(t)] = factor(t, t) * e(t);
        start.variances[static_cast<std::size_t>(t)] = factor(t, t) * factor(t, t);
    }

    // P_x = Sigma - S with S = bt bt'.
    const Eigen::VectorXd pz_x = krylov.col(0) - bt * (bt.transpose() * zx);
    start.state.f = zx.dot(pz_x);
    if (!(start.state.f > 0.0) || !std::isfinite(start.state.f)) return std::nullopt;
    start.state.from = c_states;
    start.state.a.resize(k);
    start.state.a.head(c) = known_states_at(y, ss, strategy, rho, c_states);
    start.lags = std::move(lags);
    start.state.a.tail(b.kx) = means.state.tail(b.kx) + bt * e;
    start.state.pz = Eigen::VectorXd::Zero(k);
    start.state.pz.tail(b.kx) = pz_x;

    auto change = first_change(rows, b, bt, pz_x, start.state.f);
    if (!change) return std::nullopt;
    start.state.w = RowMatrix<double>::Zero(k, change->first.cols());
    start.state.w.bottomRows(b.kx) = change->first;
    start.state.m = std::move(change->second);
    if (parts != nullptr) {
        parts->krylov = krylov;
        parts->factor = factor;
        parts->bt = bt;
        parts->e = e;
        parts->rho = rho;
    }
    return start;
}

}  // namespace velkora
