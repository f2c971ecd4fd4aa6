#include "inference/gradient_differences.hpp"

#include <cmath>
#include <limits>

namespace velkora::inference {

namespace {

// Relative to sqrt(|H_ii H_jj|), the largest disagreement of one-sided differences (or of
// H_ij and H_ji) taken as rounding and third-derivative terms of a smooth function: those
// are O(h / L) for steps h of 1e-5 and a curvature that changes over L >= 1e-3.
constexpr double kSmoothnessTolerance = 0.1;

// The differences of g along coordinate j, scaled by the step: (g(x + h e_j) - g0) / h in
// `forward`, (g0 - g(x - h e_j)) / h in `backward`; NaN where a gradient failed.
void one_sided_columns(std::span<const double> x, double step, std::size_t j, std::span<const double> g0,
                       const GradientFunction& gradient, Eigen::Ref<Eigen::VectorXd> forward,
                       Eigen::Ref<Eigen::VectorXd> backward) {
    std::vector<double> point(x.begin(), x.end());
    point[j] = x[j] + step;
    const std::vector<double> up = gradient(point);
    point[j] = x[j] - step;
    const std::vector<double> down = gradient(point);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto k = static_cast<Eigen::Index>(i);
        forward(k) = up.size() == x.size() ? (up[i] - g0[i]) / step : std::numeric_limits<double>::quiet_NaN();
        backward(k) = down.size() == x.size() ? (g0[i] - down[i]) / step : std::numeric_limits<double>::quiet_NaN();
    }
}

bool differences_agree(const Eigen::MatrixXd& forward, const Eigen::MatrixXd& backward,
                       const Eigen::MatrixXd& central) {
    const Eigen::Index m = central.rows();
    for (Eigen::Index i = 0; i < m; ++i)
        for (Eigen::Index j = 0; j < m; ++j) {
            const double scale = std::sqrt(std::fabs(central(i, i) * central(j, j)));
            const double allowed = kSmoothnessTolerance * scale;
            if (std::fabs(forward(i, j) - backward(i, j)) > allowed) return false;
            if (std::fabs(central(i, j) - central(j, i)) > allowed) return false;
        }
    return true;
}

}  // namespace

DifferencedHessian hessian_from_gradients(std::span<const double> x, std::span<const double> steps,
                                          std::span<const double> g0, const GradientFunction& gradient) {
    const auto m = static_cast<Eigen::Index>(x.size());
    Eigen::MatrixXd forward(m, m);
    Eigen::MatrixXd backward(m, m);
    for (Eigen::Index j = 0; j < m; ++j) {
        const auto column = static_cast<std::size_t>(j);
        one_sided_columns(x, steps[column], column, g0, gradient, forward.col(j), backward.col(j));
    }
    const Eigen::MatrixXd central = 0.5 * (forward + backward);
    DifferencedHessian result;
    result.hessian = 0.5 * (central + central.transpose());
    // NaN entries pass every comparison: a failed gradient is reported by its NaN alone.
    result.smooth = differences_agree(forward, backward, central);
    return result;
}

}  // namespace velkora::inference
