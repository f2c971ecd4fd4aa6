#pragma once
// The forward half of the reverse-mode score: the filter on covariance increments run
// alone, keeping the states the backward pass needs. A run keeps every state, or, when
// that would take too much memory, one in `every` (checkpoints) from which a stretch of
// steps is replayed, identically, when the backward pass reaches it.

#include <Eigen/Dense>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "score/increment_tangents.hpp"
#include "statespace/system/gaussian_loglike.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora::score {

// The filter's states before the full steps first + j * every (j = 0, 1, ...) up to end,
// [P Z', a, W] by rows, M and F, in the precision the steps ran in.
template <class Scalar>
struct FullSteps {
    std::size_t first = 0;
    std::size_t end = 0;
    std::size_t every = 1;
    Eigen::Index r = 0;
    std::vector<Scalar> x;
    std::vector<Scalar> m;
    std::vector<Scalar> f;

    // The filter as kept before step first + j * every.
    [[nodiscard]] TangentState<Scalar> state(std::size_t j, Eigen::Index k) const;
};

// Full steps t = from .. to-1 of the filter (slot 0 of a tangent state), keeping the state
// before every `every`-th of them. With `settle` the run stops after the step at which the
// covariance has settled (the steady test of the filter; double precision only). The step
// after the last one run, or nothing when a step has no positive innovation variance.
template <class Scalar>
std::optional<std::size_t> run_full_steps(TangentState<Scalar>& filter, FullSteps<Scalar>& kept, std::size_t from,
                                          std::size_t to, std::size_t every, bool settle, double f_floor,
                                          std::span<const double> y, std::size_t burn, const KalmanStrategy& strategy,
                                          const StateSpace& ss, LikelihoodSums& sums);

// The steady steps a <- T (a + P Z' v / F) + c with P Z' and F frozen, for t = from ..
// end-1: the predicted states at from + j * every kept.
struct SteadySteps {
    std::size_t from = 0;
    std::size_t end = 0;
    std::size_t every = 1;
    Eigen::VectorXd pz;
    double f = 0.0;
    std::vector<double> a;

    // The predicted states of t = t0 .. t1 (both included) from the one at t0 into out,
    // k values each; the likelihood terms of t0 .. t1-1 are added to sums when given.
    void replay(const double* a0, std::size_t t0, std::size_t t1, std::span<const double> y,
                const KalmanStrategy& strategy, const StateSpace& ss, std::vector<double>& out,
                LikelihoodSums* sums) const;
};

// The steady steps from the filter's settled state, from `from` to n.
SteadySteps run_steady_steps(const TangentState<double>& filter, std::size_t from, std::size_t n, std::size_t every,
                             std::span<const double> y, const KalmanStrategy& strategy, const StateSpace& ss,
                             LikelihoodSums& sums);

extern template std::optional<std::size_t> run_full_steps<double>(
    TangentState<double>&, FullSteps<double>&, std::size_t, std::size_t, std::size_t, bool, double,
    std::span<const double>, std::size_t, const KalmanStrategy&, const StateSpace&, LikelihoodSums&);
extern template std::optional<std::size_t> run_full_steps<long double>(
    TangentState<long double>&, FullSteps<long double>&, std::size_t, std::size_t, std::size_t, bool, double,
    std::span<const double>, std::size_t, const KalmanStrategy&, const StateSpace&, LikelihoodSums&);

}  // namespace velkora::score
