#include "score/adjoint_forward.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "score/sinks.hpp"
#include "statespace/increment_start.hpp"
#include "statespace/kalman.hpp"

namespace velkora::score {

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

template <class Scalar>
std::optional<std::size_t> run_full_steps(TangentState<Scalar>& filter, FullSteps<Scalar>& kept, std::size_t from,
                                          std::size_t to, std::size_t every, bool settle, double f_floor,
                                          std::span<const double> y, std::size_t burn, const KalmanStrategy& strategy,
                                          const StateSpace& ss, const SystemDerivatives& derivatives,
                                          LikelihoodSums& sums) {
    const Eigen::Index k = filter.x.rows();
    const Eigen::Index r = filter.r;
    TangentScratch<Scalar> scratch(k, r + 2, 1, r);
    ScoreSums no_tangents(0);
    kept.first = from;
    kept.every = every;
    kept.r = r;
    kept.x.reserve((to - from + every - 1) / every * static_cast<std::size_t>(k * (r + 2)));
    SteadyDetector steady(strategy, burn);
    for (std::size_t t = from; t < to; ++t) {
        const double pz_norm = settle ? static_cast<double>(filter.x.col(0).norm()) : 0.0;
        if ((t - from) % every == 0) {
            kept.x.insert(kept.x.end(), filter.x.data(), filter.x.data() + filter.x.size());
            kept.m.insert(kept.m.end(), filter.m[0].data(), filter.m[0].data() + r * r);
            kept.f.push_back(filter.f[0]);
        }
        if (!tangent_step(filter, scratch, strategy, ss, derivatives, y, t, burn, f_floor, no_tangents, sums))
            return std::nullopt;
        // Only the double-precision steps after the diffuse start may settle.
        if constexpr (std::is_same_v<Scalar, double>) {
            if (settle && steady.settled(t, std::sqrt(scratch.dpz_norm2), pz_norm, filter.x.middleCols(2, r),
                                         filter.m[0], filter.f[0])) {
                kept.end = t + 1;
                return t + 1;
            }
        }
    }
    kept.end = to;
    return to;
}

void SteadySteps::replay(const double* a0, std::size_t t0, std::size_t t1, std::span<const double> y,
                         const KalmanStrategy& strategy, const StateSpace& ss, std::vector<double>& out,
                         LikelihoodSums* sums) const {
    const auto k = static_cast<std::size_t>(pz.size());
    out.resize((t1 - t0 + 1) * k);
    std::copy_n(a0, k, out.begin());
    std::vector<double> updated(k);
    const double finv = 1.0 / f;
    const double log_f = std::log(f);
    for (std::size_t t = t0; t < t1; ++t) {
        const double* a = out.data() + (t - t0) * k;
        const double v = innovation(strategy, ss, y, t, a, 1);
        if (sums != nullptr) {
            sums->v2_over_f += v * v * finv;
            sums->log_f += log_f;
        }
        const double gain = v * finv;
        for (std::size_t j = 0; j < k; ++j) updated[j] = a[j] + pz(static_cast<Eigen::Index>(j)) * gain;
        const double* ct = state_intercept_at(ss.state_intercept, t, k);
        strategy.transition_rows(updated.data(), out.data() + (t + 1 - t0) * k,
                                 [&](std::size_t i, double sum) { return ct != nullptr ? sum + ct[i] : sum; });
    }
}

SteadySteps run_steady_steps(const TangentState<double>& filter, std::size_t from, std::size_t n, std::size_t every,
                             std::span<const double> y, const KalmanStrategy& strategy, const StateSpace& ss,
                             LikelihoodSums& sums) {
    SteadySteps steps{from, n, every, filter.x.col(0), filter.f[0], {}};
    const auto k = static_cast<std::size_t>(filter.x.rows());
    const Eigen::VectorXd a0 = filter.x.col(1);
    if (every == 1) {
        steps.replay(a0.data(), from, n, y, strategy, ss, steps.a, &sums);
        return steps;
    }
    std::vector<double> stretch;
    std::vector<double> a(a0.data(), a0.data() + k);
    for (std::size_t t0 = from; t0 < n; t0 += every) {
        steps.a.insert(steps.a.end(), a.begin(), a.end());
        const std::size_t t1 = std::min(t0 + every, n);
        steps.replay(a.data(), t0, t1, y, strategy, ss, stretch, &sums);
        std::copy_n(stretch.data() + (t1 - t0) * k, k, a.begin());
    }
    return steps;
}

template struct FullSteps<double>;
template struct FullSteps<long double>;
template std::optional<std::size_t> run_full_steps<double>(TangentState<double>&, FullSteps<double>&, std::size_t,
                                                           std::size_t, std::size_t, bool, double,
                                                           std::span<const double>, std::size_t,
                                                           const KalmanStrategy&, const StateSpace&,
                                                           const SystemDerivatives&, LikelihoodSums&);
template std::optional<std::size_t> run_full_steps<long double>(TangentState<long double>&, FullSteps<long double>&,
                                                                std::size_t, std::size_t, std::size_t, bool, double,
                                                                std::span<const double>, std::size_t,
                                                                const KalmanStrategy&, const StateSpace&,
                                                                const SystemDerivatives&, LikelihoodSums&);

}  // namespace velkora::score
