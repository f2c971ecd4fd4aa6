/*
 * Runs the filter with gain and innovation variance held constant, so a step computes the
 * innovation, adds to the likelihood sums and moves the state on. run sizes the outputs, then
 * picks a fixed-size loop for one to four states or a loop over the diagonal runs of T for the
 * rest. run_recording cuts the range at the recorder's origins and calls run between them. The
 * state a is both input and output, so consecutive ranges can be chained.
 */
#include "statespace/steady/steady_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "statespace/steady/closed_loop.hpp"
#include "statespace/increments/run_products.hpp"

namespace velkora {

// f must be positive: its reciprocal and logarithm are taken once here and reused by the steps.
// gain_ is only sized in the initialiser list and gets its values in the body.
SteadyFilter::SteadyFilter(const KalmanStrategy& strategy, const StateSpace& ss, std::size_t burn,
                           const Eigen::VectorXd& pz, double f)
    : strategy_(strategy), ss_(ss), burn_(burn), pz_(pz), gain_(pz.size()), f_(f), finv_(1.0 / f), log_f_(std::log(f)) {
    strategy.transition_times(pz_, gain_);
}

void SteadyFilter::run(std::span<const double> y, std::size_t from, std::size_t to, Eigen::VectorXd& a,
                       LikelihoodSums& sums, std::vector<double>& innovations, const SteadyRecords& records) const {
    if (from >= to) return;
    const std::size_t k = static_cast<std::size_t>(a.size());
    // Written in place: no reallocation inside the loop, so the loop's reads stay in registers.
    const std::size_t first = innovations.size();
    innovations.resize(first + (to - from));
    // Shifted so that v_out[t] is the slot of step t, and taken after the resize, which may move
    // the buffer. With 12 innovations present and from = 10, v_out[10] is innovations[12].
    double* v_out = innovations.data() + first - from;
    if (records.variances != nullptr) records.variances->resize(records.variances->size() + (to - from), f_);
    // Running sums in locals (the same additions in the same order).
    double log_f_sum = sums.log_f;
    double v2_sum = sums.v2_over_f;
    switch (k) {
        case 1: run_small<1>(y, from, to, a, log_f_sum, v2_sum, v_out, records); break;
        case 2: run_small<2>(y, from, to, a, log_f_sum, v2_sum, v_out, records); break;
        case 3: run_small<3>(y, from, to, a, log_f_sum, v2_sum, v_out, records); break;
        case 4: run_small<4>(y, from, to, a, log_f_sum, v2_sum, v_out, records); break;
        default: run_rows(y, from, to, a, log_f_sum, v2_sum, v_out, records); break;
    }
    sums.log_f = log_f_sum;
    sums.v2_over_f = v2_sum;
}

void SteadyFilter::run_recording(std::span<const double> y, std::size_t from, std::size_t to, Eigen::VectorXd& a,
                                 LikelihoodSums& sums, std::vector<double>& innovations,
                                 IncrementRecorder& recorder) const {
    const SteadyRecords kept{recorder.variances(), nullptr};
    // The covariance no longer changes: the predictions carry no increment.
    const RowMatrix<double> no_change(a.size(), 0);
    for (std::size_t t = from;;) {
        recorder.visit_due(t, [&] { return IncrementsAt{t, a, pz_, f_, no_change, Eigen::MatrixXd(0, 0)}; });
        if (t >= to) return;
        const std::size_t next = recorder.next_origin();
        // An origin not strictly between t and to is ignored, so each pass moves forward. For t =
        // 5, to = 20 and a next origin of 8, steps 5 to 7 run and the next visit has the
        // prediction for step 8.
        const std::size_t until = next > t && next < to ? next : to;
        run(y, t, until, a, sums, innovations, kept);
        t = until;
    }
}

void SteadyFilter::run_rows(std::span<const double> y, std::size_t from, std::size_t to, Eigen::VectorXd& a,
                            double& log_f_sum, double& v2_sum, double* v_out, const SteadyRecords& records) const {
    const std::size_t k = static_cast<std::size_t>(a.size());
    const std::vector<double>& d = ss_.obs_intercept;
    const double* gain = gain_.data();
    Eigen::VectorXd next(k);
    for (std::size_t t = from; t < to; ++t) {
        const double d_t = t < d.size() ? d[t] : 0.0;
        const double v = (y[t] - strategy_.observe(a.data())) - d_t;
        v_out[t] = v;
        // The reciprocal keeps the division off the chain from one state to the next.
        const double scaled = v * finv_;
        // This must come before the swap: a is still the prediction for t here, and afterwards it
        // is the one for t + 1.
        if (records.last_filtered != nullptr && t + 1 == to) *records.last_filtered = a + pz_ * scaled;
        const double* ct = state_intercept_at(ss_.state_intercept, t, k);
        runs_times_rows(std::span<const SparseRun>(strategy_.sparse_t().runs), a.data(), next.data(), k, 1);
        if (ct != nullptr)
            for (std::size_t i = 0; i < k; ++i) next[i] += ct[i];
        for (std::size_t i = 0; i < k; ++i) next[i] += gain[i] * scaled;
        // Steps before burn_ still store v and move the state. With F = 4 and v = 2, a counted
        // step adds log 4 and 1 to the sums.
        if (t >= burn_) {
            log_f_sum += log_f_;
            v2_sum += v * v * finv_;
        }
        a.swap(next);
    }
}

template <std::size_t K>
void SteadyFilter::run_small(std::span<const double> y, std::size_t from, std::size_t to, Eigen::VectorXd& a,
                             double& log_f_sum, double& v2_sum, double* v_out, const SteadyRecords& records) const {
    const ClosedLoop<K> loop(strategy_, gain_, finv_);
    typename ClosedLoop<K>::State state{};
    for (std::size_t i = 0; i < K; ++i) state[i] = a(static_cast<Eigen::Index>(i));
    const std::vector<double>& d = ss_.obs_intercept;
    for (std::size_t t = from; t < to; ++t) {
        const double d_t = t < d.size() ? d[t] : 0.0;
        const double v = loop.innovation(state, y[t], d_t);
        v_out[t] = v;
        if (records.last_filtered != nullptr && t + 1 == to) {
            Eigen::VectorXd filtered(K);
            for (std::size_t i = 0; i < K; ++i)
                filtered(static_cast<Eigen::Index>(i)) = state[i] + pz_(static_cast<Eigen::Index>(i)) * (v * finv_);
            *records.last_filtered = std::move(filtered);
        }
        if (t >= burn_) {
            log_f_sum += log_f_;
            v2_sum += v * v * finv_;
        }
        // The loop's matrix already contains -g Z / F, so y[t] and d_t go in rather than v. Take K
        // = 1, T = 0.5, Z = 1, F = 4, g = 2 and no intercepts: the matrix is 0.5 - 2 * 0.25 = 0,
        // and y[t] = 5 gives 2 * 5 * 0.25 = 2.5. From state 3, T a + g v / F is 1.5 + 1 = 2.5 as
        // well.
        state = loop.next(state, y[t], d_t, state_intercept_at(ss_.state_intercept, t, K));
    }
    // The steps worked on a copy, so without this the caller would continue from the state at
    // from.
    for (std::size_t i = 0; i < K; ++i) a(static_cast<Eigen::Index>(i)) = state[i];
}

}  // namespace velkora
