/*
 * Estimates second derivatives of the CSS objective by differencing its gradient, then shapes them
 * into a symmetric matrix for a local solver. css_curvature moves the parameters to unconstrained
 * coordinates, has css_hessian_columns fill the coefficient columns and sets the variance entry by
 * formula. A failed transform or evaluation gives an empty matrix.
 */
#include "optimizer/objectives/css_curvature.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/transforms.hpp"
#include "optimizer/objective.hpp"
#include "optimizer/objectives/css_objective.hpp"

namespace velkora::optimizer {

namespace {

// Relative step of the central differences: the gradient is analytic, so the error is the
// step's square against the third derivative, with rounding far below it.
constexpr double kStep = 1e-4;

}  // namespace

bool css_hessian_columns(const CssObjective& css, std::span<const double> x, std::span<const std::size_t> columns,
                         Eigen::MatrixXd& hessian) {
    const std::size_t m = x.size();
    std::vector<double> up(m), down(m), shifted(x.begin(), x.end());
    for (std::size_t i : columns) {
        // The step is relative above magnitude 1 and absolute below it: x = 0.5 moves by 1e-4, x =
        // 20 by 2e-3.
        const double step = kStep * std::max(1.0, std::abs(x[i]));
        shifted[i] = x[i] + step;
        const double f_up = css.cost_with_gradient(shifted, up);
        shifted[i] = x[i] - step;
        const double f_down = css.cost_with_gradient(shifted, down);
        shifted[i] = x[i];
        // A failed point comes back with a zero gradient, which would pass for real slopes;
        // columns already written stay in hessian.
        if (f_up >= kPenaltyValue || f_down >= kPenaltyValue) return false;
        for (std::size_t j = 0; j < m; ++j)
            hessian(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(i)) = (up[j] - down[j]) / (2.0 * step);
    }
    return true;
}

Eigen::MatrixXd css_curvature(const differencing::SampleDifferences& sample, const SarimaxConfig& config,
                              std::span<const double> params) {
    auto x = transform_params_inner(params, config, false);
    if (!x || x->empty()) return {};
    const differencing::DifferencedSample& differenced = sample.seasonal_first();
    const CssObjective css(differenced, config);
    const std::size_t m = x->size();
    // The last coordinate is the variance unless the scale is concentrated out; the empty check
    // above keeps m - 1 from wrapping.
    const std::size_t coefficients = config.concentrate_scale ? m : m - 1;
    const auto size = static_cast<Eigen::Index>(m);
    Eigen::MatrixXd hessian = Eigen::MatrixXd::Zero(size, size);
    std::vector<std::size_t> columns(coefficients);
    for (std::size_t i = 0; i < coefficients; ++i) columns[i] = i;
    if (!css_hessian_columns(css, *x, columns, hessian)) return {};
    // Differencing errors leave the two triangles slightly unequal, so they are averaged.
    hessian = (0.5 * (hessian + hessian.transpose())).eval();
    if (coefficients < m) {
        hessian.row(size - 1).setZero();
        hessian.col(size - 1).setZero();
        // With 200 differenced values this is 100; the cleared row and column leave the variance
        // uncoupled from the coefficients.
        hessian(size - 1, size - 1) = 0.5 * static_cast<double>(differenced.series.size());
    }
    return hessian;
}

}  // namespace velkora::optimizer
