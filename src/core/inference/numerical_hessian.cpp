/*
 * Differences a scalar function twice around x, using one shared work point that is moved,
 * evaluated and put back for each value. The function must accept points off x in both directions.
 */
#include "inference/numerical_hessian.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velkora::inference {

// The step is 1e-4 up to |x| = 1 and grows with |x| beyond: 5e-3 at x = 50.
double hessian_step(double x) { return std::fmax(1e-4 * std::fmax(std::fabs(x), 1.0), 1e-5); }

Eigen::MatrixXd numerical_hessian(std::span<const double> x, double f0, const ScalarFunction& f) {
    const std::size_t m = x.size();
    std::vector<double> h(m);
    std::ranges::transform(x, h.begin(), hessian_step);
    std::vector<double> point(x.begin(), x.end());
    // f at x moved by a_i h_i along i and by b_j h_j along j (b_j = 0 for a single move).
    auto moved = [&](std::size_t i, double a, std::size_t j, double b) {
        point[i] += a * h[i];
        point[j] += b * h[j];
        const double value = f(point);
        // Copying x back, rather than subtracting the moves, keeps rounding from building up
        // across evaluations.
        std::ranges::copy(x, point.begin());
        return value;
    };

    Eigen::MatrixXd hessian(m, m);
    for (std::size_t i = 0; i < m; ++i) {
        const auto k = static_cast<Eigen::Index>(i);
        hessian(k, k) = (moved(i, 1.0, i, 0.0) - 2.0 * f0 + moved(i, -1.0, i, 0.0)) / (h[i] * h[i]);
        for (std::size_t j = 0; j < i; ++j) {
            const auto l = static_cast<Eigen::Index>(j);
            const double corners = moved(i, 1.0, j, 1.0) - moved(i, 1.0, j, -1.0) - moved(i, -1.0, j, 1.0) +
                                   moved(i, -1.0, j, -1.0);
            // For f = x_i x_j at the origin the corners sum to 4 h_i h_j, which gives 1. One value
            // fills both halves, so the matrix is exactly symmetric.
            hessian(k, l) = hessian(l, k) = corners / (4.0 * h[i] * h[j]);
        }
    }
    return hessian;
}

}  // namespace velkora::inference
