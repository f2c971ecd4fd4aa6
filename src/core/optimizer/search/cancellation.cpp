/*
 * Judges an estimate by the inverted roots of its AR and MA polynomials: whether an AR root nearly
 * coincides with an MA root, and whether roots lie beyond a given modulus. The functions that take
 * an unconstrained point first map it to constrained parameters, then pass the coefficient blocks
 * to one of two root helpers, one measuring distances and one classifying moduli. Nothing is kept
 * between calls, and a point that cannot be mapped yields a fixed answer instead of an error.
 */
#include "optimizer/search/cancellation.hpp"

#include <algorithm>
#include <complex>
#include <limits>
#include <optional>
#include <vector>

#include "model/polynomial_roots.hpp"
#include "model/transforms.hpp"

namespace velkora::optimizer {

namespace {

// The ridge test is the wider one: roots 0.03 apart lie on the ridge yet still pass the filter.
constexpr double kRidgeThreshold = 0.05;
constexpr double kFilterThreshold = 0.01;

std::optional<SarimaxParams> estimate_params(std::span<const double> x, const SarimaxConfig& config) {
    const auto constrained = transform_params_inner(x, config, true);
    if (!constrained) return std::nullopt;
    auto params = SarimaxParams::from_flat(*constrained, config);
    if (!params) return std::nullopt;
    return std::move(*params);
}

// The AR polynomial subtracts its coefficients and the MA polynomial adds them, so an MA block
// needs its signs flipped before its roots compare with AR roots. An MA(1) coefficient of -1
// becomes 1, an inverted root at +1.
std::vector<double> negated(std::span<const double> v) {
    std::vector<double> out(v.size());
    std::transform(v.begin(), v.end(), out.begin(), [](double c) { return -c; });
    return out;
}

// An inverted root this close to +1 is the unit root of a differencing factor.
constexpr double kDifferencingRootDistance = 0.05;

// Worst case over the inverted roots of one polynomial beyond the radius; an MA root at +1
// of a differenced block counts as over-differencing.
UnitCircleRoots classify_roots(std::span<const double> companion_row, double radius, bool differenced_ma) {
    UnitCircleRoots worst = UnitCircleRoots::None;
    for (const auto& root : polynomial_roots(companion_row)) {
        if (std::abs(root) <= radius) continue;
        // Other is the worst class, so the scan can stop here. With radius 0.98 in a differenced
        // MA block, a root at 0.99 is 0.01 from +1 and passes on, while one at -0.99 returns.
        if (!differenced_ma || std::abs(root - 1.0) >= kDifferencingRootDistance) return UnitCircleRoots::Other;
        worst = UnitCircleRoots::OverDifferencing;
    }
    return worst;
}

// The inverted roots of the AR polynomial with coefficients `ar` and of the MA polynomial
// with `ma` are all farther apart than the threshold.
bool roots_apart(double threshold, std::span<const double> ar, std::span<const double> ma) {
    const auto ar_roots = polynomial_roots(ar);
    const auto ma_roots = polynomial_roots(negated(ma));
    // Stays infinite when either block has no roots, which then counts as apart.
    double closest = std::numeric_limits<double>::infinity();
    for (const auto& a : ar_roots)
        for (const auto& m : ma_roots) closest = std::min(closest, std::abs(a - m));
    return threshold < closest;
}

}  // namespace

bool validate_no_near_cancellation(double threshold, const SarimaxParams& params, std::size_t p, std::size_t q) {
    return p == 0 || q == 0 || roots_apart(threshold, params.ar, params.ma);
}

bool on_cancellation_ridge(std::span<const double> x, const SarimaxConfig& config) {
    if (config.order.p == 0 || config.order.q == 0) return false;
    const auto params = estimate_params(x, config);
    return params && !validate_no_near_cancellation(kRidgeThreshold, *params, config.order.p, config.order.q);
}

bool on_any_cancellation_ridge(std::span<const double> x, const SarimaxConfig& config) {
    const SarimaxOrder& o = config.order;
    // Mapping is skipped only when neither the regular nor the seasonal pair has both sides.
    if ((o.p == 0 || o.q == 0) && (o.P == 0 || o.Q == 0)) return false;
    const auto params = estimate_params(x, config);
    if (!params) return false;
    const bool seasonal_apart =
        o.P == 0 || o.Q == 0 || roots_apart(kRidgeThreshold, params->seasonal_ar, params->seasonal_ma);
    return !validate_no_near_cancellation(kRidgeThreshold, *params, o.p, o.q) || !seasonal_apart;
}

bool passes_cancellation_filter(std::span<const double> x, const SarimaxConfig& config) {
    if (config.order.p == 0 || config.order.q == 0) return true;
    const auto params = estimate_params(x, config);
    return params && validate_no_near_cancellation(kFilterThreshold, *params, config.order.p, config.order.q);
}

UnitCircleRoots unit_circle_roots(std::span<const double> x, const SarimaxConfig& config, double radius) {
    const auto params = estimate_params(x, config);
    if (!params) return UnitCircleRoots::None;
    const UnitCircleRoots blocks[] = {
        classify_roots(params->ar, radius, false),
        classify_roots(negated(params->ma), radius, config.order.d > 0),
        classify_roots(params->seasonal_ar, radius, false),
        classify_roots(negated(params->seasonal_ma), radius, config.order.D > 0),
    };
    // Relies on the enumerators being declared from mildest to worst: one block with Other
    // outranks OverDifferencing in another.
    return *std::max_element(std::begin(blocks), std::end(blocks));
}

}  // namespace velkora::optimizer
