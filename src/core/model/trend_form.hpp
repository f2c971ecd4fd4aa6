#pragma once
// The trend of the model is an intercept of the ARMA equation, phi*(L) u_t = c_{t-1} + ...,
// with phi*(L) = phi(L) Phi(L^s). The mean of the (differenced) series it implies,
// mu_t = m0 + m1 t, is what the data show directly; these maps carry one form into the other.

#include <span>
#include <vector>

#include "model/types.hpp"

namespace velkora {

// What the AR side contributes to the maps: phi*(1) and sum_j j a_j for phi*(L) = 1 - sum_j a_j L^j.
struct ArMeanFactors {
    double at_one = 1.0;
    double lag_moment = 0.0;
};

// Factors of the AR lag polynomial [1, -a_1, ..., -a_r] (coefficient of L^i at index i).
ArMeanFactors ar_mean_factors(std::span<const double> ar_poly);
// Factors of phi(L) Phi(L^s) for the given constrained AR and seasonal AR blocks.
ArMeanFactors ar_mean_factors(std::span<const double> ar, std::span<const double> seasonal_ar, std::size_t s);

// Mean-form trend coefficients (m0 for "c", m1 for "t", m0 and m1 for "ct") to the model's
// intercept form. "t" has no constant: its intercept keeps the slope only.
std::vector<double> mean_to_intercept(Trend trend, std::span<const double> mean, const ArMeanFactors& f);
// The inverse map; needs phi*(1) != 0.
std::vector<double> intercept_to_mean(Trend trend, std::span<const double> intercept, const ArMeanFactors& f);

}  // namespace velkora
