#include "score/steady_tangent_steps.hpp"

#include <cmath>

namespace velkora::score {

SteadyTangentSteps::SteadyTangentSteps(const KalmanStrategy& strategy, const StateSpace& ss,
                                       const SystemDerivatives& derivatives, const FrozenCovariance& frozen)
    : strategy_(strategy), ss_(ss), sd_(derivatives), frozen_(frozen) {}

template <TlkfSink Sink>
void SteadyTangentSteps::run(std::span<const double> y, std::size_t from, std::size_t n, std::size_t burn,
                             Eigen::VectorXd& a_out, std::vector<Eigen::VectorXd>& da_out, Sink& sink,
                             LikelihoodSums& sums) const {
    const std::size_t k = static_cast<std::size_t>(a_out.size());
    const std::size_t m = da_out.size();
    const double f = frozen_.f;
    const double finv = 1.0 / f;
    const double log_f = std::log(f);
    const double* pz = frozen_.pz.data();
    const std::vector<double>& d = ss_.obs_intercept;

    // The state and the tangents side by side: state j of tangent i at da[j * m + i], so a
    // pass over the rows of T moves every tangent at once.
    std::vector<double> a(a_out.begin(), a_out.end());
    std::vector<double> next(k);
    std::vector<double> da(m * k);
    std::vector<double> da_next(m * k);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < k; ++j) da[j * m + i] = da_out[i](static_cast<Eigen::Index>(j));
    std::vector<double> dv(m);
    std::vector<double> coefficient(m);
    const CompressedRows& rows = strategy_.rows();

    for (std::size_t t = from; t < n; ++t) {
        const double v = (y[t] - strategy_.observe(a.data())) - (t < d.size() ? d[t] : 0.0);
        for (std::size_t i = 0; i < m; ++i) {
            const std::vector<double>& dd = sd_.d_obs_intercept[i];
            dv[i] = -(t < dd.size() ? dd[t] : 0.0);
        }
        for (std::size_t i = 0; i < m; ++i) {
            double za = -0.0;
            for (const SparseZEntry& e : strategy_.sparse_z().entries) za += e.value * da[e.index * m + i];
            dv[i] -= za;
        }
        if (t >= burn) {
            sink.record(dv, frozen_.df, v, finv);
            sums.v2_over_f += v * v * finv;
            sums.log_f += log_f;
        }

        // Measurement update of the tangents and the mean.
        const double gain = v * finv;
        for (std::size_t i = 0; i < m; ++i) coefficient[i] = finv * dv[i] - finv * finv * (v * frozen_.df[i]);
        for (std::size_t j = 0; j < k; ++j) {
            double* daj = da.data() + j * m;
            for (std::size_t i = 0; i < m; ++i) daj[i] += coefficient[i] * pz[j];
            for (std::size_t i = 0; i < m; ++i)
                if (frozen_.moves[i]) daj[i] += gain * frozen_.dpz[i](static_cast<Eigen::Index>(j));
        }
        for (std::size_t j = 0; j < k; ++j) a[j] += pz[j] * gain;

        // Prediction: da_i <- T da_i + dT_i a + dc_i(t), then a <- T a + c(t).
        for (std::size_t r = 0; r < k; ++r) {
            double* out = da_next.data() + r * m;
            std::fill(out, out + m, 0.0);
            for (std::size_t e = rows.row_start[r]; e < rows.row_start[r + 1]; ++e) {
                const double value = rows.values[e];
                const double* source = da.data() + rows.cols[e] * m;
                for (std::size_t i = 0; i < m; ++i) out[i] += value * source[i];
            }
        }
        for (std::size_t i = 0; i < m; ++i) {
            for (const SparseEntry& e : sd_.d_transition[i]) da_next[e.row * m + i] += e.value * a[e.col];
            const std::vector<double>& dc = sd_.d_state_intercept[i];
            if (!dc.empty())
                for (std::size_t j = 0; j < k; ++j) da_next[j * m + i] += dc[t * k + j];
        }
        da.swap(da_next);
        const double* ct = state_intercept_at(ss_.state_intercept, t, k);
        strategy_.transition_rows(a.data(), next.data(), [&](std::size_t i, double sum) {
            return ct != nullptr ? sum + ct[i] : sum;
        });
        a.swap(next);
    }
    std::copy(a.begin(), a.end(), a_out.begin());
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < k; ++j) da_out[i](static_cast<Eigen::Index>(j)) = da[j * m + i];
}

template void SteadyTangentSteps::run<ScoreSums>(std::span<const double>, std::size_t, std::size_t, std::size_t,
                                                 Eigen::VectorXd&, std::vector<Eigen::VectorXd>&, ScoreSums&,
                                                 LikelihoodSums&) const;
template void SteadyTangentSteps::run<ObsRecords>(std::span<const double>, std::size_t, std::size_t, std::size_t,
                                                  Eigen::VectorXd&, std::vector<Eigen::VectorXd>&, ObsRecords&,
                                                  LikelihoodSums&) const;

}  // namespace velkora::score
