#pragma once
// The first change of the predicted covariance, P_1 - P_0 = T P0 T' + RQR' - P0 - g g' / F0
// with g = T P0 Z', in the factored form W M W' from which the filter carries its
// covariance by increments. P0 is approximately diffuse on the differencing states and
// solves the stationary covariance equation on the others, so the change moves only the
// few diffuse rows J that T mixes, and their coupling to the rest:
//   W = [E_J, C, g],   M = [[S_JJ, I, 0], [I, 0, 0], [0, 0, -1/F0]],
// with S = T P0 T' + RQR' - P0 and C its columns J outside the rows J. The variance 1e6
// of the diffuse states cancels within the first steps, so the start is in extended precision.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "statespace/system/initialization.hpp"
#include "statespace/kalman/kalman.hpp"
#include "statespace/kalman/kalman_kernels.hpp"

namespace velkora {

using ExtendedMatrix = Eigen::Matrix<long double, Eigen::Dynamic, Eigen::Dynamic>;
using ExtendedRowMatrix = Eigen::Matrix<long double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ExtendedVector = Eigen::Matrix<long double, Eigen::Dynamic, 1>;

// An innovation variance below this share of the first one is taken as none: the running
// sum leaves rounding where the full recursion may find an exact zero.
inline constexpr double kIncrementDegenerateShare = 1e-15;

struct IncrementStart {
    std::vector<Eigen::Index> moving;   // the rows J
    ExtendedRowMatrix w;                // k x (2|J| + 1)
    ExtendedMatrix m;
    ExtendedVector pz;                  // P0 Z'
    ExtendedVector a;                   // the initial state
    long double f = 0.0L;               // F0
};

// Nothing when the change moves outside the rows J beyond the residual of the stationary
// covariance, when W would have more than half as many columns as there are states, or
// when F0 is not positive.
std::optional<IncrementStart> increment_start(const KalmanStrategy& strategy, const KalmanInit& init,
                                              const Eigen::MatrixXd& rqr);

// P T_i' for the row i of a sparse matrix given by its non-zeros (T or one of its
// derivatives) and a symmetric P, in extended precision.
ExtendedVector times_row(std::span<const SparseEntry> entries, const Eigen::MatrixXd& P, Eigen::Index i);

// The increment W M W' (M symmetric) on its fewest directions: U diag(weights) U' with U
// orthonormal, from a thin QR of W = Q R and the eigenvectors of R M R', without the
// directions whose weight's magnitude is at most share_of_largest times the largest's, or
// at most `floor`.
template <class Scalar>
struct IncrementDirections {
    Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> u;
    Eigen::Matrix<Scalar, Eigen::Dynamic, 1> weights;
};
template <class Scalar>
IncrementDirections<Scalar> increment_directions(const Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>& w,
                                                 const Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>& m,
                                                 Scalar share_of_largest, Scalar floor);

// Directions of the increment whose weight falls below this share of the largest are
// rounding left by the diffuse start (of the order of the extended precision) and dropped.
inline constexpr long double kNegligibleDirectionShare = 1e-20L;

// The same without the directions whose weight is rounding left by the diffuse start.
using CompressedIncrement = IncrementDirections<long double>;
CompressedIncrement compress_increment(const ExtendedMatrix& w, const ExtendedMatrix& m);

// Column i of T P T' + RQR' - P for a symmetric P, in extended precision.
ExtendedVector covariance_change_column(const KalmanStrategy& strategy, const Eigen::MatrixXd& P,
                                        const Eigen::MatrixXd& rqr, Eigen::Index i);

// Column c of S over the rows J: its rows J into M(:, c), the rest into W(:, |J| + c).
// The same placement gives the derivatives of W and M from those of S.
void place_change_column(const std::vector<Eigen::Index>& moving, Eigen::Index c, ExtendedVector column,
                         ExtendedRowMatrix& w, ExtendedMatrix& m);

// Whether a step left the covariance unchanged for good: P Z' moved by dpz_norm against its
// size pz_norm, and P by W M W' against F / |Z|^2 (a lower bound of the size of P, so the test
// is at least as strict), each times `settling` (settling_factor: the changes still to come
// included), below the steady tolerance.
template <class Basis>
bool increment_is_quiet(double dpz_change, double settling, const Eigen::MatrixBase<Basis>& w,
                        const Eigen::MatrixXd& m, double f, double z_norm2) {
    if (!(dpz_change * settling < kSteadyTolerance)) return false;
    // |W M W'|_F^2 = trace(M G M G) with G = W'W; products of a few columns, coefficient by
    // coefficient.
    const Eigen::MatrixXd mg = m.lazyProduct(w.transpose().lazyProduct(w));
    const double norm = std::sqrt(std::max(mg.cwiseProduct(mg.transpose()).sum(), 0.0));
    return norm * settling < kSteadyTolerance * std::max(f / z_norm2, 1e-15);
}

// When the filter on increments settles: from kSteadyWarmup steps after the diffuse start,
// once kSteadyRepeats steps in a row left the covariance unchanged for good
// (increment_is_quiet) with a positive finite F.
class SteadyDetector {
public:
    SteadyDetector(const KalmanStrategy& strategy, std::size_t burn) : burn_(burn) {
        // F = Z P Z' <= |Z|^2 |P|: against F / |Z|^2 the test on P is at least as strict.
        for (const SparseZEntry& e : strategy.sparse_z().entries) z_norm2_ += e.value * e.value;
    }

    // After the step at t: the squared norms of the change of P Z' it made and of P Z'
    // before it, and the increment and F after it.
    template <class Basis>
    bool settled(std::size_t t, double dpz_norm2, double pz_norm2, const Eigen::MatrixBase<Basis>& w,
                 const Eigen::MatrixXd& m, double f) {
        const double scale2 = std::max(pz_norm2, 1e-30);   // max(|P Z'|, 1e-15)^2
        const double previous_dpz2 = previous_dpz2_;
        const double previous_scale2 = previous_scale2_;
        previous_dpz2_ = dpz_norm2;
        previous_scale2_ = scale2;
        if (t < burn_ + kSteadyWarmup) return false;
        // The settling factor is at least 1: a change at or above the tolerance is never
        // quiet, and most steps end here without a root or a division.
        if (!(dpz_norm2 < kSteadyTolerance * kSteadyTolerance * scale2)) {
            quiet_steps_ = 0;
            return false;
        }
        const double change = std::sqrt(dpz_norm2 / scale2);
        const double previous = std::sqrt(previous_dpz2 / previous_scale2);
        // The changes still to come extrapolated from the rate of P Z'.
        const bool quiet = increment_is_quiet(change, settling_factor(change, previous), w, m, f, z_norm2_);
        quiet_steps_ = quiet ? quiet_steps_ + 1 : 0;
        return quiet_steps_ >= kSteadyRepeats && f > 0.0 && std::isfinite(f);
    }

private:
    std::size_t burn_;
    double z_norm2_ = 0.0;
    double previous_dpz2_ = 0.0;
    double previous_scale2_ = 1.0;
    std::size_t quiet_steps_ = 0;
};

}  // namespace velkora
