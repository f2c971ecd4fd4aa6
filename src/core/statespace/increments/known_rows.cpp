/*
 * Handles the leading states that the observations determine exactly after the diffuse start. The
 * structure of T and Z is tested first; where it fits, what these rows read of the remaining
 * states is a multiple rho of one number, the observation less its intercept and less the known
 * states' own contribution. One step built on that drives the test of forgetting, the lag weights
 * and the state values. Values at a period come from a start at zero k_diff periods earlier, so
 * they hold only where the recursion forgets its start within that many steps.
 */
#include "statespace/increments/known_rows.hpp"

#include <cmath>
#include <vector>

#include "statespace/increments/compressed_rows.hpp"

namespace velkora {

namespace {

// Relative tolerance on the proportionality of a row to Z (the entries are small exact
// numbers in practice).
constexpr double kProportionalTolerance = 1e-14;

// Whether the entries of `row` at columns >= known equal e times those of z there.
// `row` is scratch of k zeros, left so.
bool proportional_beyond(const CompressedRows& rows, std::size_t i, const std::vector<double>& z,
                         std::size_t known, std::vector<double>& row) {
    const std::size_t k = z.size();
    for (std::size_t e = rows.row_start[i]; e < rows.row_start[i + 1]; ++e) row[rows.cols[e]] = rows.values[e];
    std::size_t pivot = k;
    // The largest entry of Z serves as pivot, which keeps the ratio well conditioned. If Z is zero
    // beyond `known`, the ratio is 0 and the row must be zero there too.
    for (std::size_t j = known; j < k; ++j)
        if (z[j] != 0.0 && (pivot == k || std::abs(z[j]) > std::abs(z[pivot]))) pivot = j;
    const double ratio = pivot == k ? 0.0 : row[pivot] / z[pivot];
    bool proportional = true;
    for (std::size_t j = known; j < k; ++j) {
        const double expected = ratio * z[j];
        // The tolerance is relative to the two entries compared, so a nonzero entry where Z has a
        // zero fails however small it is, while two zeros pass.
        if (!(std::abs(row[j] - expected) <= kProportionalTolerance * (std::abs(row[j]) + std::abs(expected))))
            proportional = false;
    }
    // Clearing just the entries written restores the scratch for the next row without a pass over
    // all k.
    for (std::size_t e = rows.row_start[i]; e < rows.row_start[i + 1]; ++e) row[rows.cols[e]] = 0.0;
    return proportional;
}

}  // namespace

std::size_t rows_known_after_start(const KalmanStrategy& strategy, std::size_t k_diff) {
    const CompressedRows& rows = strategy.rows();
    const std::size_t k = rows.row_start.size() - 1;
    if (k_diff == 0 || k_diff >= k) return 0;
    // The remaining states must not read the known ones, or the split into two blocks fails. The
    // answer is all or nothing: one unfit row gives 0.
    for (std::size_t i = k_diff; i < k; ++i)
        for (std::size_t e = rows.row_start[i]; e < rows.row_start[i + 1]; ++e)
            if (rows.cols[e] < k_diff) return 0;
    std::vector<double> z(k, 0.0);
    for (const SparseZEntry& e : strategy.sparse_z().entries) z[e.index] = e.value;
    std::vector<double> row(k, 0.0);
    for (std::size_t i = 0; i < k_diff; ++i)
        if (!proportional_beyond(rows, i, z, k_diff, row)) return 0;
    return k_diff;
}

Eigen::VectorXd known_row_reads(const KalmanStrategy& strategy, std::size_t k_diff) {
    const CompressedRows& rows = strategy.rows();
    const std::size_t k = rows.row_start.size() - 1;
    std::vector<double> z(k, 0.0);
    for (const SparseZEntry& e : strategy.sparse_z().entries) z[e.index] = e.value;
    double z_norm2 = 0.0;
    for (std::size_t j = k_diff; j < k; ++j) z_norm2 += z[j] * z[j];
    Eigen::VectorXd rho = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(k_diff));
    for (std::size_t i = 0; i < k_diff; ++i) {
        double sum = 0.0;
        for (std::size_t e = rows.row_start[i]; e < rows.row_start[i + 1]; ++e)
            if (rows.cols[e] >= k_diff) sum += rows.values[e] * z[rows.cols[e]];
        // Projection of the row on Z over the remaining columns. For a proportional row it returns
        // the ratio itself: entries (2, 2) against Z = (1, 1) give 4 / 2 = 2.
        rho(static_cast<Eigen::Index>(i)) = sum / z_norm2;
    }
    return rho;
}

