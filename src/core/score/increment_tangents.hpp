#pragma once
// The tangent-linear steps of the filter on covariance increments: the filter that carries
// its covariance by the factors W, M of its change (statespace/increments/covariance_increments.hpp)
// run beside the derivatives of its state, P Z', a, F, W and M with respect to every
// parameter, through the diffuse start in extended precision and on in double.

#include <Eigen/Dense>
#include <optional>
#include <span>
#include <vector>

#include "score/sinks.hpp"
#include "score/system_derivatives.hpp"
#include "statespace/system/gaussian_loglike.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/increments/scalar_matrices.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora::score {

// v_t for the predicted state a, whose entry j is at a[j * stride].
template <class Scalar>
Scalar innovation(const KalmanStrategy& strategy, const StateSpace& ss, std::span<const double> y, std::size_t t,
                  const Scalar* a, std::size_t stride) {
    Scalar za = 0.0;
    for (const SparseZEntry& e : strategy.sparse_z().entries) za += static_cast<Scalar>(e.value) * a[e.index * stride];
    const double d_t = t < ss.obs_intercept.size() ? ss.obs_intercept[t] : 0.0;
    return (static_cast<Scalar>(y[t]) - za) - static_cast<Scalar>(d_t);
}

// The filter and its tangents. Slot 0 is the filter, slot 1 + i the derivative with
// respect to parameter i; slot s holds the columns [P Z', a, W] of x from s * (r + 2) on,
// M (or dM_i) in m[s] and F (or dF_i) in f[s]. x is stored by rows, so that one pass over
// the diagonal runs of T moves every column at once.
template <class Scalar>
struct TangentState {
    RowMatrix<Scalar> x;
    std::vector<Matrix<Scalar>> m;
    std::vector<Scalar> f;
    Eigen::Index r = 0;

    [[nodiscard]] Eigen::Index width() const { return r + 2; }
    [[nodiscard]] std::size_t slots() const { return m.size(); }

    [[nodiscard]] TangentState<double> rounded() const {
        TangentState<double> out{x.template cast<double>(), {}, {}, r};
        for (const auto& block : m) out.m.push_back(block.template cast<double>());
        for (const Scalar value : f) out.f.push_back(static_cast<double>(value));
        return out;
    }
};

template <class Scalar>
struct TangentScratch {
    RowMatrix<Scalar> next;                 // T x, then the next x
    std::vector<Vector<Scalar>> z, mz;      // Z W and M Z W' per slot (dM z + M dz for tangents)
    std::vector<Scalar> f_next;
    std::vector<Scalar> dv_over_f;          // d(v / F)_i, slot 1 + i
    std::vector<double> dv, df;
    double dpz_norm2 = 0.0;                 // |W M Z W'|^2 of the filter's step
    TangentScratch(Eigen::Index k, Eigen::Index cols, std::size_t slots, Eigen::Index r)
        : next(k, cols), z(slots, Vector<Scalar>(r)), mz(slots, Vector<Scalar>(r)), f_next(slots),
          dv_over_f(slots, 0.0), dv(slots - 1), df(slots - 1) {}
};

// One step at time t for the filter and every tangent: hands the step to the sink and the
// sums when t >= burn. False when F_t is not above f_floor.
template <class Scalar, TlkfSink Sink>
bool tangent_step(TangentState<Scalar>& s, TangentScratch<Scalar>& scratch, const KalmanStrategy& strategy,
                  const StateSpace& ss, const SystemDerivatives& sd, std::span<const double> y, std::size_t t,
                  std::size_t burn, double f_floor, Sink& sink, LikelihoodSums& sums);

// The filter and its tangents at t = 0, on the fewest directions where that loses nothing;
// with the floor below which an innovation variance counts as none (a share of F_0).
// Nothing when the increments do not apply: their start has no low-rank form.
template <class Scalar>
struct TangentsAt {
    TangentState<Scalar> state;
    double f_floor = 0.0;
};
std::optional<TangentsAt<long double>> tangents_at_start(const StateSpace& ss, const KalmanInit& init,
                                                         const SystemDerivatives& derivatives,
                                                         const KalmanStrategy& strategy);

// The filter and its tangents at t = burn + 1, in double, after the steps t = 0 .. burn
// (handed to the sink and the sums) in extended precision. Nothing when the increments do
// not apply, or a step has no positive innovation variance.
template <TlkfSink Sink>
std::optional<TangentsAt<double>> tangents_after_diffuse_start(std::span<const double> y, std::size_t n,
                                                               const StateSpace& ss, const KalmanInit& init,
                                                               const SystemDerivatives& derivatives,
                                                               const KalmanStrategy& strategy, Sink& sink,
                                                               LikelihoodSums& sums);

#define VELKORA_TANGENT_STEP(Scalar, Sink)                                                                        \
    extern template bool tangent_step<Scalar, Sink>(TangentState<Scalar>&, TangentScratch<Scalar>&,               \
                                                    const KalmanStrategy&, const StateSpace&,                     \
                                                    const SystemDerivatives&, std::span<const double>, std::size_t, \
                                                    std::size_t, double, Sink&, LikelihoodSums&);
VELKORA_TANGENT_STEP(double, ScoreSums)
VELKORA_TANGENT_STEP(double, ObsRecords)
VELKORA_TANGENT_STEP(long double, ScoreSums)
#undef VELKORA_TANGENT_STEP
extern template std::optional<TangentsAt<double>> tangents_after_diffuse_start<ScoreSums>(
    std::span<const double>, std::size_t, const StateSpace&, const KalmanInit&, const SystemDerivatives&,
    const KalmanStrategy&, ScoreSums&, LikelihoodSums&);
extern template std::optional<TangentsAt<double>> tangents_after_diffuse_start<ObsRecords>(
    std::span<const double>, std::size_t, const StateSpace&, const KalmanInit&, const SystemDerivatives&,
    const KalmanStrategy&, ObsRecords&, LikelihoodSums&);

}  // namespace velkora::score
