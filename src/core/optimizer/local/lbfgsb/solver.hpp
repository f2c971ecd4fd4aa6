#pragma once
// L-BFGS-B (Byrd, Lu, Nocedal and Zhu 1995; version 3.0, Morales and Nocedal 2011):
// minimises f within the box l <= x <= u. Each iteration finds the generalized Cauchy point
// of the limited-memory quadratic model, minimises the model over the coordinates still
// free there, and searches the line towards that point. It stops when the projected
// gradient's largest component is at most pgtol, or when an iteration reduces f by at most
// factr * machine epsilon relative to max(|f|, 1). Nothing here writes anywhere.
//
// Ported from L-BFGS-B 3.0, Copyright (c) 2011 Ciyou Zhu, Richard Byrd, Jorge Nocedal and
// Jose Luis Morales, under the BSD-3-Clause licence in LICENSE.txt beside this file.

#include <cstdint>
#include <span>

#include "optimizer/local/lbfgsb/box.hpp"
#include "optimizer/local/lbfgsb/line_search.hpp"

namespace velkora::lbfgsb {

struct Settings {
    std::int64_t m = 10;     // correction pairs kept
    double factr = 1e7;
    double pgtol = 1e-5;
};

// Minimises from x, which is first projected into the box; leaves the last accepted point
// with its value and gradient in x, f and g, and returns the task code of the end.
int minimize(std::span<double> x, double& f, std::span<double> g, const Box& box, const Settings& settings,
             const Evaluate& evaluate);

}  // namespace velkora::lbfgsb
