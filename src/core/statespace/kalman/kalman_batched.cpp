/*
 * Filters several series of equal length through one state space model, running the covariance
 * recursion once for all of them. P, P Z' and F depend on the model and on which periods are
 * missing, not on the observed values, so only the state vector and the innovations are kept per
 * series. Shapes are checked first, then full steps run until the detector finds the covariance
 * settled. Frozen steps then carry each series to the next gap, where full steps resume.
 */
#include <cmath>
#include <optional>
#include <fmt/format.h>

#include "model/missing.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/pipeline.hpp"
#include "statespace/steady/steady_filter.hpp"
#include "statespace/steady/steady_state.hpp"

namespace velkora {

namespace {
// The checks build on each other: series[0] is read only once the batch is known to be non-empty,
// and n > burn keeps the unsigned n - burn of the final count from wrapping.
Result<void> check_batch_shapes(std::span<const std::vector<double>> series, std::size_t burn) {
    if (series.empty())
        return fail(SarimaxError::data_error("kalman_filter_batched: observations must contain at least one series"));
    const std::size_t n = series[0].size();
    for (std::size_t i = 1; i < series.size(); ++i)
        if (series[i].size() != n)
            return fail(SarimaxError::data_error(fmt::format(
                "kalman_filter_batched: series {} has length {} but series 0 has length {}", i,
                series[i].size(), n)));
    if (n <= burn)
        return fail(SarimaxError::data_error(fmt::format("Not enough observations: n={} <= burn={}", n, burn)));
    return {};
}

// Frozen steps t = from .. to-1 of every series; the shared variances are recorded once
// and the likelihood sums are not part of this output.
void run_steady_batch(const SteadyFilter& steady, std::span<const std::vector<double>> series, std::size_t from,
                      std::size_t to, std::vector<Eigen::VectorXd>& states, BatchedKalmanOutput& out) {
    LikelihoodSums unused;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const SteadyRecords records{i == 0 ? &out.innovation_variances : nullptr, nullptr};
        steady.run(series[i], from, to, states[i], unused, out.innovations[i], records);
    }
}
}  // namespace

Result<BatchedKalmanOutput> kalman_filter_batched(std::span<const std::vector<double>> series,
                                                  const StateSpace& ss, const KalmanInit& init) {
    auto shapes = check_batch_shapes(series, init.burn);
    if (!shapes) return fail(shapes.error());
    const std::size_t n = series[0].size();
    const std::size_t m = series.size();
    const auto k = static_cast<Eigen::Index>(ss.k_states);
    const KalmanStrategy strategy(ss.transition, ss.design);
    const Eigen::MatrixXd rqr = ss.selection * ss.state_cov * ss.selection.transpose();
    const std::span<const double> c(ss.state_intercept);
    const std::vector<double>& d = ss.obs_intercept;

    BatchedKalmanOutput out;
    out.innovations.assign(m, {});
    for (auto& v : out.innovations) v.reserve(n);
    out.innovation_variances.reserve(n);

    std::vector<Eigen::VectorXd> states(m, init.initial_state);
    Eigen::MatrixXd P = init.initial_cov;
    Eigen::VectorXd pz(k), a_next(k);
    Eigen::MatrixXd work(k, k);
    SteadyStateDetector detector(k);
    std::optional<SteadyFilter> steady;
    // The steady-state test leaves P Z' and F of the newly predicted P for the next step.
    bool pz_is_current = false;
    double f_current = 0.0;

    // The series share the gaps of the first: a period it misses updates none of them, and
    // their innovations there are NaN.
    const std::span<const double> first = series[0];
    std::size_t missing_counted = 0;
    // No increment in the header: a frozen run moves t to its own end, a full step by one.
    for (std::size_t t = 0; t < n;) {
        if (steady) {
            // Frozen steps up to the next gap, full steps again from its frozen P.
            const std::size_t until = next_missing(first, t);
            run_steady_batch(*steady, series, t, until, states, out);
            t = until;
            steady.reset();
            detector.restart();
            continue;
        }
        const bool observed = !is_missing(first[t]);
        const double d_t = t < d.size() ? d[t] : 0.0;
        // The flag survives a frozen run, so the full step at a gap takes the pz and F the run was
        // frozen on; they still belong to P, which the run leaves alone.
        const double F = pz_is_current ? f_current : strategy.compute_pz_and_f(P, pz);
        // With F <= 0 the innovation is still recorded, but state and covariance are only
        // predicted, which avoids dividing by F.
        const bool update = observed && F > 0.0;
        pz_is_current = false;
        out.innovation_variances.push_back(F);
        for (std::size_t i = 0; i < m; ++i) {
            Eigen::VectorXd& a = states[i];
            const double v = observed ? (series[i][t] - strategy.observe(a)) - d_t : first[t];
            out.innovations[i].push_back(v);
            if (update) a += pz * (v / F);
            strategy.predict_state(a, c, t, a_next);
            // a_next is one scratch vector for the whole batch; after the swap it holds this
            // series' old state, which is no longer needed.
            a.swap(a_next);
        }
        if (update) KalmanStrategy::downdate(P, pz, F);
        strategy.predict_cov(P, rqr, work);
        if (!observed) {
            if (t >= init.burn) ++missing_counted;
            detector.restart();
        } else if (update && t >= init.burn + kSteadyWarmup) {
            // P is already the prediction for t + 1 here, so this overwrites pz only after every
            // state and the downdate have used the old one.
            const double f_ss = f_current = strategy.compute_pz_and_f(P, pz);
            pz_is_current = true;
            if (detector.converged_after(pz, P) && std::isfinite(f_ss) && f_ss > 0.0)
                steady.emplace(strategy, ss, init.burn, pz, f_ss);
        }
        ++t;
    }
    // Gaps inside the burn are not subtracted twice: n = 100, burn = 10 and gaps at t = 4 and t =
    // 50 give 100 - 10 - 1 = 89.
    out.nobs = n - init.burn - missing_counted;
    return out;
}

}  // namespace velkora
