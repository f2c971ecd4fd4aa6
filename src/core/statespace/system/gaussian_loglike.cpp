/*
 * Turns the accumulated filter sums into a log-likelihood and a scale, refusing non-finite values
 * both on entry and in the result.
 */
#include "statespace/system/gaussian_loglike.hpp"

#include <algorithm>
#include <cmath>

#include "statespace/kalman/kalman.hpp"

namespace velkora {

SarimaxError non_finite_statistics() {
    return SarimaxError::data_error("non-finite Kalman statistics encountered (possible NaN/Inf in inputs)");
}

Result<GaussianLoglike> gaussian_loglike(const LikelihoodSums& sums, std::size_t nobs, double state_var,
                                         bool concentrate_scale) {
    if (!sums.finite()) return fail(non_finite_statistics());
    const double N = static_cast<double>(nobs);
    GaussianLoglike out;
    if (concentrate_scale) {
        // Dividing by this scale makes the quadratic term equal N, hence the constant 0.5 * N
        // below: a sum of 8 over N = 4 gives 2, and 8 / 2 = 4. The 1e-300 floor only keeps the
        // logarithm finite; a zero scale is returned as zero.
        out.scale = sums.v2_over_f / N;
        out.loglike = -0.5 * N * kLn2Pi - 0.5 * N * std::log(std::max(out.scale, 1e-300)) - 0.5 * N -
                      0.5 * sums.log_f;
    } else {
        out.scale = state_var;
        out.loglike = -0.5 * N * kLn2Pi - 0.5 * sums.log_f - 0.5 * sums.v2_over_f;
    }
    if (!std::isfinite(out.loglike) || !std::isfinite(out.scale))
        return fail(SarimaxError::data_error("non-finite loglike/scale produced by Kalman filter"));
    return out;
}

}  // namespace velkora
