/*
 * Chains the parameter transform, the split into model parameters and the Kalman filter, passing
 * on the first error met, so a caller gets either a finite log-likelihood or an error.
 */
#include "inference/unconstrained_loglike.hpp"

#include <cmath>

#include "model/params.hpp"
#include "model/transforms.hpp"
#include "statespace/system/pipeline.hpp"

namespace velkora::inference {

Result<double> eval_loglike_at_unconstrained(std::span<const double> x, const SarimaxConfig& config,
                                             std::span<const double> y,
                                             std::span<const std::vector<double>> exog) {
    auto constrained = transform_params_inner(x, config, true);
    if (!constrained) return fail(constrained.error());
    auto params = SarimaxParams::from_flat(*constrained, config);
    if (!params) return fail(params.error());
    auto output = pipeline::kalman_eval(y, *params, config, exog);
    if (!output) return fail(output.error());
    // The filter can succeed and still yield NaN or infinity; turning that into an error keeps it
    // out of comparisons between likelihood values.
    if (!std::isfinite(output->loglike)) return fail(SarimaxError::data_error("non-finite loglike"));
    return output->loglike;
}

}  // namespace velkora::inference
