#pragma once
// Coordinates in which the default fit searches when the model has a trend or regressors.
//
// The model's trend is an intercept of the ARMA equation, so the level it implies is the
// intercept divided by phi(1) Phi(1): on a series far from zero the intercept and the AR
// coefficients form a long, narrow valley. Here the trend is the mean of the differenced
// series (in units of its standard deviation, the slope per span of the sample) and each
// regression coefficient is measured in units of the series' scale over its column's.
// Every other entry of the unconstrained vector is the same. The likelihood does not change;
// only the shape of the surface the solver walks does.

#include <optional>
#include <span>
#include <vector>

#include "model/sample_differences.hpp"
#include "model/trend_form.hpp"
#include "model/types.hpp"

namespace velkora::optimizer {

class SarimaxObjective;

class MeanFormMap {
public:
    // The map for the objective's model and data, or nothing when the model has neither
    // trend nor regressors. `observed`: the series and regressors the objective was made
    // from, with differences taken with its model's order.
    static std::optional<MeanFormMap> for_objective(const SarimaxObjective& objective,
                                                    const differencing::SampleDifferences& observed);

    // Unconstrained model coordinates of the point z.
    [[nodiscard]] std::vector<double> to_model(std::span<const double> z) const;
    // The point z of unconstrained model coordinates x; nothing where the AR blocks leave
    // no mean (phi(1) Phi(1) at or near zero) or the values are not finite.
    [[nodiscard]] std::optional<std::vector<double>> to_conditioned(std::span<const double> x) const;
    // The gradient at z of a function whose gradient in model coordinates is g_x (at to_model(z)).
    [[nodiscard]] std::vector<double> pull_back(std::span<const double> z, std::span<const double> g_x) const;

private:
    MeanFormMap(const SarimaxConfig& config, double series_scale, std::size_t n, std::vector<double> exog_units);

    // phi(1) Phi(1) and the lag moment of the AR blocks at the unconstrained point v.
    [[nodiscard]] ArMeanFactors factors(std::span<const double> v) const;
    // Mean-form trend coefficients of z's trend entries.
    [[nodiscard]] std::vector<double> trend_mean(std::span<const double> z) const;

    SarimaxConfig config_;
    std::size_t n_trend_;
    // Mean per unit of the first and the last trend coordinate ("t": the slope alone).
    std::vector<double> trend_units_;
    // Regression coefficient per unit of each regressor coordinate.
    std::vector<double> exog_units_;
};

}  // namespace velkora::optimizer
