#pragma once
// The steady filter's step for a state of K <= 4 values, kept in registers: the closed loop
//   a' = (T - g Z / F) a + c + g (y - d) / F,
// whose chain from one state to the next is one product and the pairwise sum of a row, the
// innovation beside it. T and Z are dense; their zero entries add nothing to the sums.

#include <Eigen/Dense>
#include <array>
#include <cstddef>

#include "statespace/kalman/kalman_kernels.hpp"

namespace velkora {

// Sum of the N terms by pairs, so that the additions stand log2(N) deep.
template <std::size_t N>
double pairwise_sum(const std::array<double, N>& terms) {
    if constexpr (N == 1) {
        return terms[0];
    } else {
        std::array<double, (N + 1) / 2> halves{};
        for (std::size_t i = 0; i < N / 2; ++i) halves[i] = terms[2 * i] + terms[2 * i + 1];
        if constexpr (N % 2 == 1) halves[N / 2] = terms[N - 1];
        return pairwise_sum(halves);
    }
}

template <std::size_t K>
class ClosedLoop {
public:
    using State = std::array<double, K>;

    // gain = T P Z' and finv = 1 / F of the settled covariance.
    ClosedLoop(const KalmanStrategy& strategy, const Eigen::VectorXd& gain, double finv) : finv_(finv) {
        const CompressedRows& rows = strategy.rows();
        for (std::size_t i = 0; i < K; ++i)
            for (std::size_t e = rows.row_start[i]; e < rows.row_start[i + 1]; ++e)
                matrix_[i][rows.cols[e]] = rows.values[e];
        for (const SparseZEntry& e : strategy.sparse_z().entries) z_[e.index] = e.value;
        for (std::size_t i = 0; i < K; ++i) {
            gain_[i] = gain(static_cast<Eigen::Index>(i));
            for (std::size_t j = 0; j < K; ++j) matrix_[i][j] -= gain_[i] * z_[j] * finv_;
        }
    }

    [[nodiscard]] double innovation(const State& state, double y_t, double d_t) const {
        double za = -0.0;
        for (std::size_t j = 0; j < K; ++j) za += z_[j] * state[j];
        return (y_t - za) - d_t;
    }

    // The next predicted state; ct the state intercept at t (null for none).
    [[nodiscard]] State next(const State& state, double y_t, double d_t, const double* ct) const {
        const double observed = (y_t - d_t) * finv_;
        State out{};
        for (std::size_t i = 0; i < K; ++i) {
            std::array<double, K + 1> terms{};
            for (std::size_t j = 0; j < K; ++j) terms[j] = matrix_[i][j] * state[j];
            terms[K] = gain_[i] * observed + (ct != nullptr ? ct[i] : 0.0);
            out[i] = pairwise_sum(terms);
        }
        return out;
    }

private:
    std::array<std::array<double, K>, K> matrix_{};
    State z_{};
    State gain_{};
    double finv_;
};

}  // namespace velkora
