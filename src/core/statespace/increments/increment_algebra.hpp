#pragma once
// The small algebra of one step of the filter on covariance increments, with the change of
// the predicted covariance held as W M W' (W of r columns, M symmetric r x r by columns):
// what a step reads of the increment, and the update of M. The steps that carry W in
// different layouts share it.

#include <Eigen/Core>

#include "statespace/kalman/kalman_kernels.hpp"

namespace velkora {

// z = Z W and mz = M z, for W by rows with row j at w + j * stride; returns z' M z, the
// change of F over the step.
template <class Scalar>
Scalar observe_increment(const SparseZ& design, const Scalar* w, Eigen::Index stride, const Scalar* m,
                         Eigen::Index r, Scalar* z, Scalar* mz) {
    for (Eigen::Index c = 0; c < r; ++c) z[c] = 0.0;
    for (const SparseZEntry& e : design.entries) {
        const Scalar* row = w + static_cast<Eigen::Index>(e.index) * stride;
        for (Eigen::Index c = 0; c < r; ++c) z[c] += static_cast<Scalar>(e.value) * row[c];
    }
    Scalar zmz = 0.0;
    for (Eigen::Index l = 0; l < r; ++l) {
        Scalar sum = 0.0;
        for (Eigen::Index c = 0; c < r; ++c) sum += m[c * r + l] * z[c];
        mz[l] = sum;
        zmz += z[l] * sum;
    }
    return zmz;
}

// M <- M - mz mz' / F_next.
template <class Scalar>
void downdate_increment(Scalar* m, const Scalar* mz, Eigen::Index r, Scalar f_next) {
    for (Eigen::Index c = 0; c < r; ++c) {
        const Scalar scaled = mz[c] / f_next;
        for (Eigen::Index l = 0; l < r; ++l) m[c * r + l] -= mz[l] * scaled;
    }
}

}  // namespace velkora
