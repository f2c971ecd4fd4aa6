/*
 * Runs Kalman filter steps whose covariance has stopped changing, moving the state mean and its
 * derivative with respect to each parameter. run() picks a copy of run_steps by the number of
 * tangents; run_steps copies a and da into flat buffers, loops over t, hands the steps from burn
 * on to the sink and the likelihood sums, and copies the next predicted values back. Within a step
 * the order is innovation, measurement update, prediction. P Z', F and their derivatives are read
 * but not written.
 */
#include "score/steady_tangent_steps.hpp"

#include <cmath>

#include "model/interruption.hpp"

namespace velkora::score {

// Keeps references to all four arguments, and FrozenCovariance itself refers to the caller's P Z'
// and dP_i Z', so all of these must outlive the call to run().
SteadyTangentSteps::SteadyTangentSteps(const KalmanStrategy& strategy, const StateSpace& ss,
                                       const SystemDerivatives& derivatives, const FrozenCovariance& frozen)
    : strategy_(strategy), ss_(ss), sd_(derivatives), frozen_(frozen) {}

namespace {

// Frozen tangent steps between two looks at a stop request.
constexpr std::size_t kFrozenTangentStopSpacing = 1024;

// Steps t = from .. n-1 with M tangents (M = 0: as many as da_out holds); the state and
// the tangents side by side: state j of tangent i at da[j * m + i], so a pass over the
// rows of T moves every tangent at once.
template <std::size_t M, TlkfSink Sink>
void run_steps(const KalmanStrategy& strategy, const StateSpace& ss, const SystemDerivatives& sd,
               const FrozenCovariance& frozen, std::span<const double> y, std::size_t from, std::size_t n,
               std::size_t burn, Eigen::VectorXd& a_out, std::vector<Eigen::VectorXd>& da_out, Sink& sink,
               LikelihoodSums& sums) {
    const std::size_t k = static_cast<std::size_t>(a_out.size());
    const std::size_t m = M > 0 ? M : da_out.size();
    const double f = frozen.f;
    const double finv = 1.0 / f;
    const double log_f = std::log(f);
    const double* pz = frozen.pz.data();
    const std::vector<double>& d = ss.obs_intercept;
    const std::vector<std::size_t> moving_obs = SystemDerivatives::moving(sd.d_obs_intercept);
    const std::vector<std::size_t> moving_state = SystemDerivatives::moving(sd.d_state_intercept);

    std::vector<double> a(a_out.begin(), a_out.end());
    std::vector<double> next(k);
    std::vector<double> da(m * k);
    std::vector<double> da_next(m * k);
    // dP_i Z' side by side as the tangents, zero where parameter i leaves P alone.
    std::vector<double> dpz(m * k, 0.0);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            // With m = 3, state 2 of tangent 1 sits at 2 * 3 + 1 = 7, and the three tangents of
            // that state fill 6 to 8.
            da[j * m + i] = da_out[i](static_cast<Eigen::Index>(j));
            if (sd.moves_covariance(i)) dpz[j * m + i] = frozen.dpz[i](static_cast<Eigen::Index>(j));
        }
    std::vector<double> dv(m);
    std::vector<double> coefficient(m);
    std::vector<double> dv_of_df(m);
    // F and dF_i are frozen, so dF_i / F^2 is the same at every t and is worked out once.
    for (std::size_t i = 0; i < m; ++i) dv_of_df[i] = finv * finv * frozen.df[i];
    const CompressedRows& rows = strategy.rows();
    const std::vector<SparseZEntry>& z_entries = strategy.sparse_z().entries;

