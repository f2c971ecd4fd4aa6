#pragma once
// Subspace minimisation: from the Cauchy point, the Newton step of the quadratic model in
// the free coordinates, projected into the box (the direct primal method with the
// correction of Morales and Nocedal 2011: the projection is kept unless it turns the step
// uphill, when the step is cut back to the box instead).
//
// Ported from L-BFGS-B 3.0, Copyright (c) 2011 Ciyou Zhu, Richard Byrd, Jorge Nocedal and
// Jose Luis Morales, under the BSD-3-Clause licence in LICENSE.txt beside this file.

#include <span>

#include <Eigen/Dense>

#include "optimizer/local/lbfgsb/box.hpp"
#include "optimizer/local/lbfgsb/free_set.hpp"
#include "optimizer/local/lbfgsb/limited_memory.hpp"

namespace velkora::lbfgsb {

// The 2m x 2m matrices of the subspace problem: the inner products of S and Y over the free
// and active coordinates, kept from one iteration to the next and updated with the changes
// of the free set, and the LEL' factorisation of
//   K = [-D - Y'ZZ'Y/theta   L_a' - R_z'; L_a - R_z   theta S'AA'S].
class SubspaceMatrix {
public:
    explicit SubspaceMatrix(Eigen::Index m);

    // Forms K for the current free set; false when a Cholesky factorisation fails.
    bool form(const FreeSet& free_set, const LimitedMemory& memory, bool memory_updated);

    [[nodiscard]] const Eigen::MatrixXd& factor() const { return wn_; }

private:
    Eigen::MatrixXd wn_;
    Eigen::MatrixXd wn1_;
};

// Reduced gradient of the model at the Cauchy point z over the free coordinates,
//   r = -Z'(B(z - x) + g),
// into r[0..free); c = W'(z - x) from the Cauchy search, p is work of 2m.
void reduced_gradient(std::span<const double> x, std::span<const double> g, const Eigen::VectorXd& z,
                      const LimitedMemory& memory, const FreeSet& free_set, bool constrained,
                      const Eigen::VectorXd& c, Eigen::VectorXd& p, Eigen::VectorXd& r);

// Moves z from the Cauchy point to the subspace minimiser. On entry r holds the reduced
// gradient; it is overwritten by the Newton direction. x and g are the current iterate and
// its gradient; saved is work of n, wv work of 2m.
void subspace_minimum(std::span<const double> x, std::span<const double> g, const Box& box,
                      const LimitedMemory& memory, const FreeSet& free_set, const SubspaceMatrix& k_matrix,
                      Eigen::VectorXd& z, Eigen::VectorXd& r, Eigen::VectorXd& saved, Eigen::VectorXd& wv);

}  // namespace velkora::lbfgsb
