#pragma once
// The line search of L-BFGS-B: from x towards the subspace point z along d = z - x, the
// More-Thuente search (ftol 1e-3, gtol 0.9, xtol 0.1, at most 20 evaluations) with every
// trial step kept inside the box. A trial step that overflows (a penalty value) takes the
// search back to its best step, where it ends.
//
// Ported from L-BFGS-B 3.0, Copyright (c) 2011 Ciyou Zhu, Richard Byrd, Jorge Nocedal and
// Jose Luis Morales, under the BSD-3-Clause licence in LICENSE.txt beside this file.

#include <functional>
#include <span>

#include <Eigen/Dense>

#include "optimizer/local/lbfgsb/box.hpp"

namespace velkora::lbfgsb {

// Writes the value and gradient at x into f and g.
using Evaluate = std::function<void(std::span<const double> x, double& f, std::span<double> g)>;

struct LineSearchResult {
    bool accepted = false;      // false: d is not a descent direction or no step was found
    double step = 0.0;
    double slope_start = 0.0;   // g'd at x
    double slope_end = 0.0;     // g'd at the accepted point
    double squared_length = 0.0;   // d'd
};

// On entry x, f, g are the current point; on acceptance they hold the new one, otherwise
// the last point tried (the caller restores its copy of the start).
LineSearchResult line_search(std::span<double> x, double& f, std::span<double> g, const Eigen::VectorXd& z,
                             const Eigen::VectorXd& d, const Eigen::VectorXd& x_start, bool first_iteration,
                             const Box& box, const BoxShape& shape, const Evaluate& evaluate);

}  // namespace velkora::lbfgsb
