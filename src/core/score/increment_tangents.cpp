/*
 * Advances the Kalman filter and its derivatives with respect to the parameters together, one
 * observation at a time. tangents_after_diffuse_start takes the starting state, runs tangent_step
 * over t = 0 .. burn in long double and rounds the result to double, so that a caller goes on from
 * t = burn + 1. tangent_step tests F_t and picks a kernel by the number of W columns; the kernel
 * hands v_t, F_t and their tangents to the sink, then overwrites the state with that of t + 1.
 * Steps must therefore be taken in order of t, with a scratch sized for the same state.
 */
#include "score/increment_tangents.hpp"

#include <cmath>

#include "statespace/kalman/kalman.hpp"
#include "statespace/increments/run_products.hpp"

namespace velkora::score {

namespace {

// Z x(:, col) for a column of the row-major x.
template <class Scalar>
Scalar observe_column(const KalmanStrategy& strategy, const RowMatrix<Scalar>& x, Eigen::Index col) {
    Scalar sum = 0.0;
    for (const SparseZEntry& e : strategy.sparse_z().entries)
        sum += static_cast<Scalar>(e.value) * x(static_cast<Eigen::Index>(e.index), col);
    return sum;
}

// One step at time t for the filter and every tangent, with R columns in W (R = 0: as
// many as W has).
template <int R, class Scalar, TlkfSink Sink>
void tangent_step_with(TangentState<Scalar>& s, TangentScratch<Scalar>& scratch, const KalmanStrategy& strategy,
                       const StateSpace& ss, const SystemDerivatives& sd, std::span<const double> y, std::size_t t,
                       std::size_t burn, Sink& sink, LikelihoodSums& sums) {
    // Taken by value: the update formulas below need F_t, while s.f[0] ends the step as F of t +
    // 1.
    const Scalar f = s.f[0];
    const Eigen::Index k = s.x.rows();
    // With R > 0 the loop bounds over the W columns are known at compile time; R = 0 reads them
    // from the state.
    const Eigen::Index r = R > 0 ? R : s.r;
    const Eigen::Index width = s.width();
    // With r = 2 and two parameters, width is 4 and cols is 12; column_of(1, 1) = 5 is then the
    // derivative of a for parameter 0.
    const Eigen::Index cols = s.x.cols();
    const std::size_t slots = s.slots();
    const auto column_of = [&](std::size_t slot, Eigen::Index c) { return static_cast<Eigen::Index>(slot) * width + c; };

    // Innovation, its variance and their derivatives.
    const Scalar v = innovation(strategy, ss, y, t, s.x.data() + 1, static_cast<std::size_t>(cols));
    const Scalar finv = 1.0 / f;
    std::vector<Scalar>& dv_over_f = scratch.dv_over_f;
    // Z does not depend on the parameters here, so dv_i = -dd_i(t) - Z da_i. An intercept
    // derivative that is empty or ends before t counts as zero.
    for (std::size_t i = 0; i + 1 < slots; ++i) {
        const std::vector<double>& dd = sd.d_obs_intercept[i];
        const Scalar dv = -static_cast<Scalar>(t < dd.size() ? dd[t] : 0.0) -
                          observe_column(strategy, s.x, column_of(i + 1, 1));
        scratch.dv[i] = static_cast<double>(dv);
        scratch.df[i] = static_cast<double>(s.f[i + 1]);
        // Quotient rule, kept in Scalar although the sink gets doubles. With v = 2, F = 4, dv = 1
        // and dF = 1 it gives 1/4 - 2/16 = 0.125.
        dv_over_f[i + 1] = dv * finv - v * s.f[i + 1] * finv * finv;
    }
    // Earlier steps still move the state but leave no trace in the likelihood. This must come
    // before s.f is overwritten, since f and df belong to time t.
    if (t >= burn) {
        sink.record(scratch.dv, scratch.df, static_cast<double>(v), static_cast<double>(finv));
        sums.log_f += std::log(static_cast<double>(f));
        sums.v2_over_f += static_cast<double>(v * v * finv);
    }

    // z = Z W, mz = M z, and F of the next step, with their tangents.
    for (std::size_t slot = 0; slot < slots; ++slot)
        for (Eigen::Index c = 0; c < r; ++c) scratch.z[slot](c) = observe_column(strategy, s.x, column_of(slot, 2 + c));
    const Vector<Scalar>& z = scratch.z[0];
    scratch.mz[0].noalias() = s.m[0] * z;
    const Vector<Scalar>& mz = scratch.mz[0];
    // F' = F + z' M z, the change of the covariance seen through Z. With F = 2, z = 1 and M = -0.5
    // it falls to 1.5.
    scratch.f_next[0] = f + z.dot(mz);
    // Product rule: mz[slot] is dM z + M dz, so dF' = dF + dz' M z + z' (dM z + M dz). The results
    // wait in f_next because the gain terms below still divide by F_t and read its tangents.
    for (std::size_t slot = 1; slot < slots; ++slot) {
        scratch.mz[slot].noalias() = s.m[slot] * z;
        scratch.mz[slot].noalias() += s.m[0] * scratch.z[slot];
        scratch.f_next[slot] = s.f[slot] + scratch.z[slot].dot(mz) + z.dot(scratch.mz[slot]);
    }

    // T x, then the dT_i terms on the filter's columns.
    runs_times_rows(std::span<const SparseRun>(strategy.sparse_t().runs), s.x.data(), scratch.next.data(),
                    static_cast<std::size_t>(k), static_cast<std::size_t>(cols));
    // Adds dT_i times the filter's own columns [P Z', a, W] to slot i + 1. The source is the x of
    // time t, so this has to run before the swap.
    for (std::size_t i = 0; i + 1 < slots; ++i)
        for (const SparseEntry& e : sd.d_transition[i]) {
            Scalar* out = scratch.next.data() + static_cast<Eigen::Index>(e.row) * cols + column_of(i + 1, 0);
            const Scalar* source = s.x.data() + static_cast<Eigen::Index>(e.col) * cols;
            for (Eigen::Index q = 0; q < width; ++q) out[q] += static_cast<Scalar>(e.value) * source[q];
        }

    // Row by row: a' = T a + c + g v/F, W' = T W - g z'/F, P'Z' = PZ' + W mz and their
    // tangents, with g = T P Z' in the P Z' column of the product.
    const double* ct = state_intercept_at(ss.state_intercept, t, static_cast<std::size_t>(k));
    const Scalar v_over_f = v * finv;
    Scalar dpz_norm2 = 0.0;
    for (Eigen::Index i = 0; i < k; ++i) {
        const Scalar* x_row = s.x.data() + i * cols;
        Scalar* next_row = scratch.next.data() + i * cols;
        // Saved before the slot loop: slot 0 ends by overwriting next_row[0] with the new P Z',
        // and the later slots still need the old g.
        const Scalar g = next_row[0];
        const Scalar* w_row = x_row + 2;
        for (std::size_t slot = 0; slot < slots; ++slot) {
            const Eigen::Index base = column_of(slot, 0);
            Scalar* next = next_row + base;
            const Scalar* x = x_row + base;
            const Scalar dg = next[0];
            Scalar change = 0.0;
            // Row i of W mz, or of dW mz in a tangent slot. It reads the W of time t from x, not
            // the one being built in next.
            for (Eigen::Index c = 0; c < r; ++c) change += x[2 + c] * mz(c);
            if (slot == 0) {
                if (ct != nullptr) next[1] += ct[i];
                next[1] += g * v_over_f;
                for (Eigen::Index c = 0; c < r; ++c) next[2 + c] -= g * (z(c) * finv);
                dpz_norm2 += change * change;
            } else {
                const std::vector<double>& dc = sd.d_state_intercept[slot - 1];
                // Stored by time, k values per step: with k = 3, t = 2 and i = 1 the index is 7. A
                // non-empty vector must reach the current step, as no length is tested here.
                if (!dc.empty()) next[1] += dc[t * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)];
                next[1] += dg * v_over_f + g * dv_over_f[slot];
                const Scalar df_over_f2 = s.f[slot] * finv * finv;
                const Vector<Scalar>& dz = scratch.z[slot];
                // Minus the derivative of g z'/F, which is dg z'/F + g dz'/F - g z' dF/F^2; all of
                // F, z and g are those of time t.
                for (Eigen::Index c = 0; c < r; ++c)
                    next[2 + c] += g * (z(c) * df_over_f2 - dz(c) * finv) - dg * (z(c) * finv);
                const Vector<Scalar>& dmz = scratch.mz[slot];
                // Second half of d(W mz): the filter's W times the tangent of mz, added to the dW
                // mz summed above.
                for (Eigen::Index c = 0; c < r; ++c) change += w_row[c] * dmz(c);
            }
            // The new P Z' starts from x, not from T x. The product T P Z' in this column served
            // only as g or dg and is replaced here.
            next[0] = x[0] + change;
        }
    }
    scratch.dpz_norm2 = static_cast<double>(dpz_norm2);
    // Exchanges the buffers instead of copying them; nothing below reads x again.
    s.x.swap(scratch.next);

