/*
 * Runs the filter and its derivatives over the first n periods, in long double up to
 * last_extended_step and in double from there on. One GapTangents carries the state from step to
 * step, slot 0 for the filter and slot i + 1 for the derivatives by parameter i, and
 * gap_tangent_step moves it on while feeding the sink and the sums. In the double stretch G is
 * frozen once it has settled, and D is compressed on a schedule. Whenever D is then empty,
 * run_settled covers the periods up to the next missing one.
 */
#include "score/gap_score_pass.hpp"

#include <vector>

#include "model/interruption.hpp"
#include "model/missing.hpp"
#include "score/gap_tangents.hpp"
#include "score/increment_tangents.hpp"
#include "score/steady_tangent_steps.hpp"
#include "statespace/increments/gap_increments.hpp"
#include "statespace/increments/increment_start.hpp"

namespace velkora::score {

namespace {

constexpr std::size_t kStepsBetweenStopChecks = 64;

// The frozen steps t = from .. until - 1 once G has settled and D is gone: the state and
// its tangents move on, the covariance and its tangents stay.
template <TlkfSink Sink>
void run_settled(GapTangents<double>& s, const KalmanStrategy& strategy, const StateSpace& ss,
                 const SystemDerivatives& derivatives, std::span<const double> y, std::size_t from,
                 std::size_t until, std::size_t burn, Sink& sink, LikelihoodSums& sums) {
    const std::size_t m = derivatives.n_params;
    // Column 0 of a slot is G Z', which is P Z' here because D is empty, and column 1 is the
    // state. The slots are row-major, so their columns are not contiguous and are copied out.
    const Eigen::VectorXd pz = s.x[0].col(0);
    Eigen::VectorXd a = s.x[0].col(1);
    std::vector<Eigen::VectorXd> dpz(m), da(m);
    std::vector<double> df(m);
    for (std::size_t i = 0; i < m; ++i) {
        dpz[i] = s.x[i + 1].col(0);
        da[i] = s.x[i + 1].col(1);
        df[i] = s.f[i + 1];
    }
    const FrozenCovariance frozen{pz, s.f[0], dpz, df};
    SteadyTangentSteps(strategy, ss, derivatives, frozen).run(y, from, until, burn, a, da, sink, sums);
    s.x[0].col(1) = a;
    for (std::size_t i = 0; i < m; ++i) s.x[i + 1].col(1) = da[i];
}

}  // namespace

bool gap_tangents_pay(std::size_t k_states, const SystemDerivatives& derivatives) {
    std::size_t moving = 0;
    for (std::size_t i = 0; i < derivatives.n_params; ++i)
        if (derivatives.moves_covariance(i)) ++moving;
    const double covariance_slots = static_cast<double>(moving);
    // With 4 moving parameters the factor is 5 / 9: 74 states give 41.1, below the threshold of
    // 44.4, and 106 give 58.9, above it.
    return static_cast<double>(k_states) * (1.0 + covariance_slots) / (1.0 + 2.0 * covariance_slots) >=
           kGapTangentsPay;
}

template <TlkfSink Sink>
std::optional<LikelihoodSums> gap_score_pass(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                             const KalmanInit& init, const SystemDerivatives& derivatives,
                                             Sink& sink) {
    const std::span<const double> series = y.first(n);
    const std::size_t burn = init.burn;
    // At least two periods must follow the burn-in: with burn = 13, n = 14 gives nothing and n =
    // 15 goes on.
    if (n <= burn + 1) return std::nullopt;
    const KalmanStrategy strategy(ss.transition, ss.design);
    auto start = tangents_at_start(ss, init, derivatives, strategy);
    if (!start) return std::nullopt;
    const double f_floor = start->f_floor;
    GapTangents<long double> extended = gap_tangents_from(start->state);
    const Eigen::Index k = extended.x[0].rows();
    const std::size_t extended_end = last_extended_step(series, burn);
    // Tested before the first step, so a refusal here leaves the sink without records.
    if (!extended_steps_take_gaps(series, extended_end, k)) return std::nullopt;

    LikelihoodSums sums;
    double dpz_norm2 = 0.0;
    GapTangentScratch<long double> extended_scratch;
    for (std::size_t t = 0; t <= extended_end; ++t) {
        if (t % kStepsBetweenStopChecks == 0 && interruption::stop_requested()) return sums;
        if (!gap_tangent_step(extended, extended_scratch, strategy, ss, derivatives, series, t, burn, f_floor, sink,
                              sums, dpz_norm2))
            return std::nullopt;
    }
    if (extended_end + 1 == n) return sums;
    // Compressed while still in long double, so that only the directions worth keeping are
    // rounded.
    fewest_gap_directions(extended, kNegligibleDirectionShare, 0.0L);

    GapTangents<double> s = extended.rounded();
    GapTangentScratch<double> scratch;
    SteadyDetector steady(strategy, burn);
    const ResolvedDirectionFloor resolved(strategy.sparse_z());
    bool settled = false;
    CompressionSchedule compressions;
    for (std::size_t t = extended_end + 1; t < n; ++t) {
        if (t % kStepsBetweenStopChecks == 0 && interruption::stop_requested()) break;
        if (settled && s.rd == 0) {
            // P is the settled G up to the next gap.
            const std::size_t gap = next_missing(series, t);
            run_settled(s, strategy, ss, derivatives, series, t, gap, burn, sink, sums);
            if (gap == n) break;
            // The missing period itself is taken below in the same iteration, which gives D its
            // first direction again.
            t = gap;
        }
        // Read before the step, which overwrites column 0 with the next G Z'.
        const double pz_norm2 = s.x[0].col(0).squaredNorm();
        if (!gap_tangent_step(s, scratch, strategy, ss, derivatives, series, t, burn, f_floor, sink, sums, dpz_norm2))
            return std::nullopt;
        // Asked only until it first holds: freeze_g then drops the factors of G that the test
        // reads.
        if (!settled && steady.settled(t, dpz_norm2, pz_norm2, s.x[0].middleCols(2, s.rg), s.mg[0], s.f[0])) {
            freeze_g(s);
            settled = true;
        }
        const Eigen::Index rd = s.rd;
        // Missing periods add a direction each and only this compression removes them. Once it
        // leaves none and G is settled, the next iteration can take run_settled.
        if (compressions.due(t, rd, settled)) {
            fewest_gap_directions(s, 0.0, resolved.at(s.f[0]));
            if (!compressions.compressed(t, rd, s.rd, k)) return std::nullopt;
        }
    }
    return sums;
}

template std::optional<LikelihoodSums> gap_score_pass<ScoreSums>(std::span<const double>, std::size_t,
                                                                const StateSpace&, const KalmanInit&,
                                                                const SystemDerivatives&, ScoreSums&);
template std::optional<LikelihoodSums> gap_score_pass<ObsRecords>(std::span<const double>, std::size_t,
                                                                 const StateSpace&, const KalmanInit&,
                                                                 const SystemDerivatives&, ObsRecords&);

}  // namespace velkora::score
