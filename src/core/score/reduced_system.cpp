/*
 * Cuts the leading k_diff states out of a state space and out of its parameter derivatives, and
 * moves their effect into a differenced observation series. The cut is exact only when those
 * states have no intercept and no parameter acts on their part of T, so reduced_system tests this
 * piece by piece and returns nothing at the first exception. arma_rows makes the same cut on a
 * running filter state, which lets a pass go on with the smaller system.
 */
#include "score/reduced_system.hpp"

#include "statespace/increments/known_rows.hpp"

namespace velkora::score {

namespace {

// The ARMA rows of time-major intercepts with k values per step; nothing when a
// differencing row has a non-zero entry.
std::optional<std::vector<double>> arma_rows_of(const std::vector<double>& intercepts, std::size_t k, std::size_t c) {
    // An empty input gives an empty vector, meaning no intercepts, which differs from the nothing
    // returned on failure.
    std::vector<double> out;
    if (intercepts.empty()) return out;
    out.reserve(intercepts.size() / k * (k - c));
    // With k = 3 and c = 1, the values 0 5 6 0 7 8 become 5 6 7 8; a non-zero first or fourth
    // value would end the attempt.
    for (std::size_t at = 0; at + k <= intercepts.size(); at += k) {
        for (std::size_t i = 0; i < c; ++i)
            if (intercepts[at + i] != 0.0) return std::nullopt;
        out.insert(out.end(), intercepts.begin() + static_cast<std::ptrdiff_t>(at + c),
                   intercepts.begin() + static_cast<std::ptrdiff_t>(at + k));
    }
    return out;
}

}  // namespace

std::optional<ReducedSystem> reduced_system(std::span<const double> y, const StateSpace& ss,
                                            const SystemDerivatives& derivatives,
                                            const std::vector<std::pair<std::size_t, double>>& lags) {
    const std::size_t c = ss.k_diff;
    const std::size_t k = ss.k_states;
    const auto kx = static_cast<Eigen::Index>(k - c);
    ReducedSystem out;
    auto state_intercept = arma_rows_of(ss.state_intercept, k, c);
    if (!state_intercept) return std::nullopt;
    out.ss.transition = ss.transition.bottomRightCorner(kx, kx);
    out.ss.design = ss.design.tail(kx);
    out.ss.selection = ss.selection.bottomRows(kx);
    out.ss.state_cov = ss.state_cov;
    out.ss.state_intercept = std::move(*state_intercept);
    // The observation intercept of the reduced system stays empty, which innovation reads as zero:
    // w already has it taken off.
    out.ss.k_states = k - c;
    out.ss.k_posdef = ss.k_posdef;
    const DifferencedSeries w(y, ss.obs_intercept, lags);
    out.w.assign(y.size(), 0.0);
    // Entries before c stay zero, so that w keeps the time index of y.
    for (std::size_t t = c; t < y.size(); ++t) out.w[t] = w(t);

    const SystemDerivatives& sd = derivatives;
    SystemDerivatives& reduced = out.derivatives;
    reduced.n_params = sd.n_params;
    const std::vector<double> none;
    for (std::size_t i = 0; i < sd.n_params; ++i) {
        auto transition = arma_block_entries(sd.d_transition[i], c);
        if (!transition) return std::nullopt;
        reduced.d_transition.push_back(std::move(*transition));
        // Entry (i, j) of the matrix is a_i b_j + b_i a_j, so cutting both vectors cuts it to the
        // ARMA block.
        reduced.drqr.push_back(sd.drqr[i] ? std::optional(SymmetricRankTwo{sd.drqr[i]->a.tail(kx), sd.drqr[i]->b.tail(kx)})
                                          : std::nullopt);
        const std::vector<double>& dd = sd.d_obs_intercept[i];
        std::vector<double> differenced;
        if (!dd.empty()) {
            // Differencing is linear, so the derivative of the intercept passes through the same
            // lags, with no intercept of its own to subtract.
            const DifferencedSeries ddw(dd, none, lags);
            differenced.assign(dd.size(), 0.0);
            for (std::size_t t = c; t < dd.size(); ++t) differenced[t] = ddw(t);
        }
        // Pushed even when empty: the four lists must keep one entry per parameter for index i to
        // match.
        reduced.d_obs_intercept.push_back(std::move(differenced));
        auto dc = arma_rows_of(sd.d_state_intercept[i], k, c);
        if (!dc) return std::nullopt;
        reduced.d_state_intercept.push_back(std::move(*dc));
    }
    return out;
}

std::optional<std::vector<SparseEntry>> arma_block_entries(const std::vector<SparseEntry>& dT, std::size_t c) {
    std::vector<SparseEntry> out;
    for (const SparseEntry& e : dT) {
        // With c = 2 the entry at (3, 2) moves to (1, 0), while one at (3, 1) gives nothing.
        if (e.row < c || e.col < c) return std::nullopt;
        out.push_back({e.row - c, e.col - c, e.value});
    }
    return out;
}

TangentState<double> arma_rows(const TangentState<double>& s, Eigen::Index c) {
    // Only x has a row per state. M and F live in the W directions and the observation, so they
    // carry over whole.
    return {s.x.bottomRows(s.x.rows() - c), s.m, s.f, s.r};
}

}  // namespace velkora::score
