/*
 * Builds the factors W and M of the first covariance change and reduces such a factored change to
 * few directions. increment_start first finds the rows J that move, working in double, then
 * recomputes just those columns of the change in long double and places each one across W and M.
 * The observation's effect enters last, as one more column with a negative weight.
 * increment_directions works on any W and M of matching sizes and does not depend on how they were
 * built; compress_increment is its long double form with a purely relative cut. The functions
 * share no state and pass everything through arguments and results.
 */
#include "statespace/increments/increment_start.hpp"

#include <algorithm>
#include <cmath>

namespace velkora {

namespace {

// Entries of the first change outside the diffuse rows that move must stay below this
// share of the system's variances: they are the residual of the stationary covariance.
constexpr double kStationaryResidualShare = 1e-10;

// The rows i < n_diffuse in which T P0 T' + RQR' - P0 moves, or nothing when it moves
// elsewhere beyond the stationary residual.
std::optional<std::vector<Eigen::Index>> moving_diffuse_rows(const KalmanStrategy& strategy, const Eigen::MatrixXd& P0,
                                                            const Eigen::MatrixXd& rqr, std::size_t n_diffuse) {
    const Eigen::Index k = P0.rows();
    Eigen::MatrixXd change = P0;
    Eigen::MatrixXd work(k, k);
    strategy.predict_cov(change, rqr, work);
    // predict_cov has overwritten the copy with T P0 T' + RQR', so subtracting P0 leaves the
    // change before any observation.
    change -= P0;

    std::vector<bool> moves(static_cast<std::size_t>(k), false);
    std::vector<Eigen::Index> rows;
    // The test is for exact zeros, so a diffuse row moved by rounding alone also joins J. Rows are
    // pushed in ascending order, and that order fixes the columns of W and M later.
    for (Eigen::Index i = 0; i < std::min<Eigen::Index>(static_cast<Eigen::Index>(n_diffuse), k); ++i)
        if ((change.row(i).array() != 0.0).any()) {
            moves[static_cast<std::size_t>(i)] = true;
            rows.push_back(i);
        }
    // The diffuse rows stay out of the scale, since their large variances would loosen the bound
    // for the stationary rows. With a largest entry of 2, the allowed residual is 2e-10.
    double scale = rqr.cwiseAbs().maxCoeff();
    for (Eigen::Index i = static_cast<Eigen::Index>(n_diffuse); i < k; ++i)
        scale = std::max(scale, P0.row(i).cwiseAbs().maxCoeff());
    const double allowed = kStationaryResidualShare * scale;
    for (Eigen::Index c = 0; c < k; ++c) {
        // Entries with a row or a column in J are exempt because W carries them. What remains is
        // dropped from the increment, so it has to be negligible; the negated comparison also
        // refuses a NaN.
        if (moves[static_cast<std::size_t>(c)]) continue;
        for (Eigen::Index i = 0; i < k; ++i)
            if (!moves[static_cast<std::size_t>(i)] && !(std::abs(change(i, c)) <= allowed)) return std::nullopt;
    }
    return rows;
}

}  // namespace

// P's column e.col stands in for its row, which is why P must be symmetric.
ExtendedVector times_row(std::span<const SparseEntry> entries, const Eigen::MatrixXd& P, Eigen::Index i) {
    ExtendedVector out = ExtendedVector::Zero(P.rows());
    for (const SparseEntry& e : entries)
        if (static_cast<Eigen::Index>(e.row) == i)
            out += P.col(static_cast<Eigen::Index>(e.col)).cast<long double>() * static_cast<long double>(e.value);
    return out;
}

// Forms P T_i' first and then applies T to it, so one column costs no full matrix product.
ExtendedVector covariance_change_column(const KalmanStrategy& strategy, const Eigen::MatrixXd& P,
                                        const Eigen::MatrixXd& rqr, Eigen::Index i) {
    const ExtendedVector tp = times_row(strategy.sparse_t().entries, P, i);
    ExtendedVector column(P.rows());
    strategy.transition_times(tp.data(), column.data());
    column += rqr.col(i).cast<long double>() - P.col(i).cast<long double>();
    return column;
}

// The rows J are cleared from the column once M holds them; left in W they would enter W M W'
// again through both identity blocks. With J = {0, 2} and c = 1, S(0,2) and S(2,2) go to M(0,1)
// and M(1,1), and the rest of column 2 of S goes to column 3 of W.
void place_change_column(const std::vector<Eigen::Index>& moving, Eigen::Index c, ExtendedVector column,
                         ExtendedRowMatrix& w, ExtendedMatrix& m) {
    const auto j = static_cast<Eigen::Index>(moving.size());
    for (Eigen::Index c2 = 0; c2 < j; ++c2) {
        const Eigen::Index row = moving[static_cast<std::size_t>(c2)];
        m(c2, c) = column(row);
        column(row) = 0.0L;
    }
    w.col(j + c) = column;
}

std::optional<IncrementStart> increment_start(const KalmanStrategy& strategy, const KalmanInit& init,
                                              const Eigen::MatrixXd& rqr) {
    const Eigen::MatrixXd& P0 = init.initial_cov;
    const Eigen::Index k = P0.rows();
    // For kind 0 every state counts as diffuse, so any row may move and the stationary residual
    // test has only unmoved rows left to check.
    const std::size_t n_diffuse = init.kind == 0 ? static_cast<std::size_t>(k) : init.k_diffuse;
    const auto rows = moving_diffuse_rows(strategy, P0, rqr, n_diffuse);
    if (!rows) return std::nullopt;
    const auto j = static_cast<Eigen::Index>(rows->size());
    const Eigen::Index r = 2 * j + 1;
    // Two moving rows give r = 5 and so need at least 10 states.
    if (2 * r > k) return std::nullopt;

    IncrementStart s;
    s.moving = std::move(*rows);
    s.w = ExtendedRowMatrix::Zero(k, r);
    s.m = ExtendedMatrix::Zero(r, r);
    for (Eigen::Index c = 0; c < j; ++c) {
        place_change_column(s.moving, c, covariance_change_column(strategy, P0, rqr, s.moving[static_cast<std::size_t>(c)]),
                            s.w, s.m);
        s.w(s.moving[static_cast<std::size_t>(c)], c) = 1.0L;
        // Both identity blocks are set to keep M symmetric: one yields C E_J', the other its
        // transpose.
        s.m(c, j + c) = s.m(j + c, c) = 1.0L;
    }
    s.pz = ExtendedVector::Zero(k);
    for (const SparseZEntry& e : strategy.sparse_z().entries)
        s.pz += P0.col(static_cast<Eigen::Index>(e.index)).cast<long double>() * static_cast<long double>(e.value);
    s.f = strategy.observe(s.pz.data());
    if (!(s.f > 0.0L)) return std::nullopt;
    ExtendedVector g(k);
    strategy.transition_times(s.pz.data(), g.data());
    s.w.col(2 * j) = g;
    // This weight turns the last column into -g g' / F0, the reduction from observing the first
    // period.
    s.m(2 * j, 2 * j) = -1.0L / s.f;
    s.a = init.initial_state.cast<long double>();
    return s;
}

// With W = Q R the increment is Q (R M R') Q', so an eigenvector v of the small middle matrix
// gives the direction Q v with its eigenvalue as weight.
template <class Scalar>
IncrementDirections<Scalar> increment_directions(const Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>& w,
                                                 const Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>& m,
                                                 Scalar share_of_largest, Scalar floor) {
    using Dense = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
    // W has rank at most min(k, r): a W of more columns than rows has a square R.
    const Eigen::Index r = std::min(w.rows(), w.cols());
    // An empty W returns early, as the largest coefficient below is undefined for an empty vector.
    if (r == 0) return {Dense(w.rows(), 0), Eigen::Matrix<Scalar, Eigen::Dynamic, 1>(0)};
    const Eigen::HouseholderQR<Dense> qr{w};
    const Dense q = qr.householderQ() * Dense::Identity(w.rows(), r);
    // matrixQR keeps the Householder vectors below the diagonal; the triangular view replaces them
    // with zeros.
    const Dense upper = qr.matrixQR().topRows(r).template triangularView<Eigen::Upper>();
    const Dense weights = upper * m * upper.transpose();
    // Averaging with the transpose removes the rounding asymmetry of the product; the solver reads
    // only one triangle.
    const Eigen::SelfAdjointEigenSolver<Dense> eigen(Scalar(0.5) * (weights + weights.transpose()));
    const auto& values = eigen.eigenvalues();
    // Magnitudes are compared because weights can be negative. Weights -3, 1e-25 and 4 with a
    // share of 1e-20 give a cut of 4e-20 and keep -3 and 4. The comparison below is strict, so an
    // increment of zero keeps no direction even with a floor of 0.
    const Scalar cut = std::max(share_of_largest * values.cwiseAbs().maxCoeff(), floor);
    std::vector<Eigen::Index> kept;
    for (Eigen::Index i = 0; i < r; ++i)
        if (std::abs(values(i)) > cut) kept.push_back(i);
    IncrementDirections<Scalar> out{Dense(w.rows(), static_cast<Eigen::Index>(kept.size())),
                                    Eigen::Matrix<Scalar, Eigen::Dynamic, 1>(static_cast<Eigen::Index>(kept.size()))};
    for (std::size_t c = 0; c < kept.size(); ++c) {
        out.u.col(static_cast<Eigen::Index>(c)) = q * eigen.eigenvectors().col(kept[c]);
        out.weights(static_cast<Eigen::Index>(c)) = values(kept[c]);
    }
    return out;
}

// The template's body is visible only here, so another scalar type needs its own instantiation to
// link.
template IncrementDirections<double> increment_directions(const Eigen::MatrixXd&, const Eigen::MatrixXd&, double,
                                                          double);
template IncrementDirections<long double> increment_directions(const ExtendedMatrix&, const ExtendedMatrix&,
                                                               long double, long double);

CompressedIncrement compress_increment(const ExtendedMatrix& w, const ExtendedMatrix& m) {
    return increment_directions<long double>(w, m, kNegligibleDirectionShare, 0.0L);
}

}  // namespace velkora