    for (std::size_t t = from; t < n; ++t) {
        // A stop request ends the steps early; the caller discards what they summed.
        if (t % kFrozenTangentStopSpacing == 0 && interruption::stop_requested()) break;
        // The loop does not test y[t] for a missing value: a NaN would spread into a and the
        // tangents, so the caller must end the range before the next gap.
        const double v = (y[t] - strategy.observe(a.data())) - (t < d.size() ? d[t] : 0.0);
        // From -0.0, subtracting x gives exactly -x, the sign of a zero included; from 0.0,
        // subtracting a zero would give 0.0 where negation gives -0.0.
        for (std::size_t i = 0; i < m; ++i) dv[i] = -0.0;
        for (const SparseZEntry& e : z_entries) {
            const double* daj = da.data() + e.index * m;
            for (std::size_t i = 0; i < m; ++i) dv[i] -= e.value * daj[i];
        }
        for (const std::size_t i : moving_obs) {
            const std::vector<double>& dd = sd.d_obs_intercept[i];
            dv[i] -= t < dd.size() ? dd[t] : 0.0;
        }
        // Steps before burn still move a and da but add nothing to the sink or the sums.
        if (t >= burn) {
            sink.record(dv, frozen.df, v, finv);
            sums.v2_over_f += v * v * finv;
            sums.log_f += log_f;
        }

        // Measurement update of the tangents and the mean.
        const double gain = v * finv;
        // The derivative of v / F by the quotient rule. With v = 2, F = 4, dv = 3 and dF = 2 it is
        // 0.25 * 3 - 2 * (0.0625 * 2) = 0.5, the same as (3 * 4 - 2 * 2) / 16.
        for (std::size_t i = 0; i < m; ++i) coefficient[i] = finv * dv[i] - v * dv_of_df[i];
        for (std::size_t j = 0; j < k; ++j) {
            double* daj = da.data() + j * m;
            const double* dpzj = dpz.data() + j * m;
            for (std::size_t i = 0; i < m; ++i) daj[i] += coefficient[i] * pz[j] + gain * dpzj[i];
        }
        for (std::size_t j = 0; j < k; ++j) a[j] += pz[j] * gain;

        // Prediction: da_i <- T da_i + dT_i a + dc_i(t), then a <- T a + c(t).
        for (std::size_t r = 0; r < k; ++r) {
            double* out = da_next.data() + r * m;
            // After the swap that ends a step, da_next holds older tangents, so each row is
            // cleared before summing.
            for (std::size_t i = 0; i < m; ++i) out[i] = 0.0;
            for (std::size_t e = rows.row_start[r]; e < rows.row_start[r + 1]; ++e) {
                const double value = rows.values[e];
                const double* source = da.data() + rows.cols[e] * m;
                for (std::size_t i = 0; i < m; ++i) out[i] += value * source[i];
            }
        }
        // a is still the filtered mean here; dT_i a needs that value, so the mean is predicted
        // last.
        for (std::size_t i = 0; i < m; ++i)
            for (const SparseEntry& e : sd.d_transition[i]) da_next[e.row * m + i] += e.value * a[e.col];
        for (const std::size_t i : moving_state) {
            const double* dc = sd.d_state_intercept[i].data() + t * k;
            for (std::size_t j = 0; j < k; ++j) da_next[j * m + i] += dc[j];
        }
        da.swap(da_next);
        const double* ct = state_intercept_at(ss.state_intercept, t, k);
        // The callback gets the row sum of T a and adds c(t), or leaves it alone when there is no
        // intercept. The result goes to separate storage because later rows still read the old a.
        strategy.transition_rows(a.data(), next.data(), [&](std::size_t i, double sum) {
            return ct != nullptr ? sum + ct[i] : sum;
        });
        a.swap(next);
    }
    // Also reached after a stop request, and when from >= n, where no step runs and the values go
    // back unchanged.
    std::copy(a.begin(), a.end(), a_out.begin());
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < k; ++j) da_out[i](static_cast<Eigen::Index>(j)) = da[j * m + i];
}

}  // namespace

template <TlkfSink Sink>
void SteadyTangentSteps::run(std::span<const double> y, std::size_t from, std::size_t n, std::size_t burn,
                             Eigen::VectorXd& a, std::vector<Eigen::VectorXd>& da, Sink& sink,
                             LikelihoodSums& sums) const {
    const auto steps = [&]<std::size_t M>() {
        run_steps<M>(strategy_, ss_, sd_, frozen_, y, from, n, burn, a, da, sink, sums);
    };
    // For 2 to 6 tangents m is a compile-time constant, which gives the inner loops over i a fixed
    // length; other counts, zero included, take m from da.size(). Each label must equal its
    // template argument, since run_steps sizes its buffers and indexes da by M.
    switch (da.size()) {
        case 2: steps.template operator()<2>(); break;
        case 3: steps.template operator()<3>(); break;
        case 4: steps.template operator()<4>(); break;
        case 5: steps.template operator()<5>(); break;
        case 6: steps.template operator()<6>(); break;
        default: steps.template operator()<0>(); break;
    }
}

// The body of run() is visible in this file alone, so a further sink type needs its own
// instantiation here and an extern declaration in the header.
template void SteadyTangentSteps::run<ScoreSums>(std::span<const double>, std::size_t, std::size_t, std::size_t,
                                                 Eigen::VectorXd&, std::vector<Eigen::VectorXd>&, ScoreSums&,
                                                 LikelihoodSums&) const;
template void SteadyTangentSteps::run<ObsRecords>(std::span<const double>, std::size_t, std::size_t, std::size_t,
                                                  Eigen::VectorXd&, std::vector<Eigen::VectorXd>&, ObsRecords&,
                                                  LikelihoodSums&) const;

}  // namespace velkora::score
