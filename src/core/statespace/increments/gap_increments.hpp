#pragma once
// The filter on covariance increments through missing periods. The predicted covariance is
// carried as that of the same filter without gaps plus what the gaps add to it:
//   P_t = G_t + D_t,   G_(t+1) - G_t = Wg Mg Wg',   D_t = Wd Md Wd' (positive semidefinite).
// G steps as the filter on increments does (covariance_increments.hpp). With g = T G Z',
// Fg = Z G Z' and L = T - g Z / Fg its closed loop, the step of an observed period maps
//   D -> L (D - D Z' Z D / F) L'   (F = Fg + Z D Z', the period's innovation variance),
// which keeps the rank of D, and that of a missing period, a prediction without update,
//   D -> T D T' + g g' / Fg,
// one direction more. A step costs a few products with T of the columns of Wg and Wd,
// against the k x k covariance recursion; directions of D that the observations have
// resolved below the steady tolerance are dropped, and once G has settled and D is gone the
// steady filter runs to the next gap.

#include <optional>
#include <algorithm>
#include <cstddef>
#include <span>

#include "statespace/increments/covariance_increments.hpp"
#include "statespace/kalman/kalman.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora {

// What the filter through gaps and the score's pass on it (score/gap_score_pass.hpp) share.
//
// Directions of D whose weight falls below this share of Fg / |Z|^2 (a lower bound of the
// size of P) are dropped: a hundredth of the tolerance at which the filter freezes P.
inline constexpr double kResolvedDirectionShare = 1e-2 * kSteadyTolerance;

// That weight for the design Z and a settled Fg.
class ResolvedDirectionFloor {
public:
    explicit ResolvedDirectionFloor(const SparseZ& design) {
        for (const SparseZEntry& e : design.entries) z_norm2_ += e.value * e.value;
    }
    [[nodiscard]] double at(double fg) const { return kResolvedDirectionShare * fg / z_norm2_; }

private:
    double z_norm2_ = 0.0;
};
// D is brought to its fewest directions whenever it has twice as many columns as after the
// last time, and at least this many.
inline constexpr Eigen::Index kFewestColumnsToCompress = 16;
// Once G has settled, D is also compressed every so many steps per column it has (at least
// kShortestCompressionSpacing), so that it vanishes once the observations have resolved it.
inline constexpr std::size_t kStepsPerColumnBetweenCompressions = 8;
inline constexpr std::size_t kShortestCompressionSpacing = 32;
// A step costs some (2 + entries of a row of T) x k x (columns of D) operations against some
// 4 k^2 for the full recursion: past one direction of D for every two states the full
// recursion is the cheaper. The extended steps, which do not compress D, take at most one
// gap for every four states.
inline constexpr Eigen::Index kStatesPerDirectionKept = 2;
inline constexpr std::size_t kStatesPerExtendedGap = 4;

// When D is brought to its fewest directions, by the rules above.
class CompressionSchedule {
public:
    // Whether D, of rd columns after the step at t, is compressed there.
    [[nodiscard]] bool due(std::size_t t, Eigen::Index rd, bool g_settled) const {
        return rd >= std::max(kFewestColumnsToCompress, 2 * compressed_columns_) ||
               (g_settled && rd > 0 && t >= next_);
    }
    // D compressed at t from rd to `kept` columns, of k states; false when the full
    // recursion is the cheaper from here.
    bool compressed(std::size_t t, Eigen::Index rd, Eigen::Index kept, Eigen::Index k) {
        compressed_columns_ = kept;
        next_ = t + std::max(kShortestCompressionSpacing,
                             kStepsPerColumnBetweenCompressions * static_cast<std::size_t>(rd));
        return kept * kStatesPerDirectionKept <= k;
    }

private:
    Eigen::Index compressed_columns_ = 0;
    std::size_t next_ = 0;
};

// The last step run in extended precision: through the diffuse start and on until the
// periods observed outnumber those of the start, which the diffuse variance needs to
// cancel; the last period when they never do.
std::size_t last_extended_step(std::span<const double> y, std::size_t burn);

// Whether the extended steps through y[0 .. extended_end], which do not compress D, take its
// gaps on k states (at most one for every kStatesPerExtendedGap).
bool extended_steps_take_gaps(std::span<const double> y, std::size_t extended_end, Eigen::Index k);

// The innovations (NaN at missing periods) and likelihood sums over the observed periods
// from the burn on. Nothing when the start has no low-rank form, when an observed period
// has no innovation variance above the floor of the filter on increments, when a stop is
// requested, or when the gaps leave D more directions than half the states (a quarter
// through the start): the full recursion then costs less, and the caller runs it.
std::optional<IncrementFilterRun> filter_through_gaps(std::span<const double> y, const StateSpace& ss,
                                                      const KalmanStrategy& strategy, const KalmanInit& init);

}  // namespace velkora
