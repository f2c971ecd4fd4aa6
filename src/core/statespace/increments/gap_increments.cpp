#include "statespace/increments/gap_increments.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/interruption.hpp"
#include "model/missing.hpp"
#include "statespace/increments/increment_algebra.hpp"
#include "statespace/increments/increment_start.hpp"
#include "statespace/increments/scalar_matrices.hpp"
#include "statespace/kalman/simd_clones.hpp"
#include "statespace/steady/steady_filter.hpp"

namespace velkora {

namespace {

constexpr std::size_t kStepsBetweenStopChecks = 64;

template <class Scalar>
struct GapState {
    Vector<Scalar> a;    // predicted state
    Vector<Scalar> pz;   // G Z'
    Scalar f = 0.0;      // Z G Z'
    RowMatrix<Scalar> wg, wd;
    Matrix<Scalar> mg, md;
};

template <class Scalar>
void fit_size(Vector<Scalar>& v, Eigen::Index n) {
    if (v.size() != n) v.resize(n);
}

template <class Scalar>
void fit_size(RowMatrix<Scalar>& m, Eigen::Index rows, Eigen::Index cols) {
    if (m.rows() != rows || m.cols() != cols) m.resize(rows, cols);
}

template <class Scalar>
struct GapScratch {
    Vector<Scalar> zg, mzg, zg_over_f, zd, mzd, zd_over_f, dz, dpz, g, next_a;
    RowMatrix<Scalar> next_wg, next_wd;

