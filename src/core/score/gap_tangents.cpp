/*
 * Moves the covariance as P = G + D, where G is the filter as if no period were missing and D = Wd
 * Md Wd' is what the missing periods add. Each slot's x holds G Z', the state, Wg and Wd side by
 * side, with G' - G = Wg Mg Wg'; slot 0 is the filter and the others its derivatives by one
 * parameter each. gap_tangent_step observes both increments, records the innovation, moves the
 * columns by T and then updates Mg, Md and Fg. fewest_gap_directions and freeze_g narrow the slots
 * between steps, and must keep all slots at the same width.
 */
#include "score/gap_tangents.hpp"

#include <cmath>

#include "model/missing.hpp"
#include "statespace/increments/increment_start.hpp"
#include "statespace/increments/run_products.hpp"

namespace velkora::score {

namespace {

// z = Z x(:, from .. from + count) for the row-major x.
template <class Scalar>
void observe_columns(const KalmanStrategy& strategy, const RowMatrix<Scalar>& x, Eigen::Index from,
                     Eigen::Index count, Vector<Scalar>& z) {
    // Sizes z as well as clearing it, so a count of 0 gives an empty vector and its products add
    // nothing.
    z.setZero(count);
    for (const SparseZEntry& e : strategy.sparse_z().entries)
        z += static_cast<Scalar>(e.value) * x.row(static_cast<Eigen::Index>(e.index)).segment(from, count).transpose();
}

// The observation of the increment W = x(:, from .. from + count), M in m, into `out`.
template <class Scalar>
void observe(const GapTangents<Scalar>& s, const std::vector<Matrix<Scalar>>& m, Eigen::Index from,
             Eigen::Index count, const KalmanStrategy& strategy, ObservedIncrement<Scalar>& out) {
    // With z = Z W this forms mz = M z and added = z' M z, then their derivatives by the product
    // rule. For one column with z = 2, M = 3, dz = 1 and dM = 0.5: mz = 6, added = 12, dmz = 0.5 *
    // 2 + 3 * 1 = 4 and the derivative of added is 1 * 6 + 2 * 4 = 14.
    const std::size_t slots = s.slots();
    out.z.resize(slots);
    out.mz.resize(slots);
    out.added.resize(slots);
    for (std::size_t slot = 0; slot < slots; ++slot) observe_columns(strategy, s.x[slot], from, count, out.z[slot]);
    out.mz[0].noalias() = m[0] * out.z[0];
    out.added[0] = out.z[0].dot(out.mz[0]);
    for (std::size_t slot = 1; slot < slots; ++slot) {
        out.mz[slot].noalias() = m[slot] * out.z[0];
        out.mz[slot].noalias() += m[0] * out.z[slot];
        out.added[slot] = out.z[slot].dot(out.mz[0]) + out.z[0].dot(out.mz[slot]);
    }
}

// M - mz mz' / F and its tangents, F (f[slot]: its derivatives) the variance after the step;
// `scaled` is room for one vector.
template <class Scalar>
void downdate(std::vector<Matrix<Scalar>>& m, const ObservedIncrement<Scalar>& o, const std::vector<Scalar>& f,
              Vector<Scalar>& scaled) {
    // The variance passed in must already include the increment's own z' M z. With M = 3, z = 2
    // and a variance of 4 before it, F = 16 and M becomes 3 - 36 / 16 = 0.75, still positive;
    // dividing by 4 would give -6.
    const Vector<Scalar>& mz = o.mz[0];
    const Scalar f0 = f[0];
    for (std::size_t slot = 1; slot < m.size(); ++slot) {
        const Vector<Scalar>& dmz = o.mz[slot];
        // The derivative of mz mz' / F has three terms. This vector joins the one from 1 / F with
        // the one from the right-hand mz', and the next update subtracts the one from the
        // left-hand mz.
        scaled = mz * (f[slot] / (f0 * f0)) - dmz / f0;
        m[slot].noalias() += mz * scaled.transpose();
        scaled = dmz / f0;
        m[slot].noalias() -= scaled * mz.transpose();
    }
    scaled = mz / f0;
    m[0].noalias() -= scaled * mz.transpose();
}

}  // namespace

template <class Scalar>
GapTangents<double> GapTangents<Scalar>::rounded() const {
    GapTangents<double> out;
    // The counts go along with the blocks, as they mark where Wg ends and Wd begins in each slot.
    out.rg = rg;
    out.rd = rd;
    for (const auto& block : x) out.x.push_back(block.template cast<double>());
    for (const auto& block : mg) out.mg.push_back(block.template cast<double>());
    for (const auto& block : md) out.md.push_back(block.template cast<double>());
    for (const Scalar value : f) out.f.push_back(static_cast<double>(value));
    return out;
}

GapTangents<long double> gap_tangents_from(const TangentState<long double>& start) {
    GapTangents<long double> s;
    s.rg = start.r;
    const Eigen::Index width = start.width();
    for (std::size_t slot = 0; slot < start.slots(); ++slot) {
        // The start keeps its slots side by side in one matrix: with a width of 4, slot 2 is
        // columns 8 to 11. Each becomes a matrix of its own here, so that it can grow at a gap,
        // and D starts out empty.
        s.x.push_back(start.x.middleCols(static_cast<Eigen::Index>(slot) * width, width));
        s.mg.push_back(start.m[slot]);
        s.md.emplace_back(0, 0);
        s.f.push_back(start.f[slot]);
    }
    return s;
}

// Takes period t from the state predicted for it to the one predicted for t + 1. G moves on in the
// same way whether y[t] is observed or missing; only the state and D differ. On false, s, the
// sink, the sums and dpz_norm2 are as they were before the call.
template <class Scalar, TlkfSink Sink>
bool gap_tangent_step(GapTangents<Scalar>& s, GapTangentScratch<Scalar>& scratch, const KalmanStrategy& strategy,
                      const StateSpace& ss, const SystemDerivatives& sd, std::span<const double> y, std::size_t t,
                      std::size_t burn, double f_floor, Sink& sink, LikelihoodSums& sums, double& dpz_norm2) {
    const std::size_t slots = s.slots();
    const Eigen::Index k = s.x[0].rows();
    const Eigen::Index rg = s.rg;
    const Eigen::Index rd = s.rd;
    const Eigen::Index width = s.width();
    // A copy, since the old Fg is needed down to the growth of Md, while s.f is replaced at the
    // end.
    const Scalar f = s.f[0];
    ObservedIncrement<Scalar>& g_part = scratch.g_part;
    ObservedIncrement<Scalar>& d_part = scratch.d_part;
    observe(s, s.mg, 2, rg, strategy, g_part);
    observe(s, s.md, 2 + rg, rd, strategy, d_part);
    std::vector<Scalar>& fg_next = scratch.fg_next;     // Fg after the step
    std::vector<Scalar>& variance = scratch.variance;   // F = Fg + Z D Z' of this one
    fg_next.resize(slots);
    variance.resize(slots);
    for (std::size_t slot = 0; slot < slots; ++slot) {
        fg_next[slot] = s.f[slot] + g_part.added[slot];
        variance[slot] = s.f[slot] + d_part.added[slot];
    }
    // Written as a negated comparison so that a NaN in Fg is refused too. It stands before the
    // first record and before any change of s.
    if (!(f > f_floor) || !std::isfinite(static_cast<double>(variance[0]))) return false;

    // The innovation and the likelihood terms of an observed period, with the derivatives.
    const bool observed = !is_missing(y[t]);
    // On a missing period v / F and its derivatives stay zero, so the gain terms below vanish and
    // the state moves by T and the intercept alone.
    const Scalar big_f = variance[0];
    Scalar v_over_f = 0.0;
    std::vector<Scalar>& dv_over_f = scratch.dv_over_f;
    dv_over_f.assign(slots, 0.0);
    if (observed) {
        // The state is column 1 of a row-major matrix, so it is read from offset 1 with a stride
        // of one row, the width.
        const Scalar v = innovation(strategy, ss, y, t, s.x[0].data() + 1, static_cast<std::size_t>(width));
        std::vector<double>& dv = scratch.dv;
        std::vector<double>& df = scratch.df;
        dv.resize(slots - 1);
        df.resize(slots - 1);
        for (std::size_t i = 0; i + 1 < slots; ++i) {
            const std::vector<double>& dd = sd.d_obs_intercept[i];
            observe_columns(strategy, s.x[i + 1], 1, 1, scratch.product);
            // An intercept derivative that is empty or ends before t counts as zero.
            const Scalar dvi = -static_cast<Scalar>(t < dd.size() ? dd[t] : 0.0) - scratch.product(0);
            dv[i] = static_cast<double>(dvi);
            df[i] = static_cast<double>(variance[i + 1]);
            // The quotient rule: with v = 2, F = 4, dv = 1 and dF = 0.8 this is 0.25 - 0.1 = 0.15.
            dv_over_f[i + 1] = dvi / big_f - v * variance[i + 1] / (big_f * big_f);
        }
        // Periods of the burn-in still update the state and its tangents; they are only left out
        // of the records and the sums.
        if (t >= burn) {
            sink.record(dv, df, static_cast<double>(v), static_cast<double>(1.0 / big_f));
            sums.log_f += std::log(static_cast<double>(big_f));
            sums.v2_over_f += static_cast<double>(v * v / big_f);
        }
        v_over_f = v / big_f;
    }

    // T x per slot, with the dT terms on the filter's columns.
    // The slot of a parameter that only moves an intercept (trend, regressors) keeps its
    // covariance columns at zero: only its state column moves.
    const auto moves = [&](std::size_t slot) { return slot == 0 || sd.moves_covariance(slot - 1); };
    std::vector<RowMatrix<Scalar>>& moved = scratch.moved;
    moved.resize(slots);
    Vector<Scalar>& state = scratch.state;
    Vector<Scalar>& moved_state = scratch.moved_state;
    moved_state.resize(k);
    for (std::size_t slot = 0; slot < slots; ++slot) {
        // The width changes with gaps and compressions. The fresh matrix must be zero, because a
        // slot that only moves an intercept has just its state column written below, and its other
        // columns are swapped into s.x as they stand.
        if (moved[slot].rows() != k || moved[slot].cols() != width) moved[slot] = RowMatrix<Scalar>::Zero(k, width);
        if (moves(slot)) {
            runs_times_rows(std::span<const SparseRun>(strategy.sparse_t().runs), s.x[slot].data(),
                            moved[slot].data(), static_cast<std::size_t>(k), static_cast<std::size_t>(width));
            continue;
        }
        state = s.x[slot].col(1);
        strategy.transition_times(state.data(), moved_state.data());
        moved[slot].col(1) = moved_state;
    }
    // The other half of d(T x) = T dx + dT x. One entry of dT at (row, col) adds a multiple of the
    // filter's row col to the slot's row, for G Z', the state, Wg and Wd at once.
    for (std::size_t i = 0; i + 1 < slots; ++i)
        for (const SparseEntry& e : sd.d_transition[i])
            moved[i + 1].row(static_cast<Eigen::Index>(e.row)) +=
                static_cast<Scalar>(e.value) * s.x[0].row(static_cast<Eigen::Index>(e.col));

    // a' = T a + c + (g + T Wd Md Z Wd') v / F with g = T G Z';  G'Z' = G Z' + Wg Mg Z Wg';
    // Wg' = T Wg - g (Z Wg) / Fg;  Wd' = T Wd - g (Z Wd) / Fg observed, [T Wd, g] missing;
    // each slot's T x turned into its next x in place.
    const double* ct = state_intercept_at(ss.state_intercept, t, static_cast<std::size_t>(k));
    // gain[slot]: T (G + D) Z' = g + (T Wd) mzd, or its derivative dg + d(T Wd) mzd + (T Wd) dmzd.
    std::vector<Vector<Scalar>>& gain = scratch.gain;
    gain.resize(slots);
    Vector<Scalar>& product = scratch.product;
    Vector<Scalar>& other_product = scratch.other_product;
    product.noalias() = moved[0].middleCols(2 + rg, rd) * d_part.mz[0];
    gain[0] = moved[0].col(0) + product;
    for (std::size_t slot = 1; slot < slots; ++slot)
        if (moves(slot)) {
            // Intercept-only slots get no gain here, and the loop below leaves them before reading
            // it.
            product.noalias() = moved[slot].middleCols(2 + rg, rd) * d_part.mz[0];
            other_product.noalias() = moved[0].middleCols(2 + rg, rd) * d_part.mz[slot];
            gain[slot] = moved[slot].col(0) + product + other_product;
        }
    Vector<Scalar>& zg_over_f = scratch.zg_over_f;
    Vector<Scalar>& zd_over_f = scratch.zd_over_f;
    // Both are divided by Fg, not F, because Wd moves by the transition of G's own filter, T - g Z
    // / Fg. With T = Z = 1, G = 3, Fg = 4 and D = 2: F = 6, Wd goes from 1 to 0.25 and Md from 2
    // to 4 / 3, so D' = 1 / 12. That equals (5 - 25 / 6) - (3 - 9 / 4), the difference of the two
    // filters.
    zg_over_f = g_part.z[0] / f;
    zd_over_f = d_part.z[0] / f;
    std::vector<Vector<Scalar>>& new_direction = scratch.new_direction;
    if (!observed) new_direction.resize(slots);
    // The slots' rank-one terms read g, the filter's: it is formed into slot 0's next G Z'
    // last.
    for (std::size_t slot = slots; slot-- > 0;) {
        const RowMatrix<Scalar>& x = s.x[slot];
        RowMatrix<Scalar>& out = moved[slot];
        // A view of column 0 of slot 0, not a copy: it holds g only until slot 0 writes its next G
        // Z' there.
        const auto g = moved[0].col(0);
        // Saved before the column is overwritten: g for the filter, dg for a parameter.
        if (!observed) new_direction[slot] = out.col(0);
        if (slot == 0) {
            // Uses Wg from before the step, as Wg Mg Wg' is the change of G from t to t + 1. The
            // squared norm of this change of G Z' is what the caller tests for settling.
            product.noalias() = x.middleCols(2, rg) * g_part.mz[0];
            dpz_norm2 = static_cast<double>(product.squaredNorm());
            if (ct != nullptr) out.col(1) += Eigen::Map<const Eigen::VectorXd>(ct, k).cast<Scalar>();
            out.col(1) += gain[0] * v_over_f;
            out.middleCols(2, rg).noalias() -= g * zg_over_f.transpose();
            if (observed) out.middleCols(2 + rg, rd).noalias() -= g * zd_over_f.transpose();
            out.col(0) = x.col(0) + product;
            continue;
        }
        const std::vector<double>& dc = sd.d_state_intercept[slot - 1];
        if (!dc.empty())
            out.col(1) += Eigen::Map<const Eigen::VectorXd>(dc.data() + t * static_cast<std::size_t>(k), k).cast<Scalar>();
        // Applies to intercept-only slots as well: their innovation moves with the parameter
        // although the gain does not.
        out.col(1) += gain[0] * dv_over_f[slot];
        if (!moves(slot)) continue;
        out.col(1) += gain[slot] * v_over_f;
        Vector<Scalar>& dg = scratch.dg;
        // Copied because column 0 becomes the next derivative of G Z' before dg is last used.
        dg = out.col(0);
        const Scalar df_over_f2 = s.f[slot] / (f * f);
        product.noalias() = x.middleCols(2, rg) * g_part.mz[0];
        other_product.noalias() = s.x[0].middleCols(2, rg) * g_part.mz[slot];
        out.col(0) = x.col(0) + product + other_product;
        // Together with the dg term this is the derivative of -g (Z Wg) / Fg; the part with dFg
        // enters with a plus sign because 1 / Fg falls as Fg rises.
        scratch.scaled = g_part.z[0] * df_over_f2 - g_part.z[slot] / f;
        out.middleCols(2, rg).noalias() += g * scratch.scaled.transpose();
        out.middleCols(2, rg).noalias() -= dg * zg_over_f.transpose();
        if (observed) {
            scratch.scaled = d_part.z[0] * df_over_f2 - d_part.z[slot] / f;
            out.middleCols(2 + rg, rd).noalias() += g * scratch.scaled.transpose();
            out.middleCols(2 + rg, rd).noalias() -= dg * zd_over_f.transpose();
        }
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
        if (observed) {
            s.x[slot].swap(moved[slot]);
            continue;
        }
        // The new direction goes last, in line with the last row and column that Md gains below.
        RowMatrix<Scalar> grown(k, width + 1);
        grown.leftCols(width) = moved[slot];
        grown.col(width) = new_direction[slot];
        s.x[slot] = std::move(grown);
    }
    const Eigen::Index rd_next = observed ? rd : rd + 1;

    // Mg' = Mg - mzg mzg' / Fg'; Md' = Md - mzd mzd' / F observed, diag(Md, 1 / Fg) missing.
    downdate(s.mg, g_part, fg_next, scratch.scaled);
    if (observed) {
        downdate(s.md, d_part, variance, scratch.scaled);
    } else {
        for (std::size_t slot = 0; slot < slots; ++slot) {
            Matrix<Scalar> grown = Matrix<Scalar>::Zero(rd + 1, rd + 1);
            grown.topLeftCorner(rd, rd) = s.md[slot];
            // The block 1 / Fg gives D the term g g' / Fg, which G's update took off although
            // nothing was observed. With Fg = 4 and dFg = 0.8 the entries are 0.25 and -0.05.
            grown(rd, rd) = slot == 0 ? 1.0 / f : -s.f[slot] / (f * f);
            s.md[slot] = std::move(grown);
        }
    }
    s.rd = rd_next;
    s.f.swap(fg_next);
    return true;
}

// Rewrites D as U diag(w) U' with fewer columns and carries the tangents over so that dD is kept
// along those directions. The new tangent columns are not the derivatives of U: they only have to
// give the same dD together with the new dMd.
template <class Scalar>
void fewest_gap_directions(GapTangents<Scalar>& s, Scalar share_of_largest, Scalar floor) {
    using Dense = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
    if (s.rd == 0) return;
    const Dense wd = s.wd(0);
    const IncrementDirections<Scalar> kept = increment_directions<Scalar>(wd, s.md[0], share_of_largest, floor);
    // The coordinates of Wd along U. This and to_new are formed before the loop, since slot 0 is
    // the first to lose its old Wd and Md.
    const Dense a = kept.u.transpose() * wd;
    // Chosen so that dWd to_new diag(w) U' equals dWd Md Wd'. For Wd = [u, 2u] and Md = I, D is 5
    // u u': w = 5, a = [1, 2] and to_new = [0.2, 0.4]'. The division needs every kept weight to be
    // non-zero.
    const Dense to_new = s.md[0] * a.transpose() * kept.weights.cwiseInverse().asDiagonal();
    const Eigen::Index fewer = kept.u.cols();
    for (std::size_t slot = 0; slot < s.slots(); ++slot) {
        RowMatrix<Scalar> x(s.x[slot].rows(), 2 + s.rg + fewer);
        x.leftCols(2 + s.rg) = s.x[slot].leftCols(2 + s.rg);
        if (slot == 0) {
            x.rightCols(fewer) = kept.u;
            s.md[0] = kept.weights.asDiagonal();
        } else if (s.wd(slot).isZero(0.0) && s.md[slot].isZero(0.0)) {
            // The slot of a parameter that only moves an intercept.
            x.rightCols(fewer).setZero();
            s.md[slot].setZero(fewer, fewer);
        } else {
            x.rightCols(fewer) = s.wd(slot) * to_new;
            s.md[slot] = a * s.md[slot] * a.transpose();
        }
        s.x[slot] = std::move(x);
    }
    // Set after the loop, since the slots still to be rewritten are laid out by the old count.
    s.rd = fewer;
}

// With Wg and Mg empty, the later steps add nothing to G Z' or Fg, so both stay constant while D
// and the state move on. G Z', Fg and their derivatives must have settled before this, as the
// increments cannot be recovered.
void freeze_g(GapTangents<double>& s) {
    for (std::size_t slot = 0; slot < s.slots(); ++slot) {
        RowMatrix<double> x(s.x[slot].rows(), 2 + s.rd);
        x.leftCols(2) = s.x[slot].leftCols(2);
        x.rightCols(s.rd) = s.wd(slot);
        s.x[slot] = std::move(x);
        s.mg[slot].resize(0, 0);
    }
    s.rg = 0;
}

template struct GapTangents<long double>;
template struct GapTangents<double>;

// The template bodies are in this source file, so a further scalar or sink type needs its own line
// here.
#define VELKORA_GAP_TANGENT_STEP(Scalar, Sink)                                                                       \
    template bool gap_tangent_step<Scalar, Sink>(GapTangents<Scalar>&, GapTangentScratch<Scalar>&,                  \
                                                 const KalmanStrategy&, const StateSpace&, const SystemDerivatives&, \
                                                 std::span<const double>, std::size_t, std::size_t, double, Sink&,   \
                                                 LikelihoodSums&, double&);
VELKORA_GAP_TANGENT_STEP(double, ScoreSums)
VELKORA_GAP_TANGENT_STEP(double, ObsRecords)
VELKORA_GAP_TANGENT_STEP(long double, ScoreSums)
VELKORA_GAP_TANGENT_STEP(long double, ObsRecords)
#undef VELKORA_GAP_TANGENT_STEP
template void fewest_gap_directions<double>(GapTangents<double>&, double, double);
template void fewest_gap_directions<long double>(GapTangents<long double>&, long double, long double);

}  // namespace velkora::score
