/*
 * Converts trend coefficients between the intercept of the ARMA equation and the mean of the
 * series, using two sums over the AR polynomial. The factors are computed first and passed to
 * either map; both maps must use the same ones to undo each other.
 */
#include "model/trend_form.hpp"

#include "model/polynomial.hpp"

namespace velkora {

ArMeanFactors ar_mean_factors(std::span<const double> ar_poly) {
    ArMeanFactors f{0.0, 0.0};
    for (std::size_t j = 0; j < ar_poly.size(); ++j) {
        f.at_one += ar_poly[j];
        // ar_poly stores -a_j, so subtracting adds j a_j: [1, -0.5] gives at_one 0.5 and
        // lag_moment 0.5.
        f.lag_moment -= static_cast<double>(j) * ar_poly[j];
    }
    return f;
}

ArMeanFactors ar_mean_factors(std::span<const double> ar, std::span<const double> seasonal_ar, std::size_t s) {
    return ar_mean_factors(polymul(make_ar_poly(ar, ar.size()), make_seasonal_ar_poly(seasonal_ar, s)));
}

// With mu_t = m0 + m1 t, phi*(L) mu_{t+1} = phi*(1) (m0 + m1) + m1 sum_j j a_j + phi*(1) m1 t,
// which is the intercept c_t of step t.
std::vector<double> mean_to_intercept(Trend trend, std::span<const double> mean, const ArMeanFactors& f) {
    switch (trend) {
        case Trend::TrendConstant:
        case Trend::TrendLinear: return {f.at_one * mean[0]};
        case Trend::TrendConstantLinear:
            // With those factors the mean 2 + t becomes the intercept (0.5 * 3 + 0.5, 0.5) = (2,
            // 0.5).
            return {f.at_one * (mean[0] + mean[1]) + mean[1] * f.lag_moment, f.at_one * mean[1]};
        case Trend::TrendNone: break;
    }
    return {};
}

std::vector<double> intercept_to_mean(Trend trend, std::span<const double> intercept, const ArMeanFactors& f) {
    switch (trend) {
        case Trend::TrendConstant:
        case Trend::TrendLinear: return {intercept[0] / f.at_one};
        case Trend::TrendConstantLinear: {
            // The slope comes first because the constant needs it: (2, 0.5) gives slope 1, then (2
            // - 0.5) / 0.5 - 1 = 2.
            const double slope = intercept[1] / f.at_one;
            return {(intercept[0] - slope * f.lag_moment) / f.at_one - slope, slope};
        }
        case Trend::TrendNone: break;
    }
    return {};
}

}  // namespace velkora
