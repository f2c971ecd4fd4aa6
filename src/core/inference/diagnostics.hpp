#pragma once
// Residual diagnostics of a model at given parameters: Ljung-Box, Jarque-Bera and a
// split-sample variance ratio on the standardized residuals.

#include <cstddef>
#include <span>
#include <vector>

#include "model/error.hpp"
#include "model/types.hpp"

namespace velkora::inference {

struct DiagnosticsResult {
    double ljung_box_stat = 0.0;
    double ljung_box_pvalue = 1.0;
    std::size_t ljung_box_df = 1;
    double jarque_bera_stat = 0.0;
    double jarque_bera_pvalue = 1.0;
    double het_stat = 1.0;
    double het_pvalue = 1.0;
};

// The three tests on the given standardized residuals; n_params is the length of the
// flat parameter vector (it reduces the Ljung-Box degrees of freedom).
DiagnosticsResult diagnose_residuals(std::span<const double> standardized, std::size_t n_params);

// The tests on the standardized residuals of the periods that enter the likelihood: the
// filter's burn-in periods, whose prediction variances carry the diffuse prior, are left
// out as the likelihood leaves them out.
Result<DiagnosticsResult> compute_diagnostics(std::span<const double> params, std::span<const double> y,
                                              std::span<const std::vector<double>> exog,
                                              const SarimaxConfig& config);

}  // namespace velkora::inference
