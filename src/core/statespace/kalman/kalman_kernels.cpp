/*
 * The matrix work of a filter step runs on the non-zeros of T and Z, collected once when the
 * strategy is constructed. T is kept as entries in row order, as diagonal runs of equal values and
 * as compressed rows. The number of its non-zeros decides between general Eigen products and
 * sparse ones for P Z' and the covariance prediction, while predict_state uses the compressed rows
 * in both cases.
 */
#include "statespace/kalman/kalman_kernels.hpp"

#include <algorithm>

#include "statespace/kalman/covariance_kernels.hpp"

namespace velkora {

namespace {
double at(const Eigen::MatrixXd& T, std::size_t i, std::size_t j) {
    return T(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
}

// Starts a run at each entry whose upper-left neighbour does not continue it.
std::vector<SparseRun> diagonal_runs(const Eigen::MatrixXd& T, const std::vector<SparseEntry>& entries,
                                     std::size_t k) {
    std::vector<SparseRun> runs;
    for (const auto& e : entries) {
        // An equal upper-left neighbour means this entry belongs to a run that starts further up.
        // With k = 3 and ones at (0, 1) and (1, 2), the first gives a run of length 2 and the
        // second is skipped. NaN equals nothing, itself included, so it gets a run of length 1.
        if (e.row > 0 && e.col > 0 && at(T, e.row - 1, e.col - 1) == e.value) continue;
        std::size_t length = 1;
        while (e.row + length < k && e.col + length < k && at(T, e.row + length, e.col + length) == e.value)
            ++length;
        runs.push_back({e.row, e.col, length, e.value});
    }
    return runs;
}

// out[0..n) += value * in[0..n)
inline void axpy(double* out, const double* in, std::size_t n, double value) {
    for (std::size_t i = 0; i < n; ++i) out[i] += value * in[i];
}
}  // namespace

SparseT SparseT::from_dense(const Eigen::MatrixXd& T, std::size_t k) {
    SparseT sparse;
    sparse.k = k;
    // A SARIMAX transition has about two non-zeros per row.
    sparse.entries.reserve(2 * k + 8);
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            const double value = at(T, i, j);
            if (value != 0.0) sparse.entries.push_back({i, j, value});
        }
    sparse.runs = diagonal_runs(T, sparse.entries, k);
    return sparse;
}

SparseZ SparseZ::from_dense(const Eigen::VectorXd& Z, std::size_t k) {
    SparseZ sparse;
    sparse.k = k;
    for (std::size_t i = 0; i < k; ++i) {
        const double value = Z(static_cast<Eigen::Index>(i));
        if (value != 0.0) sparse.entries.push_back({i, value});
    }
    return sparse;
}

// T_ and Z_ are references, so both must outlive the strategy. rows_ reads sparse_t_, which works
// because sparse_t_ is declared, and so initialised, before it.
KalmanStrategy::KalmanStrategy(const Eigen::MatrixXd& T, const Eigen::VectorXd& Z)
    : T_(T),
      Z_(Z),
      sparse_t_(SparseT::from_dense(T, static_cast<std::size_t>(T.rows()))),
      rows_(CompressedRows::of(sparse_t_.entries, sparse_t_.k)),
      sparse_z_(SparseZ::from_dense(Z, static_cast<std::size_t>(Z.size()))) {
    const std::size_t k = static_cast<std::size_t>(T.rows());
    // Integer division rounds down: for k = 3 the limit is 4, so at most 3 non-zeros count as
    // sparse, and k = 1 is always dense.
    sparse_ = sparse_t_.entries.size() < (k * k) / 2;
}

void KalmanStrategy::predict_state(const Eigen::VectorXd& a, std::span<const double> c, std::size_t t,
                                   Eigen::VectorXd& out) const {
    const double* ct = state_intercept_at(c, t, static_cast<std::size_t>(a.size()));
    transition_rows(a.data(), out.data(), [ct](std::size_t i, double sum) { return ct != nullptr ? sum + ct[i] : sum; });
}

double KalmanStrategy::compute_pz_and_f(const Eigen::MatrixXd& P, Eigen::VectorXd& pz) const {
    if (!sparse_) {
        pz.noalias() = P * Z_;
        return Z_.dot(pz);
    }
    // setZero keeps the current size, so pz must already hold k values here, whereas the dense
    // assignment above resizes it.
    pz.setZero();
    for (const auto& e : sparse_z_.entries) pz += e.value * P.col(static_cast<Eigen::Index>(e.index));
    double f = 0.0;
    for (const auto& e : sparse_z_.entries) f += e.value * pz(static_cast<Eigen::Index>(e.index));
    return f;
}

void KalmanStrategy::predict_cov(Eigen::MatrixXd& P, const Eigen::MatrixXd& rqr, Eigen::MatrixXd& work) const {
    const auto k = static_cast<std::size_t>(P.rows());
    if (!sparse_) {
        work.noalias() = T_ * P;
        P.noalias() = work * T_.transpose();
        P += rqr;
    } else {
        kernels::right_multiply_transposed(P.data(), work.data(), k, sparse_t_.entries);
        kernels::left_multiply_lower(work.data(), rqr.data(), P.data(), k, sparse_t_.runs);
    }
    // Rounding can leave the two triangles of the dense product slightly different, so the lower
    // one is used for both.
    kernels::mirror_lower(P.data(), k);
}

void KalmanStrategy::downdate(Eigen::MatrixXd& P, const Eigen::VectorXd& pz, double f) {
    kernels::symmetric_downdate(P.data(), pz.data(), static_cast<std::size_t>(P.rows()), f);
}

}  // namespace velkora
