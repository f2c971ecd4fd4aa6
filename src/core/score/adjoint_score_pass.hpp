#pragma once
// The gradient of the log-likelihood on the covariance increments in reverse mode. The
// filter runs forward once and keeps its state before every step; one pass backwards then
// carries the adjoints of that state (P Z', a, W, M, F) and gathers each parameter's terms
// from the few places it enters a step: the non-zeros of dT, the intercepts. A gradient
// costs a few filter runs, whatever the number of parameters. Where the conditioned start
// applies, the pass begins after it, on the ARMA rows alone where it can
// (score/reduced_system.hpp), and the adjoints there meet the tangents of the conditioning
// (score/conditioned_tangents.hpp); otherwise the steps through the diffuse
// start run, both ways, in extended precision, and at t = 0 the adjoints meet the tangents
// of the start.

#include <optional>
#include <span>
#include <vector>

#include "score/system_derivatives.hpp"
#include "statespace/system/gaussian_loglike.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora::score {

struct AdjointScore {
    LikelihoodSums sums;
    // The score at the scale of the model: the concentrated scale (the mean of v^2 / F over
    // the counted observations) when concentrate_scale is set, else 1. Empty when that
    // concentrated scale is not positive.
    std::vector<double> gradient;
};

// The forward run keeps its state before every step within kept_state_bytes; beyond that
// (long series of large models) it keeps one in about sqrt(n) and the backward pass replays
// the steps between them. Nothing where the increments do not apply (as for the
// tangent-linear pass on them).
inline constexpr std::size_t kKeptStateBytes = std::size_t{64} << 20;
std::optional<AdjointScore> adjoint_score_pass(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                               const KalmanInit& init, const SystemDerivatives& derivatives,
                                               bool concentrate_scale, std::size_t kept_state_bytes = kKeptStateBytes);

}  // namespace velkora::score
