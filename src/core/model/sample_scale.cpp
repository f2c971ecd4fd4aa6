/*
 * Reduces a sample to a root mean square, a deviation built on observed_moments, or a yes or no on
 * whether neighbouring values ever differ.
 */
#include "model/sample_scale.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "model/missing.hpp"

namespace velkora {

double root_mean_square(std::span<const double> v) {
    if (v.empty()) return 0.0;
    const double sum = std::inner_product(v.begin(), v.end(), v.begin(), 0.0);
    return std::sqrt(sum / static_cast<double>(v.size()));
}

double standard_deviation(std::span<const double> v) {
    const ObservedMoments moments = observed_moments(v);
    if (moments.count < 2) return 0.0;
    return std::sqrt(moments.squares / static_cast<double>(moments.count));
}

bool is_constant(std::span<const double> v) {
    // NaN differs from itself, so a NaN among two or more values makes the sample not constant.
    return std::adjacent_find(v.begin(), v.end(), [](double a, double b) { return a != b; }) == v.end();
}

}  // namespace velkora
