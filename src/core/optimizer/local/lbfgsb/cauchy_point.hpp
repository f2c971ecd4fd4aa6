#pragma once
// The generalized Cauchy point: the first local minimiser of the quadratic model
//   Q(x + s) = g's + s'Bs / 2
// along the projected steepest-descent path P(x - t g), searched segment by segment between
// the breakpoints where coordinates reach their bounds.
//
// Ported from L-BFGS-B 3.0, Copyright (c) 2011 Ciyou Zhu, Richard Byrd, Jorge Nocedal and
// Jose Luis Morales, under the BSD-3-Clause licence in LICENSE.txt beside this file.

#include <span>
#include <vector>

#include <Eigen/Dense>

#include "optimizer/local/lbfgsb/box.hpp"
#include "optimizer/local/lbfgsb/limited_memory.hpp"

namespace velkora::lbfgsb {

// Work vectors of the search, sized once per run: n for the breakpoints, 2m for the rest.
struct CauchyWork {
    Eigen::VectorXd breakpoints;
    std::vector<int> order;
    Eigen::VectorXd direction;
    Eigen::VectorXd p;      // W'd
    Eigen::VectorXd c;      // W'(xcp - x), read afterwards by the subspace step
    Eigen::VectorXd row;    // the row of W of a breakpoint
    Eigen::VectorXd v;

    CauchyWork(Eigen::Index n, Eigen::Index m);
};

// Writes the Cauchy point into xcp and updates the status of every coordinate (at a bound or
// free); projected_norm is the infinity norm of the projected gradient at x.
void cauchy_point(std::span<const double> x, std::span<const double> g, const Box& box, std::span<int> status,
                  const LimitedMemory& memory, double projected_norm, double epsilon, Eigen::VectorXd& xcp,
                  CauchyWork& work);

}  // namespace velkora::lbfgsb
