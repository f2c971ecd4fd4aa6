#pragma once
// The conditional-sum-of-squares likelihood: a cheap stand-in for the exact likelihood,
// compared only with other CSS values.

#include <optional>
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

// The vectors of one CSS evaluation, kept by an objective so that its evaluations reuse
// their capacity instead of allocating.
struct Workspace {
    // The factors phi(L), Phi(L^s), theta(L), Theta(L^s) and the reduced polynomials.
    std::vector<double> ar_factor, seasonal_ar_factor, ma_factor, seasonal_ma_factor;
    std::vector<double> ar, ma;
    std::vector<std::size_t> ar_lags, ma_lags;   // their lags beyond 0 with a non-zero coefficient
    std::vector<double> u, e;                    // the series less the regression; the residuals
    std::vector<double> lambda, d_ar, d_ma, column;
    std::vector<double> gradient;                // in the order of the flat parameter vector
};

// The CSS log-likelihood of the differenced series w (regressors differenced alike), with
// its gradient in the constrained parameters in `workspace.gradient`, by one pass back over
// the residuals; nothing where the log-likelihood is -inf.
std::optional<double> css_loglike_and_gradient(std::span<const double> w, const SarimaxConfig& config,
                                               const SarimaxParams& params,
                                               std::span<const std::vector<double>> differenced_exog,
                                               Workspace& workspace);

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
    // cost, with its gradient in the unconstrained coordinates into `gradient` (x.size()
    // values; zero with the penalty).
    double cost_with_gradient(std::span<const double> x, std::span<double> gradient) const;

private:
    [[nodiscard]] std::optional<SarimaxParams> params_at(std::span<const double> x) const;

    const differencing::DifferencedSample& differenced_;
    SarimaxConfig config_;
    // Used by the one thread that evaluates the objective.
    mutable css::Workspace workspace_;
};

}  // namespace velkora::optimizer
