#pragma once
// The feasible box of L-BFGS-B: bound kinds, the check of the input, the projection of the
// start, the status of each coordinate and the projected gradient.
//
// Ported from L-BFGS-B 3.0, Copyright (c) 2011 Ciyou Zhu, Richard Byrd, Jorge Nocedal and
// Jose Luis Morales, under the BSD-3-Clause licence in LICENSE.txt beside this file.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velkora::lbfgsb {

// Kind of bounds on one coordinate.
inline constexpr int kUnbounded = 0;
inline constexpr int kLowerOnly = 1;
inline constexpr int kBothBounds = 2;
inline constexpr int kUpperOnly = 3;

// Status of a coordinate, as the Cauchy search and the free-set bookkeeping read it.
inline constexpr int kNeverBounded = -1;   // no bounds at all
inline constexpr int kFreeUnmoved = -3;    // bounded, free, zero gradient component
inline constexpr int kFree = 0;            // bounded and free
inline constexpr int kAtLower = 1;
inline constexpr int kAtUpper = 2;
inline constexpr int kAlwaysFixed = 3;     // lower bound equal to upper bound

struct Box {
    std::span<const double> lower;
    std::span<const double> upper;
    std::span<const int> kind;

    [[nodiscard]] bool has_lower(std::size_t i) const { return kind[i] == kLowerOnly || kind[i] == kBothBounds; }
    [[nodiscard]] bool has_upper(std::size_t i) const { return kind[i] == kBothBounds || kind[i] == kUpperOnly; }
};

// The error task code of invalid input, or 0. Later checks win, as in the reference code.
[[nodiscard]] int check_input(std::size_t n, std::int64_t m, double factr, double pgtol, const Box& box);

struct BoxShape {
    bool constrained = false;   // some coordinate has a bound
    bool boxed = true;          // every coordinate has both bounds
};

// Projects x into the box and sets the first status of every coordinate.
BoxShape project_start(std::span<double> x, const Box& box, std::span<int> status);

// The longest step, at most `limit`, that keeps coordinate i of x + step * d in the box, given
// its components xi and di: 0 when xi is already at the bound it moves towards.
[[nodiscard]] double step_to_bound(const Box& box, std::size_t i, double xi, double di, double limit);

// Infinity norm of the projected gradient.
[[nodiscard]] double projected_gradient_norm(std::span<const double> x, std::span<const double> g, const Box& box);

}  // namespace velkora::lbfgsb
