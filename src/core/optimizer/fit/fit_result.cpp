/*
 * Builds the result of a fit by running the Kalman filter once at the final parameters and
 * deriving the information criteria from its likelihood. One builder starts from an optimiser's
 * unconstrained estimate and adds warnings; the other takes constrained parameters as they are.
 * Both split the flat vector into named parameters, share the same evaluation step and then fill
 * in the fields that describe the run. The series must already be prepared, since no differencing
 * is requested here.
 */
#include "optimizer/fit/fit_result.hpp"

#include <cmath>

#include <fmt/format.h>

#include "model/missing.hpp"
#include "model/params.hpp"
#include "model/transforms.hpp"
#include "optimizer/search/cancellation.hpp"
#include "statespace/system/pipeline.hpp"

namespace velkora::optimizer {

namespace {

// The warning text below spells out 0.05 itself, so the two have to change together.
constexpr double kCancellationThreshold = 0.05;

// `flat` and `params` must describe the same values: the first is stored in the result, the second
// is what the filter evaluates.
Result<FitResult> evaluate(std::span<const double> y, const SarimaxConfig& config, std::vector<double> flat,
                           const SarimaxParams& params, std::span<const std::vector<double>> exog) {
    auto output = pipeline::kalman_eval_prepared(y, params, config, exog);
    if (!output) return fail(output.error());
    FitResult result;
    result.params = std::move(flat);
    result.loglike = output->loglike;
    result.scale = output->scale;
    result.n_obs = observed_from(y, 0);
    result.n_params = fit_param_count(config);
    // Comes last because it reads loglike, n_obs and n_params. Iterations, convergence, method and
    // warnings keep their defaults for the builders to set.
    set_information_criteria(result);
    return result;
}

}  // namespace

std::size_t fit_param_count(const SarimaxConfig& config) {
    const SarimaxOrder& o = config.order;
    // The final 1 is the variance. With p = q = 1 and no seasonal, trend or regressor terms the
    // count is 3; differencing orders are fixed, not estimated, and add nothing.
    return o.p + o.q + o.P + o.Q + config.n_exog + trend_param_count(config.trend) + 1;
}

bool has_no_free_parameter(const SarimaxConfig& config) { return config.param_count() == 0; }

void set_information_criteria(FitResult& result) {
    // With loglike -100, 3 parameters and 100 observations, aic is 206 and bic about 213.8. Code
    // that changes n_params afterwards has to call this again, as the direct path of the fit does.
    const auto k = static_cast<double>(result.n_params);
    result.aic = -2.0 * result.loglike + 2.0 * k;
    result.bic = -2.0 * result.loglike + std::log(static_cast<double>(result.n_obs)) * k;
}

Result<FitResult> build_fit_result(std::span<const double> y, const SarimaxConfig& config,
                                   std::span<const double> estimate, std::size_t n_iter, bool converged,
                                   std::string method, std::span<const std::vector<double>> exog) {
    auto constrained = transform_params_inner(estimate, config, true);
    if (!constrained) return fail(constrained.error());
    auto params = SarimaxParams::from_flat(*constrained, config);
    if (!params) return fail(params.error());

    // Warnings do not fail the fit; they travel with the result. The texts are formatted before
    // `method` is moved into it.
    std::vector<std::string> warnings;
    if (!validate_no_near_cancellation(kCancellationThreshold, *params, config.order.p, config.order.q))
        warnings.push_back(fmt::format("near-cancellation detected in fitted ARMA({},{}) parameters (min "
                                       "inverted-root distance < 0.05). Model may be non-identifiable.",
                                       config.order.p, config.order.q));
    if (!converged)
        warnings.push_back(fmt::format("the fit did not converge (method {}, n_iter {}): the estimate may not "
                                       "be the maximum of the likelihood",
                                       method, n_iter));

    // The constrained vector is given away here, after the split into parameters has read it.
    auto result = evaluate(y, config, std::move(*constrained), *params, exog);
    if (!result) return result;
    result->n_iter = n_iter;
    result->converged = converged;
    result->method = std::move(method);
    result->warnings = std::move(warnings);
    return result;
}

Result<FitResult> build_zero_iter_result(std::span<const double> y, const SarimaxConfig& config,
                                         std::span<const double> params, std::string method,
                                         std::span<const std::vector<double>> exog) {
    auto split = SarimaxParams::from_flat(params, config);
    if (!split) return fail(split.error());
    auto result = evaluate(y, config, std::vector<double>(params.begin(), params.end()), *split, exog);
    if (!result) return result;
    // No search took place, so n_iter stays 0 and convergence is claimed only when there was
    // nothing to estimate. The direct path overrides this flag.
    result->converged = has_no_free_parameter(config);
    result->method = std::move(method);
    return result;
}

}  // namespace velkora::optimizer
