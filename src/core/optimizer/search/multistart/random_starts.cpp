/*
 * Generates the start points for the restart strategies, either by jittering x0 or by stepping
 * away from a centre with scales taken from the gradient. The numbers come from a seeded generator
 * whose state moves on with every draw, so the order of coordinates and candidates is part of the
 * result. Scales are computed once per strategy and then shared by its candidates.
 */
#include "optimizer/search/multistart/random_starts.hpp"

#include <algorithm>
#include <cmath>

#include "optimizer/search/cancellation.hpp"

namespace velkora::multistart {

namespace {

// max(a, b) where a NaN operand is ignored.
double max_ignoring_nan(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

}  // namespace

std::uint64_t Lcg::advance() {
    // Unsigned arithmetic wraps at 2^64, which supplies the generator's modulus.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_;
}

// The shift leaves 31 bits, so the largest value is 1 - 2^-31 and 1 is never reached.
double Lcg::next_half_open() { return static_cast<double>(advance() >> 33) * 0x1p-31; }

// The divisor is 2^32 - 1, the largest 32-bit value, so both 0 and 1 can occur.
double Lcg::next_closed() { return static_cast<double>(advance() >> 32) / 4294967295.0; }

std::vector<std::vector<double>> lcg_perturbed_starts(std::span<const double> x0, std::size_t count,
                                                      std::size_t budget_left) {
    std::vector<std::vector<double>> starts;
    if (budget_left == 0) return starts;
    Lcg stream(kPerturbedSeed);
    starts.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::vector<double> start(x0.begin(), x0.end());
        for (double& x : start) {
            // The draw minus 0.5 lies in [-0.5, 0.5), so the shift is at most half the spread: 0.8
            // has spread 0.4 and lands in [0.6, 1.0). The fixed spread near zero keeps a zero
            // coordinate from staying put in every start.
            const double spread = std::abs(x) > 0.1 ? 0.5 * std::abs(x) : 0.1;
            x += spread * (stream.next_half_open() - 0.5);
        }
        starts.push_back(std::move(start));
    }
    return starts;
}

std::vector<std::vector<double>> perturbed_starts_off_ridge(std::span<const double> x0, const SarimaxConfig& config,
                                                            std::size_t count, std::size_t budget_left) {
    std::vector<std::vector<double>> kept;
    // Filtering comes after all the draws, so a rejected start is not replaced and the others are
    // the same as without the filter. Fewer than count may come back, even none.
    for (auto& start : lcg_perturbed_starts(x0, count, budget_left))
        if (optimizer::passes_cancellation_filter(start, config)) kept.push_back(std::move(start));
    return kept;
}

// The centre needs at least as many entries as x0, since both are read at each index.
CandidateScales sensitivity_scales(const optimizer::SolverObjective& objective, std::span<const double> x0,
                                   std::span<const double> centre) {
    const std::size_t m = x0.size();
    auto analytic = objective.analytical_gradient_negloglike(x0);
    // Without a gradient of the right length every entry is 1, which makes all weights equal to 1.
    const std::vector<double> g =
        analytic && analytic->size() == m ? std::move(*analytic) : std::vector<double>(m, 1.0);

    double g_max = 0.0;
    for (double gj : g) g_max = max_ignoring_nan(g_max, std::abs(gj));
    // The floor keeps the division below defined when the gradient is zero throughout; each weight
    // then becomes 0.1.
    g_max = std::max(g_max, 1e-12);

    CandidateScales out;
    out.weights.reserve(m);
    out.scales.reserve(m);
    for (std::size_t j = 0; j < m; ++j) {
        // Weights run from 0.1 to 1: gradient entries 4, 1 and 0 give 1, 0.25 and 0.1. A NaN entry
        // also gets 0.1, so no coordinate is frozen.
        out.weights.push_back(max_ignoring_nan(std::abs(g[j]) / g_max, 0.1));
        const double magnitude = max_ignoring_nan(std::abs(x0[j]), std::abs(centre[j]));
        // The larger magnitude counts: x0 at 1 and the centre at -2 give 1.2. The floor of 0.5
        // lets coordinates near zero move.
        out.scales.push_back(max_ignoring_nan(0.6 * magnitude, 0.5));
    }
    return out;
}

// With scale 0.5, weight 0.1 and amplitude 1.5 a coordinate moves by at most 0.075 either way.
std::vector<double> weighted_candidate(Lcg& stream, std::span<const double> centre,
                                       const CandidateScales& scales, double amplitude) {
    std::vector<double> candidate(centre.begin(), centre.end());
    for (std::size_t j = 0; j < candidate.size(); ++j)
        candidate[j] += amplitude * scales.scales[j] * scales.weights[j] * (2.0 * stream.next_closed() - 1.0);
    return candidate;
}

// The weights are left out here, so sensitivity plays no part: a scale of 0.5 moves a coordinate
// by at most 0.05.
std::vector<double> near_start_candidate(Lcg& stream, std::span<const double> x0, const CandidateScales& scales) {
    std::vector<double> candidate(x0.begin(), x0.end());
    for (std::size_t j = 0; j < candidate.size(); ++j)
        candidate[j] += 0.1 * scales.scales[j] * (2.0 * stream.next_closed() - 1.0);
    return candidate;
}

}  // namespace velkora::multistart
