#include "optimizer/search/misfit.hpp"

#include <cstddef>

#include "inference/diagnostics.hpp"
#include "model/transforms.hpp"

namespace velkora::optimizer {

namespace {

// Far beyond the usual test levels: only a model that plainly misfits the series gets here.
constexpr double kMisfitPValue = 1e-6;
// With fewer AR and MA coefficients a misfit's likelihood had no second maximum worth the
// search in the cases measured.
constexpr std::size_t kSmallestArmaOrder = 3;

}  // namespace

bool misfits_series(const SarimaxObjective& objective, std::span<const double> estimate) {
    const SarimaxConfig& config = objective.config();
    const SarimaxOrder& o = config.order;
    if (o.p + o.q + o.P + o.Q < kSmallestArmaOrder) return false;
    const auto constrained = transform_params_inner(estimate, config, true);
    if (!constrained) return false;
    // Under simple differencing the objective's series is differenced already.
    SarimaxConfig on_series = config;
    if (config.simple_differencing) {
        on_series.simple_differencing = false;
        on_series.order.d = 0;
        on_series.order.D = 0;
    }
    const auto diagnostics =
        inference::compute_diagnostics(*constrained, objective.series(), objective.exog(), on_series);
    return diagnostics && diagnostics->ljung_box_pvalue < kMisfitPValue;
}

}  // namespace velkora::optimizer
