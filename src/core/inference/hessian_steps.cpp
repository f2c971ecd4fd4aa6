#include "inference/hessian_steps.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "model/sample_scale.hpp"
#include "statespace/system/arma_covariance.hpp"

namespace velkora::inference {

namespace {

constexpr double kRelativeStep = 1e-5;
// Halvings of an AR step before it is left as it is (1e-5 / 2^30 ~ 1e-14).
constexpr int kMaxHalvings = 30;

// Root mean squares of the trend columns (1 and t = 0 .. n-1), then of the regressors.
std::vector<double> regression_column_sizes(const SarimaxConfig& config, std::size_t n,
                                            std::span<const std::vector<double>> exog) {
    const double count = static_cast<double>(n);
    const double time_size = std::sqrt((count - 1.0) * (2.0 * count - 1.0) / 6.0);
    std::vector<double> sizes;
    if (config.trend == Trend::TrendConstant || config.trend == Trend::TrendConstantLinear) sizes.push_back(1.0);
    if (config.trend == Trend::TrendLinear || config.trend == Trend::TrendConstantLinear) sizes.push_back(time_size);
    for (const std::vector<double>& column : exog) sizes.push_back(root_mean_square(column));
    return sizes;
}

bool ar_block_stationary(std::span<const double> block) {
    return ar_is_stationary(Eigen::Map<const Eigen::VectorXd>(block.data(), static_cast<Eigen::Index>(block.size())));
}

// Halves each step of the AR block at `first` until the block moved by it either way is
// stationary.
void keep_ar_block_stationary(std::span<const double> params, std::size_t first, std::size_t length,
                              std::vector<double>& steps) {
    if (length == 0) return;
    std::vector<double> block(params.begin() + static_cast<std::ptrdiff_t>(first),
                              params.begin() + static_cast<std::ptrdiff_t>(first + length));
    if (!ar_block_stationary(block)) return;
    for (std::size_t i = 0; i < length; ++i) {
        double& step = steps[first + i];
        const double centre = block[i];
        for (int halving = 0; halving < kMaxHalvings; ++halving) {
            block[i] = centre + step;
            const bool up = ar_block_stationary(block);
            block[i] = centre - step;
            const bool down = ar_block_stationary(block);
            if (up && down) break;
            step *= 0.5;
        }
        block[i] = centre;
    }
}

}  // namespace

std::vector<double> hessian_steps(std::span<const double> params, const SarimaxConfig& config,
                                  std::span<const double> y, std::span<const std::vector<double>> exog) {
    std::vector<double> steps(params.size());
    const std::vector<double> column_sizes = regression_column_sizes(config, y.size(), exog);
    const double series_size = standard_deviation(y);
    std::size_t i = 0;
    for (double size : column_sizes) {
        // A coefficient's scale is set by the data, not by 1: on a series of scale 1e-3 a
        // step of 1e-5 can be many standard errors.
        const double unit_move = size > 0.0 ? series_size / size : 0.0;
        const double scale = std::max(std::fabs(params[i]), unit_move);
        steps[i] = kRelativeStep * (scale > 0.0 ? scale : 1.0);
        ++i;
    }
    const SarimaxOrder& o = config.order;
    const std::size_t coefficients = o.p + o.q + o.P + o.Q;
    for (std::size_t k = 0; k < coefficients; ++k, ++i)
        steps[i] = kRelativeStep * std::max(std::fabs(params[i]), 1.0);
    if (!config.concentrate_scale) steps[i] = kRelativeStep * std::fabs(params[i]);

    if (config.enforce_stationarity) {
        const std::size_t ar_first = column_sizes.size();
        keep_ar_block_stationary(params, ar_first, o.p, steps);
        keep_ar_block_stationary(params, ar_first + o.p + o.q, o.P, steps);
    }
    return steps;
}

}  // namespace velkora::inference
