#pragma once
// Tests on the AR and MA roots of an estimate: roots close enough to cancel each other, and
// roots at the unit circle.

#include <span>

#include "model/params.hpp"
#include "model/types.hpp"

namespace velkora::optimizer {

// True when the inverted roots of the non-seasonal AR and MA polynomials are all farther
// apart than the threshold (always true without AR or without MA terms).
bool validate_no_near_cancellation(double threshold, const SarimaxParams& params, std::size_t p, std::size_t q);

// At an unconstrained point: the AR and MA roots lie within 0.05 of each other. False when
// the point cannot be mapped to parameters.
bool on_cancellation_ridge(std::span<const double> x, const SarimaxConfig& config);

// The same for the AR and MA blocks and for the seasonal AR and seasonal MA blocks (whose
// roots are those of polynomials in L^s).
bool on_any_cancellation_ridge(std::span<const double> x, const SarimaxConfig& config);

// At an unconstrained point: no AR and MA roots within 0.01 of each other. False when the
// point cannot be mapped to parameters.
bool passes_cancellation_filter(std::span<const double> x, const SarimaxConfig& config);

// Where the inverted AR and MA roots of an estimate lie against the unit circle.
enum class UnitCircleRoots {
    None,              // every modulus at or below the radius
    OverDifferencing,  // beyond it only MA roots at +1 of differenced blocks
    Other,             // any other root beyond it
};

// At an unconstrained point: the roots of the AR, MA, seasonal AR and seasonal MA
// polynomials (the seasonal ones in powers of L^s) with modulus above `radius`. An MA root
// at +1 where the block is differenced (d > 0 for the MA, D > 0 for the seasonal MA) is the
// factor (1 - L) or (1 - L^s) that differencing a deterministic trend or a fixed seasonal
// pattern leaves behind: the likelihood's maximum lies on the boundary there. None when the
// point cannot be mapped to parameters.
UnitCircleRoots unit_circle_roots(std::span<const double> x, const SarimaxConfig& config, double radius);

}  // namespace velkora::optimizer
