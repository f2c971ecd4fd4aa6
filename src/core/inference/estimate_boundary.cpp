#include "inference/estimate_boundary.hpp"

#include <cmath>
#include <complex>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "model/params.hpp"
#include "model/polynomial_roots.hpp"
#include "optimizer/search/parameter_bounds.hpp"

namespace velkora::inference {

namespace {

// Log-variances this close to the fits' lower bound count as on it.
constexpr double kLogVarianceMargin = 1e-3;

// The modulus of the root of 1 - c_1 L - ... - c_k L^k nearest to the unit circle, or
// nothing when none lies within the margin.
std::optional<double> root_near_unit_circle(std::span<const double> c) {
    std::optional<double> nearest;
    for (const std::complex<double>& inverse_root : polynomial_roots(c)) {
        // A zero inverse root is a trailing zero coefficient: no root at all.
        if (inverse_root == 0.0) continue;
        const double modulus = 1.0 / std::abs(inverse_root);
        if (std::fabs(modulus - 1.0) >= kUnitCircleMargin) continue;
        if (!nearest || std::fabs(modulus - 1.0) < std::fabs(*nearest - 1.0)) nearest = modulus;
    }
    return nearest;
}

std::vector<double> negated(std::span<const double> theta) {
    std::vector<double> c(theta.begin(), theta.end());
    for (double& v : c) v = -v;
    return c;
}

}  // namespace

std::optional<std::string> boundary_reason(std::span<const double> params, const SarimaxConfig& config) {
    auto split = SarimaxParams::from_flat(params, config);
    if (!split) return std::nullopt;
    const struct {
        const char* name;
        std::vector<double> coefficients;
    } polynomials[] = {{"an AR", split->ar},
                       {"an MA", negated(split->ma)},
                       {"a seasonal AR", split->seasonal_ar},
                       {"a seasonal MA", negated(split->seasonal_ma)}};
    std::vector<std::string> reasons;
    for (const auto& polynomial : polynomials)
        if (auto modulus = root_near_unit_circle(polynomial.coefficients))
            reasons.push_back(fmt::format("{} root of modulus {:.6g}, within {:g} of the unit circle",
                                          polynomial.name, *modulus, kUnitCircleMargin));
    if (split->sigma2 && std::log(*split->sigma2) <= runners::kLogVarianceLowerBound + kLogVarianceMargin)
        reasons.push_back(fmt::format("the variance {:g} at its lower bound", *split->sigma2));
    if (reasons.empty()) return std::nullopt;
    return fmt::format("the estimate lies on the boundary of the parameter space ({}): standard errors from the "
                       "curvature there are not reliable",
                       fmt::join(reasons, "; "));
}

}  // namespace velkora::inference
