#include "model/value_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "model/number_format.hpp"

namespace velkora {

// A non-finite value makes value * 0 a NaN; four running sums keep the pass free of
// branches and of a chain from one value to the next.
bool all_finite(std::span<const double> values) {
    std::array<double, 4> sums{};
    std::size_t i = 0;
    for (; i + 4 <= values.size(); i += 4)
        for (std::size_t lane = 0; lane < 4; ++lane) sums[lane] += values[i + lane] * 0.0;
    for (; i < values.size(); ++i) sums[0] += values[i] * 0.0;
    return !std::isnan((sums[0] + sums[1]) + (sums[2] + sums[3]));
}

Result<void> check_finite_values(std::span<const double> values, std::string_view name) {
    if (all_finite(values)) return {};
    const auto bad = std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
    return fail(SarimaxError::invalid_input(
        fmt::format("{} contains NaN or Inf at index {}", name, bad - values.begin())));
}

Result<void> check_variance(std::span<const double> params, const SarimaxConfig& config) {
    if (config.concentrate_scale || params.size() != config.param_count() || params.back() > 0.0) return {};
    return fail(SarimaxError::invalid_input(
        fmt::format("variance sigma2 must be positive, got {}", plain_double(params.back()))));
}

}  // namespace velkora
