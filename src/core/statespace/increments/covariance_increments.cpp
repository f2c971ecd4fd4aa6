#include "statespace/increments/covariance_increments.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "model/missing.hpp"
#include "statespace/increments/companion_increments.hpp"
#include "statespace/increments/conditioned_start.hpp"
#include "statespace/increments/gap_increments.hpp"
#include "statespace/increments/increment_algebra.hpp"
#include "statespace/increments/increment_start.hpp"
#include "statespace/kalman/kalman.hpp"
#include "statespace/increments/known_rows.hpp"
#include "statespace/increments/scalar_matrices.hpp"
#include "statespace/steady/steady_filter.hpp"

namespace velkora {

namespace {

// After the diffuse start the known rows of W and P Z' hold rounding of the extended
// precision steps, far below this share of the other rows.
constexpr double kKnownRowResidualShare = 1e-9;

template <class Scalar>
struct IncrementState {
    RowMatrix<Scalar> w; // k x r
    Matrix<Scalar> m;    // r x r
    Vector<Scalar> pz;   // P_t Z'
    Vector<Scalar> a;    // predicted state
    Scalar f = 0.0;      // F_t

    // On the fewest directions, in precision Out.
    template <class Out>
    [[nodiscard]] IncrementState<Out> compressed() const {
        const CompressedIncrement fewest = compress_increment(w.template cast<long double>(), m.template cast<long double>());
        return IncrementState<Out>{fewest.u.template cast<Out>(), fewest.weights.template cast<Out>().asDiagonal(),
                                   pz.template cast<Out>(), a.template cast<Out>(), static_cast<Out>(f)};
    }
};

template <class Scalar>
struct StepScratch {
    Vector<Scalar> z, mz, z_over_f, tw, dpz, next_a;
    RowMatrix<Scalar> next_w;
    StepScratch(Eigen::Index k, Eigen::Index r)
        : z(r), mz(r), z_over_f(r), tw(r), dpz(k), next_a(k), next_w(k, r) {}
};

// The pass over the rows of T of one step, into scratch.next_a, scratch.next_w and
// scratch.dpz:
//   next_a = T a + c + g v / F,   next_w = T W - g (Z W) / F,   dpz = W M Z W',
// with g = T P Z'.
// R > 0 fixes the number of columns of W so that a row's sums stay in registers. The
// first `known` rows of W, P Z' and their changes are zero and stay so (known_rows.hpp):
// only their state moves.
template <int R, class Scalar>
void transition_pass(const IncrementState<Scalar>& s, StepScratch<Scalar>& scratch, const CompressedRows& rows,
                     const double* ct, Scalar v_over_f, Eigen::Index known) {
    const Eigen::Index k = s.a.size();
    const Eigen::Index r = R > 0 ? R : s.w.cols();
    const Scalar* w = s.w.data();
    const Scalar* pz = s.pz.data();
    const Scalar* a = s.a.data();
    const Scalar* z_over_f = scratch.z_over_f.data();
    const Scalar* mz = scratch.mz.data();
    Scalar* next_w = scratch.next_w.data();
    for (Eigen::Index i = 0; i < known; ++i) {
        Scalar g = 0.0;
        Scalar ta = 0.0;
        const auto row = static_cast<std::size_t>(i);
        for (std::size_t e = rows.row_start[row]; e < rows.row_start[row + 1]; ++e) {
            const std::size_t j = rows.cols[e];
            g += rows.values[e] * pz[j];
            ta += rows.values[e] * a[j];
        }
        if (ct != nullptr) ta += ct[i];
        scratch.next_a(i) = ta + g * v_over_f;
    }
    std::array<Scalar, (R > 0 ? R : 1)> sums{};
    Scalar* tw = R > 0 ? sums.data() : scratch.tw.data();
    for (Eigen::Index i = known; i < k; ++i) {
        Scalar g = 0.0;
        Scalar ta = 0.0;
        for (Eigen::Index c = 0; c < r; ++c) tw[c] = 0.0;
        const auto row = static_cast<std::size_t>(i);
        for (std::size_t e = rows.row_start[row]; e < rows.row_start[row + 1]; ++e) {
            const std::size_t j = rows.cols[e];
            const Scalar value = rows.values[e];
            g += value * pz[j];
            ta += value * a[j];
            const Scalar* wj = w + static_cast<Eigen::Index>(j) * r;
            for (Eigen::Index c = 0; c < r; ++c) tw[c] += value * wj[c];
        }
        if (ct != nullptr) ta += ct[i];
        scratch.next_a(i) = ta + g * v_over_f;
        const Scalar* wi = w + i * r;
        Scalar change = 0.0;
        for (Eigen::Index c = 0; c < r; ++c) change += wi[c] * mz[c];
        scratch.dpz(i) = change;
        Scalar* out = next_w + i * r;
        for (Eigen::Index c = 0; c < r; ++c) out[c] = tw[c] - g * z_over_f[c];
    }
}

// One step at time t with R columns in W (R = 0: as many as W has): innovation,
// likelihood terms, then state and increment to t + 1. Leaves the change of P Z' in
// scratch.dpz.
template <int R, class Scalar>
void increment_step_with(IncrementState<Scalar>& s, StepScratch<Scalar>& scratch, const KalmanStrategy& strategy,
                         const StateSpace& ss, std::span<const double> y, std::size_t t, std::size_t burn,
                         Eigen::Index known, IncrementFilterRun& run, const IncrementRecorder& recorder) {
    const Eigen::Index k = s.a.size();
    const Eigen::Index r = R > 0 ? R : s.w.cols();
    const double d_t = t < ss.obs_intercept.size() ? ss.obs_intercept[t] : 0.0;
    const Scalar v = (static_cast<Scalar>(y[t]) - strategy.observe(s.a.data())) - static_cast<Scalar>(d_t);
    run.innovations.push_back(static_cast<double>(v));
    recorder.record_variance(static_cast<double>(s.f));
    const Scalar finv = 1.0 / s.f;
    if (t >= burn) {
        run.sums.log_f += std::log(static_cast<double>(s.f));
        run.sums.v2_over_f += static_cast<double>(v * v * finv);
    }

    // z = Z W, mz = M z and F of the next step.
    Scalar* z = scratch.z.data();
    Scalar* mz = scratch.mz.data();
    Scalar* m = s.m.data();
    const Scalar f_next = s.f + observe_increment(strategy.sparse_z(), s.w.data(), r, m, r, z, mz);
    for (Eigen::Index c = 0; c < r; ++c) scratch.z_over_f(c) = z[c] * finv;

    const double* ct = state_intercept_at(ss.state_intercept, t, static_cast<std::size_t>(k));
    transition_pass<R>(s, scratch, strategy.rows(), ct, v * finv, known);
    s.a.swap(scratch.next_a);
    s.w.swap(scratch.next_w);
    downdate_increment(m, mz, r, f_next);
    s.pz += scratch.dpz;
    s.f = f_next;
}

// One step at time t; false when F_t is not above f_floor.
template <class Scalar>
bool increment_step(IncrementState<Scalar>& s, StepScratch<Scalar>& scratch, const KalmanStrategy& strategy,
                    const StateSpace& ss, std::span<const double> y, std::size_t t, std::size_t burn,
                    double f_floor, Eigen::Index known, IncrementFilterRun& run, const IncrementRecorder& recorder) {
    if (!(s.f > f_floor) || !std::isfinite(static_cast<double>(s.f))) return false;
    switch (s.w.cols()) {
        case 1: increment_step_with<1>(s, scratch, strategy, ss, y, t, burn, known, run, recorder); break;
        case 2: increment_step_with<2>(s, scratch, strategy, ss, y, t, burn, known, run, recorder); break;
        case 3: increment_step_with<3>(s, scratch, strategy, ss, y, t, burn, known, run, recorder); break;
        case 4: increment_step_with<4>(s, scratch, strategy, ss, y, t, burn, known, run, recorder); break;
        case 5: increment_step_with<5>(s, scratch, strategy, ss, y, t, burn, known, run, recorder); break;
        case 7: increment_step_with<7>(s, scratch, strategy, ss, y, t, burn, known, run, recorder); break;
        default: increment_step_with<0>(s, scratch, strategy, ss, y, t, burn, known, run, recorder); break;
    }
    return true;
}

// The rows that stay known from here on (known_rows.hpp), once the start has left them
// only rounding in W and P Z'; those rows are set to zero in s and the scratch.
Eigen::Index settle_known_rows(IncrementState<double>& s, StepScratch<double>& scratch, std::size_t candidates) {
    const auto known = static_cast<Eigen::Index>(candidates);
    if (known == 0) return 0;
    // Largest entry of the leading rows against the largest of all (0 against 0 for none).
    auto residual_within_share = [](const auto& all, const auto& leading) {
        if (all.size() == 0) return true;
        return leading.cwiseAbs().maxCoeff() <= kKnownRowResidualShare * all.cwiseAbs().maxCoeff();
    };
    if (!residual_within_share(s.w, s.w.topRows(known)) || !residual_within_share(s.pz, s.pz.head(known)))
        return 0;
    s.w.topRows(known).setZero();
    s.pz.head(known).setZero();
    scratch.next_w.topRows(known).setZero();
    scratch.dpz.head(known).setZero();
    return known;
}

// The state at the end of the diffuse start by filtering through it in extended precision,
// its innovations into run; nothing when that start has no low-rank form.
std::optional<IncrementState<double>> filtered_start(std::span<const double> y, const StateSpace& ss,
                                                     const KalmanStrategy& strategy, const KalmanInit& init,
                                                     double& f_floor, IncrementFilterRun& run,
                                                     const IncrementRecorder& recorder) {
    const std::size_t burn = init.burn;
    const Eigen::MatrixXd rqr = ss.selection * ss.state_cov * ss.selection.transpose();
    auto first = increment_start(strategy, init, rqr);
    if (!first) return std::nullopt;
    const IncrementState<long double> uncompressed{std::move(first->w), std::move(first->m), std::move(first->pz),
                                                   std::move(first->a), first->f};
    auto start = uncompressed.compressed<long double>();
    f_floor = kIncrementDegenerateShare * static_cast<double>(start.f);
    // Through the diffuse start and one step beyond.
    StepScratch<long double> extended(start.a.size(), start.w.cols());
    for (std::size_t t = 0; t <= burn; ++t)
        if (!increment_step(start, extended, strategy, ss, y, t, burn, f_floor, 0, run, recorder)) return std::nullopt;
    return start.compressed<double>();
}

// The companion form for the steps after the start, when all differencing rows are known
// (or there are none).
std::optional<CompanionBlock> companion_after_start(const KalmanStrategy& strategy, const StateSpace& ss,
                                                    Eigen::Index known) {
    if (static_cast<std::size_t>(known) != ss.k_diff) return std::nullopt;
    if (known == 0) return companion_block(strategy, ss, {});
    const Eigen::VectorXd rho = known_row_reads(strategy, ss.k_diff);
    if (!known_recursion_forgets(strategy, rho)) return std::nullopt;
    auto lags = known_part_lags(strategy, rho);
    return companion_block(strategy, ss, std::move(lags));
}

}  // namespace

std::optional<IncrementFilterRun> filter_on_increments(std::span<const double> y, const StateSpace& ss,
                                                       const KalmanStrategy& strategy, const KalmanInit& init,
                                                       const IncrementRecords* records) {
    const std::size_t n = y.size();
    const std::size_t burn = init.burn;
    if (n <= burn + 1) return std::nullopt;
    // Gaps add to the increments' rank (gap_increments.hpp); the records' predictions are
    // not carried through them, so a series with gaps that records runs the full recursion.
    if (has_missing(y)) return records == nullptr ? filter_through_gaps(y, ss, strategy, init) : std::nullopt;
    IncrementFilterRun run;
    run.innovations.reserve(n);
    IncrementRecorder recorder(records);
    if (std::vector<double>* variances = recorder.variances()) variances->reserve(variances->size() + n);
    double f_floor = 0.0;
    std::size_t next_t = burn + 1;
    std::optional<IncrementState<double>> start;
    if (auto conditioned = conditioned_start(y, ss, strategy, init)) {
        // Predictions are kept from the end of the start on.
        if (recorder.next_origin() < burn) return std::nullopt;
        run.innovations = std::move(conditioned->innovations);
        run.innovations.reserve(n);
        if (std::vector<double>* variances = recorder.variances())
            variances->insert(variances->end(), conditioned->variances.begin(), conditioned->variances.end());
        // No rounding of the diffuse variance's size is left in F: the floor is a share of
        // the first F after the start.
        f_floor = kIncrementDegenerateShare * conditioned->state.f;
        recorder.set_f_floor(f_floor);
        if (auto block = companion_block(strategy, ss, std::move(conditioned->lags))) {
            if (!filter_companion(y, ss, strategy, *block, std::move(conditioned->state), f_floor, run.sums,
                                  run.innovations, recorder) ||
                !recorder.all_visited())
                return std::nullopt;
            return run;
        }
        IncrementsAt& at = conditioned->state;
        start = IncrementState<double>{std::move(at.w), std::move(at.m), std::move(at.pz), std::move(at.a), at.f};
        next_t = burn;
    } else {
        // The steps through the start run in extended precision and keep no prediction.
        if (recorder.next_origin() < next_t) return std::nullopt;
        start = filtered_start(y, ss, strategy, init, f_floor, run, recorder);
        if (!start) return std::nullopt;
        recorder.set_f_floor(f_floor);
    }
    IncrementState<double>& s = *start;
    const Eigen::Index k = s.w.rows();
    StepScratch<double> scratch(k, s.w.cols());
    const Eigen::Index known = settle_known_rows(s, scratch, rows_known_after_start(strategy, ss.k_diff));
    if (auto block = companion_after_start(strategy, ss, known)) {
        if (!filter_companion(y, ss, strategy, *block, IncrementsAt{next_t, s.a, s.pz, s.f, s.w, s.m}, f_floor,
                              run.sums, run.innovations, recorder) ||
            !recorder.all_visited())
            return std::nullopt;
        return run;
    }
    SteadyDetector steady(strategy, burn);
    for (std::size_t t = next_t;; ++t) {
        recorder.visit_due(t, [&] { return IncrementsAt{t, s.a, s.pz, s.f, s.w, s.m}; });
        if (t == n) break;
        const double pz_norm2 = s.pz.squaredNorm();
        if (!increment_step(s, scratch, strategy, ss, y, t, burn, f_floor, known, run, recorder)) return std::nullopt;
        if (steady.settled(t, scratch.dpz.squaredNorm(), pz_norm2, s.w, s.m, s.f)) {
            SteadyFilter(strategy, ss, burn, s.pz, s.f).run_recording(y, t + 1, n, s.a, run.sums, run.innovations,
                                                                      recorder);
            break;
        }
    }
    if (!recorder.all_visited()) return std::nullopt;
    return run;
}

}  // namespace velkora
