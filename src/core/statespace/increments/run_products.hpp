#pragma once
// Products of T with blocks stored by rows over the diagonal runs of T: a run moves a
// segment of consecutive rows, which is one contiguous stretch of a row-major block. The
// shift blocks of the differencing and ARMA states are long runs of ones.

#include <algorithm>
#include <cstddef>
#include <span>

#include "statespace/kalman/kalman_kernels.hpp"

namespace velkora {

// out = T x for x and out of k rows of `width` contiguous values each.
template <class Scalar>
void runs_times_rows(std::span<const SparseRun> runs, const Scalar* x, Scalar* out, std::size_t k,
                     std::size_t width) {
    std::fill(out, out + k * width, Scalar(0));
    for (const SparseRun& run : runs) {
        Scalar* to = out + run.row * width;
        const Scalar* from = x + run.col * width;
        const std::size_t n = run.length * width;
        if (run.value == 1.0) {
            for (std::size_t i = 0; i < n; ++i) to[i] += from[i];
        } else {
            const Scalar value = run.value;
            for (std::size_t i = 0; i < n; ++i) to[i] += value * from[i];
        }
    }
}

// out += T' x for x and out of k rows of `width` contiguous values each.
template <class Scalar>
void add_runs_transpose_times_rows(std::span<const SparseRun> runs, const Scalar* x, Scalar* out,
                                   std::size_t width) {
    for (const SparseRun& run : runs) {
        Scalar* to = out + run.col * width;
        const Scalar* from = x + run.row * width;
        const std::size_t n = run.length * width;
        const Scalar value = run.value;
        for (std::size_t i = 0; i < n; ++i) to[i] += value * from[i];
    }
}

}  // namespace velkora
