#pragma once
// The conditional-sum-of-squares likelihood: a cheap stand-in for the exact likelihood,
// compared only with other CSS values.

#include <span>
#include <vector>

#include "model/differencing.hpp"
#include "model/params.hpp"
#include "model/types.hpp"

namespace velkora::css {

// CSS log-likelihood of the differenced series at constrained parameters; -inf when the
// series is too short after differencing or the residuals are degenerate. Regressors
// enter only when there is one coefficient per column.
double css_loglike_with_exog(std::span<const double> y, const SarimaxConfig& config,
                             const SarimaxParams& params, std::span<const std::vector<double>> exog = {});

}  // namespace velkora::css

namespace velkora::optimizer {

class CssObjective {
public:
    // `differenced`: the series and its regressors (none when empty) after D seasonal, then d
    // regular differences; it outlives the objective.
    CssObjective(const differencing::DifferencedSample& differenced, const SarimaxConfig& config);

    // Negative CSS log-likelihood at an unconstrained point; the penalty value whenever
    // it cannot be evaluated.
    [[nodiscard]] double cost(std::span<const double> x) const;
    // cost at each point, the same values, with the moving-average recursions of all points
    // run side by side (each a chain of dependent steps: together they keep the processor
    // busy, as the points of a finite-difference gradient can).
    [[nodiscard]] std::vector<double> costs(std::span<const std::vector<double>> points) const;

private:
    const differencing::DifferencedSample& differenced_;
    SarimaxConfig config_;
};

}  // namespace velkora::optimizer