    // M' = M - mz mz' / F', and its tangents.
    const Scalar f_next = scratch.f_next[0];
    // dM' = dM - (dmz mz' + mz dmz')/F' + mz mz' dF'/F'^2. The divisor is F of t + 1, unlike in
    // the update of W; it is tested when tangent_step is next called.
    for (std::size_t slot = 1; slot < slots; ++slot) {
        const Vector<Scalar>& dmz = scratch.mz[slot];
        const Scalar df_term = scratch.f_next[slot] / (f_next * f_next);
        Matrix<Scalar>& dm = s.m[slot];
        for (Eigen::Index c = 0; c < r; ++c)
            for (Eigen::Index l = 0; l < r; ++l)
                dm(l, c) += mz(l) * mz(c) * df_term - (dmz(l) * mz(c) + mz(l) * dmz(c)) / f_next;
        s.f[slot] = scratch.f_next[slot];
    }
    for (Eigen::Index c = 0; c < r; ++c)
        for (Eigen::Index l = 0; l < r; ++l) s.m[0](l, c) -= mz(l) * (mz(c) / f_next);
    s.f[0] = f_next;
}

}  // namespace

// One step at time t for the filter and every tangent. False when F_t is not above f_floor.
template <class Scalar, TlkfSink Sink>
bool tangent_step(TangentState<Scalar>& s, TangentScratch<Scalar>& scratch, const KalmanStrategy& strategy,
                  const StateSpace& ss, const SystemDerivatives& sd, std::span<const double> y, std::size_t t,
                  std::size_t burn, double f_floor, Sink& sink, LikelihoodSums& sums) {
    // Written as a negation so that NaN is refused too; isfinite refuses infinity. Returning here
    // leaves the state, the sink and the sums as they were.
    if (!(s.f[0] > f_floor) || !std::isfinite(static_cast<double>(s.f[0]))) return false;
    // Ranks 1 to 5 get kernels with fixed loop bounds; other ranks take the same code with bounds
    // read at run time.
    switch (s.r) {
        case 1: tangent_step_with<1>(s, scratch, strategy, ss, sd, y, t, burn, sink, sums); break;
        case 2: tangent_step_with<2>(s, scratch, strategy, ss, sd, y, t, burn, sink, sums); break;
        case 3: tangent_step_with<3>(s, scratch, strategy, ss, sd, y, t, burn, sink, sums); break;
        case 4: tangent_step_with<4>(s, scratch, strategy, ss, sd, y, t, burn, sink, sums); break;
        case 5: tangent_step_with<5>(s, scratch, strategy, ss, sd, y, t, burn, sink, sums); break;
        default: tangent_step_with<0>(s, scratch, strategy, ss, sd, y, t, burn, sink, sums); break;
    }
    return true;
}

