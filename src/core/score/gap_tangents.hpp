#pragma once
// The tangent-linear steps of the filter through gaps (statespace/increments/gap_increments.hpp):
// the predicted covariance carried as P = G + D, G that of the same filter without gaps
// (P Z', F and the factors Wg, Mg of its change) and D = Wd Md Wd' what the gaps add,
// beside the derivatives of all of it, and of the state, with respect to every parameter.

#include <Eigen/Dense>
#include <span>
#include <vector>

#include "score/increment_tangents.hpp"
#include "score/sinks.hpp"
#include "score/system_derivatives.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/gaussian_loglike.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora::score {

// Slot 0 is the filter, slot 1 + i the derivative in parameter i. Each slot holds by rows
// the columns [G Z', a, Wg, Wd] of x[slot], Mg, Md and Fg = Z G Z'.
template <class Scalar>
struct GapTangents {
    std::vector<RowMatrix<Scalar>> x;
    std::vector<Matrix<Scalar>> mg, md;
    std::vector<Scalar> f;
    Eigen::Index rg = 0;
    Eigen::Index rd = 0;

    [[nodiscard]] std::size_t slots() const { return x.size(); }
    [[nodiscard]] Eigen::Index width() const { return 2 + rg + rd; }
    // The columns of D's directions in a slot.
    [[nodiscard]] auto wd(std::size_t slot) const { return x[slot].middleCols(2 + rg, rd); }
    [[nodiscard]] GapTangents<double> rounded() const;
};

// An increment's observation per slot: z = Z W, mz = M z and what W M W' adds to F (dz,
// dmz = dM z + M dz and dz'mz + z'dmz in the parameters' slots).
template <class Scalar>
struct ObservedIncrement {
    std::vector<Vector<Scalar>> z, mz;
    std::vector<Scalar> added;
};

// What a step works in, kept from step to step so that the steps allocate nothing once
// the shapes have settled: the products with T of every slot's x, and the step's vectors.
template <class Scalar>
struct GapTangentScratch {
    std::vector<RowMatrix<Scalar>> moved;
    ObservedIncrement<Scalar> g_part, d_part;
    std::vector<Scalar> fg_next, variance, dv_over_f;
    std::vector<double> dv, df;
    std::vector<Vector<Scalar>> gain;            // per slot: T (G + D) Z', or its derivative
    std::vector<Vector<Scalar>> new_direction;   // per slot at a gap: g, or dg
    Vector<Scalar> state, moved_state, product, other_product, dg, zg_over_f, zd_over_f, scaled;
};

// The slots of the filter on increments at its start, with no gap direction yet.
GapTangents<long double> gap_tangents_from(const TangentState<long double>& start);

// One step at t for the filter and every tangent: hands an observed period from `burn` on
// to the sink and the sums. False when Fg, or F of an observed period, is not above f_floor.
// Leaves |Wg Mg Z Wg'|^2, the change of G Z' the step made, in dpz_norm2.
template <class Scalar, TlkfSink Sink>
bool gap_tangent_step(GapTangents<Scalar>& s, GapTangentScratch<Scalar>& scratch, const KalmanStrategy& strategy,
                      const StateSpace& ss, const SystemDerivatives& sd, std::span<const double> y, std::size_t t,
                      std::size_t burn, double f_floor, Sink& sink, LikelihoodSums& sums, double& dpz_norm2);

// D on its fewest directions, without those of weight at most `floor` (share_of_largest
// times the largest's at least), the tangents carried to the new directions: with Wd = U A
// on the kept directions U, A = U' Wd and N = A Md A', dU = dWd Md A' N^-1 and dN = A dMd A'.
// D is positive semidefinite, so a direction of no weight carries no derivative either.
template <class Scalar>
void fewest_gap_directions(GapTangents<Scalar>& s, Scalar share_of_largest, Scalar floor);

// G settled: its change and the change's tangents are dropped (P Z' and F stay).
void freeze_g(GapTangents<double>& s);

#define VELKORA_GAP_TANGENT_STEP(Scalar, Sink)                                                                     \
    extern template bool gap_tangent_step<Scalar, Sink>(GapTangents<Scalar>&, GapTangentScratch<Scalar>&,          \
                                                        const KalmanStrategy&, const StateSpace&,                  \
                                                        const SystemDerivatives&, std::span<const double>,         \
                                                        std::size_t, std::size_t, double, Sink&, LikelihoodSums&,  \
                                                        double&);
VELKORA_GAP_TANGENT_STEP(double, ScoreSums)
VELKORA_GAP_TANGENT_STEP(double, ObsRecords)
VELKORA_GAP_TANGENT_STEP(long double, ScoreSums)
VELKORA_GAP_TANGENT_STEP(long double, ObsRecords)
#undef VELKORA_GAP_TANGENT_STEP
extern template void fewest_gap_directions<double>(GapTangents<double>&, double, double);
extern template void fewest_gap_directions<long double>(GapTangents<long double>&, long double, long double);

}  // namespace velkora::score