    void fit(Eigen::Index k, Eigen::Index rg, Eigen::Index rd) {
        for (Vector<Scalar>* v : {&zg, &mzg, &zg_over_f}) fit_size(*v, rg);
        for (Vector<Scalar>* v : {&zd, &mzd, &zd_over_f}) fit_size(*v, rd);
        for (Vector<Scalar>* v : {&dz, &dpz, &g, &next_a}) fit_size(*v, k);
        fit_size(next_wg, k, rg);
        fit_size(next_wd, k, rd);
    }
};

// out = -g x + sum over the row's entries of value * (row j of W), for W of r columns by
// rows; the first entry's product and -g x in one pass.
template <class Scalar>
[[gnu::always_inline]] inline void transition_row(const CompressedRows& rows, std::size_t row, const Scalar* w,
                                                  Eigen::Index r, Scalar g, const Scalar* x, Scalar* out) {
    const std::size_t first = rows.row_start[row];
    const std::size_t end = rows.row_start[row + 1];
    if (first == end) {
        for (Eigen::Index c = 0; c < r; ++c) out[c] = -g * x[c];
        return;
    }
    const Scalar first_value = rows.values[first];
    const Scalar* w_first = w + static_cast<Eigen::Index>(rows.cols[first]) * r;
    for (Eigen::Index c = 0; c < r; ++c) out[c] = first_value * w_first[c] - g * x[c];
    for (std::size_t e = first + 1; e < end; ++e) {
        const Scalar value = rows.values[e];
        const Scalar* wj = w + static_cast<Eigen::Index>(rows.cols[e]) * r;
        for (Eigen::Index c = 0; c < r; ++c) out[c] += value * wj[c];
    }
}

// x'y over r values, in eight interleaved partial sums that vector instructions can carry.
template <class Scalar>
[[gnu::always_inline]] inline Scalar interleaved_dot(const Scalar* x, const Scalar* y, Eigen::Index r) {
    constexpr int kLanes = 8;
    Scalar lanes[kLanes] = {};
    Eigen::Index c = 0;
    for (; c + kLanes <= r; c += kLanes)
        for (int l = 0; l < kLanes; ++l) lanes[l] += x[c + l] * y[c + l];
    Scalar sum = 0.0;
    for (; c < r; ++c) sum += x[c] * y[c];
    for (int l = 0; l < kLanes; ++l) sum += lanes[l];
    return sum;
}

// out = W x for W of r columns by rows.
template <class Scalar>
[[gnu::always_inline]] inline void rows_times(const Scalar* w, Eigen::Index k, Eigen::Index r, const Scalar* x,
                                              Scalar* out) {
    for (Eigen::Index i = 0; i < k; ++i) out[i] = interleaved_dot(w + i * r, x, r);
}

// z = Z W and mz = M z; returns z' M z, what W M W' adds to Z P Z'.
template <class Scalar>
Scalar observe_directions(const SparseZ& design, const RowMatrix<Scalar>& w, const Matrix<Scalar>& m,
                          Vector<Scalar>& z, Vector<Scalar>& mz) {
    z.setZero();
    for (const SparseZEntry& e : design.entries) z += static_cast<Scalar>(e.value) * w.row(e.index).transpose();
    mz.noalias() = m * z;
    return z.dot(mz);
}

// The pass over the rows of T of one step, into the scratch:
//   next_a = T (a + (G Z' + D Z') v / F) + c,   next_wg = T Wg - g (Z Wg) / Fg,
//   next_wd = T Wd - g (Z Wd) / Fg (observed) or T Wd (missing),
//   dpz = Wg Mg Z Wg',   g = T G Z',
// with D Z' = Wd Md Z Wd' (into dz) first. zd_over_f is zero for a missing period, and so
// is v_over_f.
template <class Scalar>
[[gnu::always_inline]] inline void gap_pass_with(const GapState<Scalar>& s, GapScratch<Scalar>& x,
                                                 const CompressedRows& rows, const double* ct, Scalar v_over_f) {
    const Eigen::Index k = s.a.size();
    const Eigen::Index rg = s.wg.cols();
    const Eigen::Index rd = s.wd.cols();
    const Scalar* pz = s.pz.data();
    const Scalar* a = s.a.data();
    const Scalar* dz = x.dz.data();
    rows_times(s.wd.data(), k, rd, x.mzd.data(), x.dz.data());
    rows_times(s.wg.data(), k, rg, x.mzg.data(), x.dpz.data());
    for (Eigen::Index i = 0; i < k; ++i) {
        Scalar g = 0.0;
        Scalar gd = 0.0;
        Scalar ta = 0.0;
        const auto row = static_cast<std::size_t>(i);
        for (std::size_t e = rows.row_start[row]; e < rows.row_start[row + 1]; ++e) {
            const std::size_t j = rows.cols[e];
            const Scalar value = rows.values[e];
            g += value * pz[j];
            gd += value * dz[j];
            ta += value * a[j];
        }
        if (ct != nullptr) ta += ct[i];
        x.next_a(i) = ta + (g + gd) * v_over_f;
        x.g(i) = g;
        transition_row(rows, row, s.wg.data(), rg, g, x.zg_over_f.data(), x.next_wg.data() + i * rg);
        transition_row(rows, row, s.wd.data(), rd, g, x.zd_over_f.data(), x.next_wd.data() + i * rd);
    }
}

template <class Scalar>
void gap_pass(const GapState<Scalar>& s, GapScratch<Scalar>& x, const CompressedRows& rows, const double* ct,
              Scalar v_over_f) {
    gap_pass_with(s, x, rows, ct, v_over_f);
}

// In double precision the pass is most of the filter's time: built for wider vectors too.
VELKORA_SIMD_CLONES
void gap_pass(const GapState<double>& s, GapScratch<double>& x, const CompressedRows& rows, const double* ct,
              double v_over_f) {
    gap_pass_with(s, x, rows, ct, v_over_f);
}

// D gains the direction g with weight 1 / Fg.
template <class Scalar>
void add_gap_direction(GapState<Scalar>& s, const Vector<Scalar>& g, Scalar fg_inv) {
    const Eigen::Index rd = s.wd.cols();
    s.wd.conservativeResize(Eigen::NoChange, rd + 1);
    s.wd.col(rd) = g;
    s.md.conservativeResize(rd + 1, rd + 1);
    s.md.row(rd).setZero();
    s.md.col(rd).setZero();
    s.md(rd, rd) = fg_inv;
}

// One step at t: innovation and likelihood terms of an observed period, then state, G and
// D to t + 1. False when Fg, or F of an observed period, is not above f_floor.
template <class Scalar>
bool gap_step(GapState<Scalar>& s, GapScratch<Scalar>& x, const KalmanStrategy& strategy, const StateSpace& ss,
              std::span<const double> y, std::size_t t, std::size_t burn, double f_floor, IncrementFilterRun& run) {
    const Eigen::Index rg = s.wg.cols();
    const Eigen::Index rd = s.wd.cols();
    x.fit(s.a.size(), rg, rd);
    const SparseZ& z = strategy.sparse_z();
    const Scalar fg_next = s.f + observe_directions(z, s.wg, s.mg, x.zg, x.mzg);
    const Scalar f = s.f + observe_directions(z, s.wd, s.md, x.zd, x.mzd);
    if (!(s.f > f_floor) || !std::isfinite(static_cast<double>(f))) return false;
    const bool observed = !is_missing(y[t]);
    const Scalar fg_inv = 1.0 / s.f;
    Scalar v_over_f = 0.0;
    if (observed) {
        const double d_t = t < ss.obs_intercept.size() ? ss.obs_intercept[t] : 0.0;
        const Scalar v = (static_cast<Scalar>(y[t]) - strategy.observe(s.a.data())) - static_cast<Scalar>(d_t);
        run.innovations.push_back(static_cast<double>(v));
        if (t >= burn) {
            run.sums.log_f += std::log(static_cast<double>(f));
            run.sums.v2_over_f += static_cast<double>(v * v / f);
        }
        v_over_f = v / f;
        x.zd_over_f = x.zd * fg_inv;
    } else {
        run.innovations.push_back(y[t]);
        x.zd_over_f.setZero();
    }
    x.zg_over_f = x.zg * fg_inv;
    const double* ct = state_intercept_at(ss.state_intercept, t, ss.k_states);
    gap_pass(s, x, strategy.rows(), ct, v_over_f);
    s.a.swap(x.next_a);
    s.wg.swap(x.next_wg);
    s.wd.swap(x.next_wd);
    downdate_increment(s.mg.data(), x.mzg.data(), rg, fg_next);
    s.pz += x.dpz;
    if (observed) downdate_increment(s.md.data(), x.mzd.data(), rd, f);
    else add_gap_direction(s, x.g, fg_inv);
    s.f = fg_next;
    return true;
}

// G and D on their fewest directions in double precision, without the rounding the
// diffuse start leaves.
GapState<double> in_double(const GapState<long double>& s) {
    const CompressedIncrement g = compress_increment(s.wg, s.mg);
    const CompressedIncrement d = compress_increment(s.wd, s.md);
    return GapState<double>{s.a.cast<double>(),
                            s.pz.cast<double>(),
                            static_cast<double>(s.f),
                            g.u.cast<double>(),
                            d.u.cast<double>(),
                            g.weights.cast<double>().asDiagonal(),
                            d.weights.cast<double>().asDiagonal()};
}

// D without the directions the observations have resolved below `floor`.
void drop_resolved_directions(GapState<double>& s, double floor) {
    const IncrementDirections<double> kept = increment_directions<double>(s.wd, s.md, 0.0, floor);
    s.wd = kept.u;
    s.md = kept.weights.asDiagonal();
}

}  // namespace

std::size_t last_extended_step(std::span<const double> y, std::size_t burn) {
    std::size_t observed = 0;
    for (std::size_t t = 0; t < y.size(); ++t) {
        if (!is_missing(y[t])) ++observed;
        if (t >= burn && observed > burn) return t;
    }
    return y.size() - 1;
}

bool extended_steps_take_gaps(std::span<const double> y, std::size_t extended_end, Eigen::Index k) {
    const auto gaps = static_cast<std::size_t>(
        std::count_if(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(extended_end) + 1, is_missing));
    return gaps * kStatesPerExtendedGap <= static_cast<std::size_t>(k);
}

std::optional<IncrementFilterRun> filter_through_gaps(std::span<const double> y, const StateSpace& ss,
                                                      const KalmanStrategy& strategy, const KalmanInit& init) {
    const std::size_t n = y.size();
    const std::size_t burn = init.burn;
    if (n <= burn + 1) return std::nullopt;
    const Eigen::MatrixXd rqr = ss.selection * ss.state_cov * ss.selection.transpose();
    auto first = increment_start(strategy, init, rqr);
    if (!first) return std::nullopt;
    const Eigen::Index k = first->w.rows();
    const CompressedIncrement fewest = compress_increment(first->w, first->m);
    GapState<long double> start{std::move(first->a), std::move(first->pz), first->f, fewest.u,
                                RowMatrix<long double>(k, 0), fewest.weights.asDiagonal(), Matrix<long double>(0, 0)};
    const double f_floor = kIncrementDegenerateShare * static_cast<double>(start.f);

    IncrementFilterRun run;
    run.innovations.reserve(n);
    const std::size_t extended_end = last_extended_step(y, burn);
    if (!extended_steps_take_gaps(y, extended_end, k)) return std::nullopt;
    GapScratch<long double> extended;
    for (std::size_t t = 0; t <= extended_end; ++t) {
        if (t % kStepsBetweenStopChecks == 0 && interruption::stop_requested()) return std::nullopt;
        if (!gap_step(start, extended, strategy, ss, y, t, burn, f_floor, run)) return std::nullopt;
    }

    GapState<double> s = in_double(start);
    GapScratch<double> scratch;
    SteadyDetector steady(strategy, burn);
    const ResolvedDirectionFloor resolved(strategy.sparse_z());
    std::optional<SteadyFilter> settled;
    CompressionSchedule compressions;
    for (std::size_t t = extended_end + 1; t < n; ++t) {
        if (t % kStepsBetweenStopChecks == 0 && interruption::stop_requested()) return std::nullopt;
        if (settled && s.wd.cols() == 0) {
            // P is the settled G up to the next gap.
            const std::size_t gap = next_missing(y, t);
            settled->run(y, t, gap, s.a, run.sums, run.innovations);
            if (gap == n) break;
            t = gap;
        }
        const double pz_norm2 = s.pz.squaredNorm();
        if (!gap_step(s, scratch, strategy, ss, y, t, burn, f_floor, run)) return std::nullopt;
        if (!settled && steady.settled(t, scratch.dpz.squaredNorm(), pz_norm2, s.wg, s.mg, s.f)) {
            s.wg.resize(k, 0);
            s.mg.resize(0, 0);
            settled.emplace(strategy, ss, burn, s.pz, s.f);
        }
        const Eigen::Index rd = s.wd.cols();
        if (compressions.due(t, rd, settled.has_value())) {
            drop_resolved_directions(s, resolved.at(s.f));
            if (!compressions.compressed(t, rd, s.wd.cols(), k)) return std::nullopt;
        }
    }
    return run;
}

}  // namespace velkora