namespace {

// u <- T_uu u + rho (e - Z_u u) + c_u, with c_u null for none.
void known_step(const KalmanStrategy& strategy, const Eigen::VectorXd& rho, double e, const double* c_u,
                Eigen::VectorXd& u, Eigen::VectorXd& next) {
    const CompressedRows& rows = strategy.rows();
    const auto k_diff = static_cast<std::size_t>(u.size());
    // What the remaining states contributed to the observation, from u before the step. With one
    // state, T_uu = Z_u = rho = 1, u = 5 and e = 7, this is 2 and the next u is 5 + 2 = 7, the
    // observation itself.
    double read = e;
    for (const SparseZEntry& entry : strategy.sparse_z().entries)
        if (entry.index < k_diff) read -= entry.value * u(static_cast<Eigen::Index>(entry.index));
    for (std::size_t i = 0; i < k_diff; ++i) {
        double sum = 0.0;
        for (std::size_t j = rows.row_start[i]; j < rows.row_start[i + 1]; ++j)
            if (rows.cols[j] < k_diff) sum += rows.values[j] * u(static_cast<Eigen::Index>(rows.cols[j]));
        const auto row = static_cast<Eigen::Index>(i);
        next(row) = sum + rho(row) * read + (c_u != nullptr ? c_u[i] : 0.0);
    }
    // Each row reads the old u, so the result is built apart and swapped in; `next` is left
    // holding the old values as scratch.
    u.swap(next);
}

}  // namespace

bool known_recursion_forgets(const KalmanStrategy& strategy, const Eigen::VectorXd& rho) {
    Eigen::VectorXd u = Eigen::VectorXd::Ones(rho.size());
    Eigen::VectorXd next(rho.size());
    // Zero input leaves only the effect of the start, here a vector of ones. The result must be
    // exactly zero, so even a rounding residue counts as not forgetting.
    for (Eigen::Index t = 0; t < rho.size(); ++t) known_step(strategy, rho, 0.0, nullptr, u, next);
    return (u.array() == 0.0).all();
}

std::vector<std::pair<std::size_t, double>> known_part_lags(const KalmanStrategy& strategy,
                                                            const Eigen::VectorXd& rho) {
    const auto c = static_cast<std::size_t>(rho.size());
    std::vector<std::pair<std::size_t, double>> lags;
    Eigen::VectorXd u = rho;   // A^(j-1) rho
    Eigen::VectorXd next(rho.size());
    for (std::size_t j = 1; j <= c; ++j) {
        double pi = 0.0;
        for (const SparseZEntry& e : strategy.sparse_z().entries)
            if (e.index < c) pi += e.value * u(static_cast<Eigen::Index>(e.index));
        if (pi != 0.0) lags.emplace_back(j, pi);
        known_step(strategy, rho, 0.0, nullptr, u, next);
    }
    return lags;
}

Eigen::VectorXd known_states_driven(const KalmanStrategy& strategy, const Eigen::VectorXd& rho, std::size_t to,
                                    const std::function<double(std::size_t)>& e,
                                    const std::function<const double*(std::size_t)>& c) {
    const auto k_diff = static_cast<std::size_t>(rho.size());
    Eigen::VectorXd u = Eigen::VectorXd::Zero(rho.size());
    Eigen::VectorXd next(rho.size());
    // Needs `to` at least k_diff, as the subtraction is unsigned. With 13 known states and `to` =
    // 20 it reads periods 7 to 19, never period 20 itself.
    for (std::size_t t = to - k_diff; t < to; ++t) known_step(strategy, rho, e(t), c(t), u, next);
    return u;
}

void carry_known_states(std::span<const double> y, const StateSpace& ss, const KalmanStrategy& strategy,
                        const Eigen::VectorXd& rho, Eigen::VectorXd& u, std::size_t from, std::size_t to) {
    Eigen::VectorXd next(rho.size());
    // On entry u belongs to period `from`, on return to period `to`, before y[to] is used. Equal
    // bounds leave it unchanged.
    for (std::size_t t = from; t < to; ++t) {
        const double e = y[t] - (t < ss.obs_intercept.size() ? ss.obs_intercept[t] : 0.0);
        known_step(strategy, rho, e, state_intercept_at(ss.state_intercept, t, ss.k_states), u, next);
    }
}

Eigen::VectorXd known_states_at(std::span<const double> y, const StateSpace& ss, const KalmanStrategy& strategy,
                                const Eigen::VectorXd& rho, std::size_t to) {
    Eigen::VectorXd u = Eigen::VectorXd::Zero(rho.size());
    carry_known_states(y, ss, strategy, rho, u, to - static_cast<std::size_t>(rho.size()), to);
    return u;
}

KnownStatesAlong::KnownStatesAlong(std::span<const double> y, const StateSpace& ss, const KalmanStrategy& strategy,
                                   std::size_t k_diff)
    : y_(y), ss_(ss), strategy_(strategy), rho_(known_row_reads(strategy, k_diff)) {}

const Eigen::VectorXd& KnownStatesAlong::at(std::size_t t) {
    // A short move forward carries the stored states on; a longer one restarts k_diff periods
    // back, which costs no more steps. A move backwards wraps the unsigned difference to a huge
    // value and so restarts too. With 13 states last asked at 40, period 45 takes 5 steps, while
    // 60 and 30 restart.
    if (started_ && t - t_ < static_cast<std::size_t>(rho_.size()))
        carry_known_states(y_, ss_, strategy_, rho_, u_, t_, t);
    else
        u_ = known_states_at(y_, ss_, strategy_, rho_, t);
    t_ = t;
    started_ = true;
    // The reference is to the stored states, so the next call overwrites what it shows.
    return u_;
}

}  // namespace velkora
