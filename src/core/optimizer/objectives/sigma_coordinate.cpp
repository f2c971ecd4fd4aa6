/*
 * Converts points, gradients and bounds by changing the last entry alone and copying the rest, so
 * every span and the bound list must be non-empty.
 */
#include "optimizer/objectives/sigma_coordinate.hpp"

#include <cmath>

namespace velkora::optimizer {

std::vector<double> SigmaCoordinates::to_model(std::span<const double> z) const {
    std::vector<double> x(z.begin(), z.end());
    // Sigma must be positive here: sigma 3 gives log 9, about 2.197, and to_sigma turns that back
    // into 3.
    x.back() = 2.0 * std::log(z.back());
    return x;
}

std::vector<double> SigmaCoordinates::to_sigma(std::span<const double> x) const {
    std::vector<double> z(x.begin(), x.end());
    z.back() = std::exp(0.5 * x.back());
    return z;
}

std::vector<double> SigmaCoordinates::pull_back(std::span<const double> z, std::span<const double> g_x) const {
    std::vector<double> g(g_x.begin(), g_x.end());
    g.back() *= 2.0 / z.back();  // d(log sigma^2)/d(sigma)
    return g;
}

lbfgsb_wrapper::BoundList SigmaCoordinates::bounds(lbfgsb_wrapper::BoundList model_bounds) const {
    auto& variance = model_bounds.back();
    // The exponential is increasing, so a lower bound stays a lower bound; a log-variance bound of
    // 0 becomes sigma 1.
    if (variance.lower) variance.lower = std::exp(0.5 * *variance.lower);
    if (variance.upper) variance.upper = std::exp(0.5 * *variance.upper);
    return model_bounds;
}

}  // namespace velkora::optimizer
