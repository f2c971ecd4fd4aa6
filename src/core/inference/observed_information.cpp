/*
 * Differences the analytic score around the estimate and negates the resulting Hessian to get the
 * observed information. A warning is attached where the curvature is a poor guide to the errors:
 * at a boundary, or where one-sided differences disagree.
 */
#include "inference/observed_information.hpp"

#include "inference/estimate_boundary.hpp"
#include "inference/gradient_differences.hpp"
#include "inference/hessian_steps.hpp"
#include "model/interruption.hpp"
#include "model/params.hpp"
#include "score/score.hpp"

namespace velkora::inference {

namespace {

constexpr const char* kNotSmooth =
    "the log-likelihood is not smooth at the estimate (its one-sided second differences disagree): standard "
    "errors from its curvature are not reliable";

}  // namespace

Result<ObservedInformation> hessian_information(std::span<const double> y, const SarimaxConfig& config,
                                                std::span<const double> params,
                                                std::span<const std::vector<double>> exog) {
    auto score_at = [&](std::span<const double> point) -> Result<std::vector<double>> {
        auto split = SarimaxParams::from_flat(point, config);
        if (!split) return fail(split.error());
        return score::score_from_params(y, *split, config, exog);
    };
    // A score that fails at the estimate itself is an error; one that fails at a shifted point
    // only leaves NaN in the Hessian.
    auto g0 = score_at(params);
    if (!g0) return fail(g0.error());
    const GradientFunction gradient = [&](std::span<const double> point) {
        // Once asked to stop, the remaining points are not even prepared.
        if (interruption::stop_requested()) return std::vector<double>{};
        auto g = score_at(point);
        // The empty vector is how GradientFunction signals failure, so the error text is dropped
        // here.
        return g ? std::move(*g) : std::vector<double>{};
    };
    const std::vector<double> steps = hessian_steps(params, config, y, exog);
    const DifferencedHessian differenced = hessian_from_gradients(params, steps, *g0, gradient);
    // Asked to stop, the scores fail: their NaN is no Hessian to report.
    if (interruption::stop_requested()) return fail(SarimaxError::data_error(interruption::kStopMessage));

    // The scores are derivatives of the log-likelihood, whose Hessian is negative definite at a
    // regular maximum; the minus sign makes the information positive there.
    ObservedInformation result{-differenced.hessian, boundary_reason(params, config)};
    // The boundary reason takes precedence, as there is room for one caution. A Hessian with NaN
    // entries can still count as smooth, and the inversion then reports it as "failed".
    if (!result.caution && !differenced.smooth) result.caution = kNotSmooth;
    return result;
}

}  // namespace velkora::inference
