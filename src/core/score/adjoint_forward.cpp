/*
 * Runs the Kalman filter forward in two phases and keeps enough of its states to rebuild the path
 * later. run_full_steps advances the covariance increments along with the state until the end of
 * its range or until the filter settles. From the filter state it leaves, run_steady_steps can
 * continue with P Z' and F held fixed, so only the state vector moves. Both add to the
 * LikelihoodSums they are given. With a stride above 1 only the start of each stretch is kept, and
 * FullSteps::state or SteadySteps::replay recovers what is needed from there.
 */
#include "score/adjoint_forward.hpp"

#include "statespace/steady/closed_loop.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "statespace/increments/increment_algebra.hpp"
#include "statespace/increments/increment_start.hpp"
#include "statespace/kalman/kalman.hpp"

namespace velkora::score {

namespace {

// Buffers allocated once per run and reused by each step. A step writes the new rows into next and
// then swaps it with the state's matrix.
template <class Scalar>
struct FilterScratch {
    RowMatrix<Scalar> next;
    std::vector<Scalar> z, mz, z_over_f, tw;
    FilterScratch(Eigen::Index k, Eigen::Index r)
        : next(k, r + 2), z(static_cast<std::size_t>(r)), mz(static_cast<std::size_t>(r)),
          z_over_f(static_cast<std::size_t>(r)), tw(static_cast<std::size_t>(r)) {}
};

// One step of the filter alone on the kept layout ([P Z', a, W] by rows, M, F), as the
// filter on increments runs it: one pass over the non-zeros of T row by row, with R > 0
// columns of W in registers (R = 0: as many as W has). Returns |W M Z W'|^2, the squared
// change of P Z'.
template <int R, class Scalar>
Scalar filter_step_with(TangentState<Scalar>& s, FilterScratch<Scalar>& scratch, const KalmanStrategy& strategy,
                        const StateSpace& ss, std::span<const double> y, std::size_t t, std::size_t burn,
                        LikelihoodSums& sums) {
    const Eigen::Index k = s.x.rows();
    const Eigen::Index r = R > 0 ? R : s.r;
    const Eigen::Index width = r + 2;
    const Scalar f = s.f[0];
    const Scalar finv = 1.0 / f;
    const Scalar* x = s.x.data();
    // x + 1 is the column of a; as the matrix is stored by rows, its consecutive elements lie
    // width apart.
    const Scalar v = innovation(strategy, ss, y, t, x + 1, static_cast<std::size_t>(width));
    // Steps before burn still update the state but add nothing to the likelihood.
    if (t >= burn) {
        sums.log_f += std::log(static_cast<double>(f));
        sums.v2_over_f += static_cast<double>(v * v * finv);
    }

    // z = Z W, mz = M z and F of the next step.
    Scalar* z = scratch.z.data();
    Scalar* mz = scratch.mz.data();
    Scalar* z_over_f = scratch.z_over_f.data();
    Scalar* m = s.m[0].data();
    // Fills z and mz as well, so it has to run before the loops below that read them.
    const Scalar f_next = f + observe_increment(strategy.sparse_z(), x + 2, width, m, r, z, mz);
    for (Eigen::Index c = 0; c < r; ++c) z_over_f[c] = z[c] * finv;

    // Row by row: g = T P Z', a' = T a + c + g v / F, W' = T W - g z' / F, P'Z' = P Z' + W mz.
    const CompressedRows& rows = strategy.rows();
    const double* ct = state_intercept_at(ss.state_intercept, t, static_cast<std::size_t>(k));
    const Scalar v_over_f = v * finv;
    std::array<Scalar, (R > 0 ? R : 1)> sums_of_row{};
    // With a fixed R the row sums live in a local array whose size the compiler knows; otherwise
    // they use the scratch vector.
    Scalar* tw = R > 0 ? sums_of_row.data() : scratch.tw.data();
    Scalar change_norm2 = 0.0;
    for (Eigen::Index i = 0; i < k; ++i) {
        Scalar g = 0.0;
        Scalar ta = 0.0;
        for (Eigen::Index c = 0; c < r; ++c) tw[c] = 0.0;
        const auto row = static_cast<std::size_t>(i);
        // Entries row_start[i] up to, but not including, row_start[i + 1] are the non-zeros of row
        // i. They refer to old rows of x, which is why results go to a separate matrix:
        // overwriting row i would spoil later rows that read it.
        for (std::size_t e = rows.row_start[row]; e < rows.row_start[row + 1]; ++e) {
            const Scalar value = rows.values[e];
            const Scalar* xj = x + static_cast<Eigen::Index>(rows.cols[e]) * width;
            g += value * xj[0];
            ta += value * xj[1];
            for (Eigen::Index c = 0; c < r; ++c) tw[c] += value * xj[2 + c];
        }
        if (ct != nullptr) ta += ct[i];
        const Scalar* xi = x + i * width;
        Scalar* out = scratch.next.data() + i * width;
        Scalar change = 0.0;
        // Uses the old W of this row, not the transformed one in tw.
        for (Eigen::Index c = 0; c < r; ++c) change += xi[2 + c] * mz[c];
        out[0] = xi[0] + change;
        // Update and prediction in one: T (a + P Z' v / F) equals T a + g v / F. With k = 1, T =
        // 0.5, P Z' = 2, F = 4, a = 1, v = 2 and no intercept, g is 1, ta is 0.5 and v / F is 0.5,
        // so the new a is 1.
        out[1] = ta + g * v_over_f;
        for (Eigen::Index c = 0; c < r; ++c) out[2 + c] = tw[c] - g * z_over_f[c];
        change_norm2 += change * change;
    }
    // The old matrix becomes the workspace of the next step. From here on x points to old values.
    s.x.swap(scratch.next);
    // M moves on with the F of the next step, not with the one that scaled the gain.
    downdate_increment(m, mz, r, f_next);
    s.f[0] = f_next;
    return change_norm2;
}

// One step of the filter alone; nothing when F_t is not above f_floor.
template <class Scalar>
std::optional<Scalar> filter_step(TangentState<Scalar>& s, FilterScratch<Scalar>& scratch,
                                  const KalmanStrategy& strategy, const StateSpace& ss, std::span<const double> y,
                                  std::size_t t, std::size_t burn, double f_floor, LikelihoodSums& sums) {
    // Written as a negated comparison so that NaN is refused too; infinity needs the second test.
    // Refusing here leaves the state and the sums untouched.
    if (!(s.f[0] > f_floor) || !std::isfinite(static_cast<double>(s.f[0]))) return std::nullopt;
    // Turns the run-time rank into a compile-time one for 1 to 5. Other ranks, such as 7, take the
    // same step with loops of run-time length.
    switch (s.r) {
        case 1: return filter_step_with<1>(s, scratch, strategy, ss, y, t, burn, sums);
        case 2: return filter_step_with<2>(s, scratch, strategy, ss, y, t, burn, sums);
        case 3: return filter_step_with<3>(s, scratch, strategy, ss, y, t, burn, sums);
        case 4: return filter_step_with<4>(s, scratch, strategy, ss, y, t, burn, sums);
        case 5: return filter_step_with<5>(s, scratch, strategy, ss, y, t, burn, sums);
        default: return filter_step_with<0>(s, scratch, strategy, ss, y, t, burn, sums);
    }
}

}  // namespace

// Rebuilds the j-th kept state, the one that entered step first + j * every. With k = 3 and r = 2
// a state takes 12 values of x and 4 of M, so state 2 starts at offsets 24 and 8. The caller
// supplies k and must keep j below the number of kept states.
template <class Scalar>
TangentState<Scalar> FullSteps<Scalar>::state(std::size_t j, Eigen::Index k) const {
    const Eigen::Index width = r + 2;
    const auto x_size = static_cast<std::size_t>(k * width);
    const auto m_size = static_cast<std::size_t>(r * r);
    TangentState<Scalar> out{RowMatrix<Scalar>(k, width), {Matrix<Scalar>(r, r)}, {f[j]}, r};
    std::copy_n(x.data() + j * x_size, x_size, out.x.data());
    std::copy_n(m.data() + j * m_size, m_size, out.m[0].data());
    return out;
}

// Advances filter in place and returns the first step not taken, which is `to` or the step after
// settling. States are appended to kept, so its vectors should arrive empty for state(j) to count
// from this run. `every` must be positive and `from` must not exceed `to`. Nothing is returned
// when F fails its test, and kept.end is then not set.
template <class Scalar>
std::optional<std::size_t> run_full_steps(TangentState<Scalar>& filter, FullSteps<Scalar>& kept, std::size_t from,
                                          std::size_t to, std::size_t every, bool settle, double f_floor,
                                          std::span<const double> y, std::size_t burn, const KalmanStrategy& strategy,
                                          const StateSpace& ss, LikelihoodSums& sums) {
    const Eigen::Index k = filter.x.rows();
    const Eigen::Index r = filter.r;
    FilterScratch<Scalar> scratch(k, r);
    kept.first = from;
    kept.every = every;
    kept.r = r;
    // The number of states rounded up: 10 steps with a stride of 4 keep those at offsets 0, 4 and
    // 8.
    kept.x.reserve((to - from + every - 1) / every * static_cast<std::size_t>(k * (r + 2)));
    SteadyDetector steady(strategy, burn);
    for (std::size_t t = from; t < to; ++t) {
        // Taken before the step, which replaces P Z'; the detector receives the size of the change
        // together with this earlier norm.
        const double pz_norm2 = settle ? static_cast<double>(filter.x.col(0).squaredNorm()) : 0.0;
        // Kept before the step, so a saved state holds the P Z', a, W, M and F that step t itself
        // uses.
        if ((t - from) % every == 0) {
            kept.x.insert(kept.x.end(), filter.x.data(), filter.x.data() + filter.x.size());
            kept.m.insert(kept.m.end(), filter.m[0].data(), filter.m[0].data() + r * r);
            kept.f.push_back(filter.f[0]);
        }
        const auto change_norm2 = filter_step(filter, scratch, strategy, ss, y, t, burn, f_floor, sums);
        if (!change_norm2) return std::nullopt;
        // Only the double-precision steps after the diffuse start may settle.
        if constexpr (std::is_same_v<Scalar, double>) {
            // W, M and F passed here already belong to step t + 1, while the norm and the change
            // describe step t.
            if (settle && steady.settled(t, *change_norm2, pz_norm2, filter.x.middleCols(2, r),
                                         filter.m[0], filter.f[0])) {
                kept.end = t + 1;
                return t + 1;
            }
        }
    }
    kept.end = to;
    return to;
}

namespace {

// The steady steps of a state of K <= 4 values by the closed loop (statespace/steady/closed_loop.hpp).
template <std::size_t K>
void replay_small(const SteadySteps& steps, std::size_t t0, std::size_t t1, std::span<const double> y,
                  const KalmanStrategy& strategy, const StateSpace& ss, std::vector<double>& out,
                  LikelihoodSums* sums) {
    Eigen::VectorXd gain(static_cast<Eigen::Index>(K));
    // This is T P Z' without the division by F; the loop receives 1 / F separately.
    strategy.transition_times(steps.pz, gain);
    const double finv = 1.0 / steps.f;
    const double log_f = std::log(steps.f);
    const ClosedLoop<K> loop(strategy, gain, finv);
    typename ClosedLoop<K>::State state{};
    // The caller has already put the starting state into the first K values of out.
    std::copy_n(out.begin(), K, state.begin());
    for (std::size_t t = t0; t < t1; ++t) {
        const double d_t = t < ss.obs_intercept.size() ? ss.obs_intercept[t] : 0.0;
        const double v = loop.innovation(state, y[t], d_t);
        if (sums != nullptr) {
            sums->v2_over_f += v * v * finv;
            sums->log_f += log_f;
        }
        // Takes the observation rather than v: substituting v = y - d - Z a into the update
        // gathers the terms in a into one fixed matrix.
        state = loop.next(state, y[t], d_t, state_intercept_at(ss.state_intercept, t, K));
        std::copy_n(state.begin(), K, out.begin() + static_cast<std::ptrdiff_t>((t + 1 - t0) * K));
    }
}

}  // namespace

// Fills out with t1 - t0 + 1 states of k values each, from the one entering t0 to the one entering
// t1. a0 must not point into out, because the resize may move its storage. A null sums recomputes
// the path without adding to the likelihood.
void SteadySteps::replay(const double* a0, std::size_t t0, std::size_t t1, std::span<const double> y,
                         const KalmanStrategy& strategy, const StateSpace& ss, std::vector<double>& out,
                         LikelihoodSums* sums) const {
    const auto k = static_cast<std::size_t>(pz.size());
    out.resize((t1 - t0 + 1) * k);
    std::copy_n(a0, k, out.begin());
    // Up to four states use the fixed-size loop; larger ones fall through to the general recursion
    // below.
    switch (k) {
        case 1: return replay_small<1>(*this, t0, t1, y, strategy, ss, out, sums);
        case 2: return replay_small<2>(*this, t0, t1, y, strategy, ss, out, sums);
        case 3: return replay_small<3>(*this, t0, t1, y, strategy, ss, out, sums);
        case 4: return replay_small<4>(*this, t0, t1, y, strategy, ss, out, sums);
        default: break;
    }
    std::vector<double> updated(k);
    const double finv = 1.0 / f;
    const double log_f = std::log(f);
    for (std::size_t t = t0; t < t1; ++t) {
        // Stays valid while the next row is written, as out is not resized inside the loop.
        const double* a = out.data() + (t - t0) * k;
        const double v = innovation(strategy, ss, y, t, a, 1);
        if (sums != nullptr) {
            sums->v2_over_f += v * v * finv;
            sums->log_f += log_f;
        }
        const double gain = v * finv;
        // First the state is corrected with the fixed P Z' / F, then the transition and the
        // intercept carry it to t + 1.
        for (std::size_t j = 0; j < k; ++j) updated[j] = a[j] + pz(static_cast<Eigen::Index>(j)) * gain;
        const double* ct = state_intercept_at(ss.state_intercept, t, k);
        strategy.transition_rows(updated.data(), out.data() + (t + 1 - t0) * k,
                                 [&](std::size_t i, double sum) { return ct != nullptr ? sum + ct[i] : sum; });
    }
}

// Adds every step to the sums without a burn test, so `from` must not lie inside the burn-in. The
// filter is only read; its P Z' and F are copied and stay constant to the end.
SteadySteps run_steady_steps(const TangentState<double>& filter, std::size_t from, std::size_t n, std::size_t every,
                             std::span<const double> y, const KalmanStrategy& strategy, const StateSpace& ss,
                             LikelihoodSums& sums) {
    SteadySteps steps{from, n, every, filter.x.col(0), filter.f[0], {}};
    const auto k = static_cast<std::size_t>(filter.x.rows());
    // A copy is needed because a column of a row-major matrix is not contiguous, while replay
    // reads k consecutive values.
    const Eigen::VectorXd a0 = filter.x.col(1);
    // With a stride of 1 the whole path is stored, including the state after the last step.
    if (every == 1) {
        steps.replay(a0.data(), from, n, y, strategy, ss, steps.a, &sums);
        return steps;
    }
    std::vector<double> stretch;
    std::vector<double> a(a0.data(), a0.data() + k);
    // Stores only the state that opens each stretch: from = 10, n = 20 and every = 4 give starts
    // 10, 14 and 18, the last stretch having two steps.
    for (std::size_t t0 = from; t0 < n; t0 += every) {
        steps.a.insert(steps.a.end(), a.begin(), a.end());
        const std::size_t t1 = std::min(t0 + every, n);
        steps.replay(a.data(), t0, t1, y, strategy, ss, stretch, &sums);
        // The last row of the stretch is the state entering t1, where the next stretch begins.
        std::copy_n(stretch.data() + (t1 - t0) * k, k, a.begin());
    }
    return steps;
}

// The templates are defined in this source file, so other files can link only against the scalar
// types instantiated here.
template struct FullSteps<double>;
template struct FullSteps<long double>;
template std::optional<std::size_t> run_full_steps<double>(TangentState<double>&, FullSteps<double>&, std::size_t,
                                                           std::size_t, std::size_t, bool, double,
                                                           std::span<const double>, std::size_t,
                                                           const KalmanStrategy&, const StateSpace&,
                                                           LikelihoodSums&);
template std::optional<std::size_t> run_full_steps<long double>(TangentState<long double>&, FullSteps<long double>&,
                                                                std::size_t, std::size_t, std::size_t, bool, double,
                                                                std::span<const double>, std::size_t,
                                                                const KalmanStrategy&, const StateSpace&,
                                                                LikelihoodSums&);

}  // namespace velkora::score
