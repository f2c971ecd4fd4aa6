/*
 * Recomputes a model's residuals at given parameters, cuts off the burn-in and the missing
 * periods, and runs three tests on what remains. A flat vector that cannot be split, or a residual
 * pass that fails, returns its error before a test is run.
 */
#include "inference/diagnostics.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "forecast/residuals.hpp"
#include "inference/residual_tests.hpp"
#include "model/missing.hpp"
#include "model/params.hpp"

namespace velkora::inference {

DiagnosticsResult diagnose_residuals(std::span<const double> standardized, std::size_t n_params) {
    const LjungBoxStatistic ljung_box_test = ljung_box(standardized, n_params);
    const TestStatistic normality = jarque_bera(standardized);
    const TestStatistic heteroskedasticity = variance_ratio(standardized);
    // Filled by position, so the order must follow the fields of DiagnosticsResult.
    return {ljung_box_test.stat, ljung_box_test.pvalue, ljung_box_test.df, normality.stat, normality.pvalue,
            heteroskedasticity.stat, heteroskedasticity.pvalue};
}

Result<DiagnosticsResult> compute_diagnostics(std::span<const double> params, std::span<const double> y,
                                              std::span<const std::vector<double>> exog,
                                              const SarimaxConfig& config) {
    auto split = SarimaxParams::from_flat(params, config);
    if (!split) return fail(split.error());
    auto output = residuals_pipeline(y, config, *split, exog);
    if (!output) return fail(output.error());
    // A view into output, which must outlive it; burn must not exceed the number of residuals.
    const std::span<const double> counted = std::span<const double>(output->standardized_residuals)
                                                .subspan(output->burn);
    if (!has_missing(counted)) return diagnose_residuals(counted, params.size());
    // The tests run on the observed residuals, in their order.
    std::vector<double> observed;
    observed.reserve(counted.size());
    // Closes the gaps: with period 5 missing, the residuals of periods 4 and 6 become neighbours,
    // so lags count observed values, not periods.
    std::copy_if(counted.begin(), counted.end(), std::back_inserter(observed), [](double r) { return !is_missing(r); });
    return diagnose_residuals(observed, params.size());
}

}  // namespace velkora::inference
