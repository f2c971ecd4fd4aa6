/*
 * Accumulates the likelihood sums and feeds the sink in three stages that share one tangent state.
 * The diffuse start covers t = 0 to burn, full tangent steps follow in double, and once the
 * covariance settles the remaining observations run on frozen P Z', F and their derivatives. Each
 * stage must resume exactly where the previous one stopped, or observations would be counted twice
 * or skipped.
 */
#include "score/increment_score_pass.hpp"

#include <cmath>
#include <vector>

#include "model/missing.hpp"
#include "score/increment_tangents.hpp"
#include "score/steady_tangent_steps.hpp"
#include "statespace/increments/increment_start.hpp"
#include "statespace/kalman/kalman.hpp"

namespace velkora::score {

template <TlkfSink Sink>
std::optional<LikelihoodSums> increment_score_pass(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                                   const KalmanInit& init, const SystemDerivatives& derivatives,
                                                   Sink& sink) {
    const std::size_t burn = init.burn;
    // Checked before any step runs, so a series with gaps is turned down with the sink still
    // untouched.
    if (has_missing(y.first(n))) return std::nullopt;
    const KalmanStrategy strategy(ss.transition, ss.design);
    LikelihoodSums sums;
    auto after_start = tangents_after_diffuse_start(y, n, ss, init, derivatives, strategy, sink, sums);
    if (!after_start) return std::nullopt;
    TangentState<double>& s = after_start->state;
    const double f_floor = after_start->f_floor;
    // Sized from the state after the start, because compression there can lower r.
    TangentScratch<double> scratch(s.x.rows(), s.x.cols(), s.slots(), s.r);
    SteadyDetector steady(strategy, burn);
    for (std::size_t t = burn + 1; t < n; ++t) {
        // Taken before the step, which overwrites x, so that the detector compares the step's
        // change with the P Z' it started from.
        const double pz_norm2 = s.x.col(0).squaredNorm();
        if (!tangent_step(s, scratch, strategy, ss, derivatives, y, t, burn, f_floor, sink, sums)) return std::nullopt;
        if (!steady.settled(t, scratch.dpz_norm2, pz_norm2, s.x.middleCols(2, s.r), s.m[0], s.f[0]))
            continue;

        // The covariance and its tangents are frozen from here on.
        const std::size_t m = derivatives.n_params;
        // Slot i + 1 starts at column width * (i + 1): with r = 2 the width is 4, so parameter 0
        // has dP Z' in column 4 and da in column 5.
        const Eigen::Index width = s.width();
        const Eigen::VectorXd pz = s.x.col(0);
        Eigen::VectorXd a = s.x.col(1);
        std::vector<Eigen::VectorXd> dpz(m);
        std::vector<Eigen::VectorXd> da(m);
        std::vector<double> df(m);
        for (std::size_t i = 0; i < m; ++i) {
            const Eigen::Index base = width * static_cast<Eigen::Index>(i + 1);
            dpz[i] = s.x.col(base);
            da[i] = s.x.col(base + 1);
            df[i] = s.f[i + 1];
        }
        const FrozenCovariance frozen{pz, s.f[0], dpz, df};
        // Step t has already been recorded, so the frozen steps start at t + 1; they run to n,
        // which is why the loop ends here.
        SteadyTangentSteps(strategy, ss, derivatives, frozen).run(y, t + 1, n, burn, a, da, sink, sums);
        break;
    }
    return sums;
}

// These match the header's extern template declarations; another sink type needs both.
template std::optional<LikelihoodSums> increment_score_pass<ScoreSums>(std::span<const double>, std::size_t,
                                                                      const StateSpace&, const KalmanInit&,
                                                                      const SystemDerivatives&, ScoreSums&);
template std::optional<LikelihoodSums> increment_score_pass<ObsRecords>(std::span<const double>, std::size_t,
                                                                       const StateSpace&, const KalmanInit&,
                                                                       const SystemDerivatives&, ObsRecords&);

}  // namespace velkora::score