// When this returns nothing, neither sink nor sums has been touched: recording starts at t = burn,
// and a refused step returns before it records. A caller can therefore hand the same sink to
// another pass.
template <TlkfSink Sink>
std::optional<TangentsAt<double>> tangents_after_diffuse_start(std::span<const double> y, std::size_t n,
                                                               const StateSpace& ss, const KalmanInit& init,
                                                               const SystemDerivatives& derivatives,
                                                               const KalmanStrategy& strategy, Sink& sink,
                                                               LikelihoodSums& sums) {
    const std::size_t burn = init.burn;
    // At least one observation must be left after the extended steps: with burn = 3 they use t = 0
    // .. 3, so n has to be 5 or more.
    if (n <= burn + 1) return std::nullopt;
    auto start = tangents_at_start(ss, init, derivatives, strategy);
    if (!start) return std::nullopt;
    TangentState<long double>& extended = start->state;
    TangentScratch<long double> scratch(extended.x.rows(), extended.x.cols(), extended.slots(), extended.r);
    // The last of these steps, t = burn, is already counted in the sink and the sums, so the pass
    // that follows must not repeat it.
    for (std::size_t t = 0; t <= burn; ++t)
        if (!tangent_step(extended, scratch, strategy, ss, derivatives, y, t, burn, start->f_floor, sink, sums))
            return std::nullopt;
    return TangentsAt<double>{extended.rounded(), start->f_floor};
}

// The definitions are visible in this source alone, so a new pair of scalar and sink used
// elsewhere needs an entry here and its extern twin in the header. The long double step with
// ObsRecords has none because the instantiation of tangents_after_diffuse_start below brings it
// in.
#define VELKORA_TANGENT_STEP(Scalar, Sink)                                                                        \
    template bool tangent_step<Scalar, Sink>(TangentState<Scalar>&, TangentScratch<Scalar>&, const KalmanStrategy&, \
                                             const StateSpace&, const SystemDerivatives&, std::span<const double>,  \
                                             std::size_t, std::size_t, double, Sink&, LikelihoodSums&);
VELKORA_TANGENT_STEP(double, ScoreSums)
VELKORA_TANGENT_STEP(double, ObsRecords)
VELKORA_TANGENT_STEP(long double, ScoreSums)
#undef VELKORA_TANGENT_STEP
template std::optional<TangentsAt<double>> tangents_after_diffuse_start<ScoreSums>(
    std::span<const double>, std::size_t, const StateSpace&, const KalmanInit&, const SystemDerivatives&,
    const KalmanStrategy&, ScoreSums&, LikelihoodSums&);
template std::optional<TangentsAt<double>> tangents_after_diffuse_start<ObsRecords>(
    std::span<const double>, std::size_t, const StateSpace&, const KalmanInit&, const SystemDerivatives&,
    const KalmanStrategy&, ObsRecords&, LikelihoodSums&);

}  // namespace velkora::score
