#include "score/increment_tangents.hpp"

#include "score/initial_tangents.hpp"
#include "statespace/increments/increment_start.hpp"

namespace velkora::score {

namespace {

// Column i of d(T P T' + RQR' - P) for one parameter: dT (P T_i') + T (dP T_i') + T (P dT_i')
// + d(RQR') e_i - dP e_i, with T_i and dT_i the rows i of T and dT, and p_row = P T_i'.
ExtendedVector change_column_tangent(const KalmanStrategy& strategy, const std::vector<SparseEntry>& dT,
                                     const std::optional<SymmetricRankTwo>& drqr, const Eigen::MatrixXd& P,
                                     const ExtendedVector& p_row, const Eigen::MatrixXd& dP, Eigen::Index i) {
    const ExtendedVector dp_row = times_row(strategy.sparse_t().entries, dP, i) + times_row(dT, P, i);
    ExtendedVector column(P.rows());
    strategy.transition_times(dp_row.data(), column.data());
    for (const SparseEntry& e : dT)
        column(static_cast<Eigen::Index>(e.row)) += static_cast<long double>(e.value) * p_row(static_cast<Eigen::Index>(e.col));
    if (drqr) column += (drqr->a * drqr->b(i) + drqr->b * drqr->a(i)).cast<long double>();
    column -= dP.col(i).cast<long double>();
    return column;
}

// The starting slots: the filter's from the increment start, each parameter's from the
// derivatives of P0, a0 and of the system.
TangentState<long double> start_tangents(const IncrementStart& start, const KalmanStrategy& strategy,
                                         const StateSpace& ss, const KalmanInit& init, const SystemDerivatives& sd) {
    const Eigen::Index k = start.w.rows();
    const Eigen::Index r = start.w.cols();
    const auto j = static_cast<Eigen::Index>(start.moving.size());
    const std::size_t m = sd.n_params;
    TangentState<long double> s{ExtendedRowMatrix::Zero(k, (r + 2) * static_cast<Eigen::Index>(m + 1)), {}, {}, r};
    s.x.col(0) = start.pz;
    s.x.col(1) = start.a;
    s.x.middleCols(2, r) = start.w;
    s.m.push_back(start.m);
    s.f.push_back(start.f);

    const std::vector<Eigen::MatrixXd> dP0 = initial_cov_tangents(ss, init, sd);
    std::vector<Eigen::VectorXd> da0(m, Eigen::VectorXd::Zero(k));
    add_initial_state_derivatives(ss, init, sd, da0);
    const Eigen::MatrixXd& P = init.initial_cov;
    std::vector<ExtendedVector> p_rows;   // P T_i' for the moving rows i, shared by every parameter
    for (const Eigen::Index row : start.moving) p_rows.push_back(times_row(strategy.sparse_t().entries, P, row));
    for (std::size_t i = 0; i < m; ++i) {
        const Eigen::Index offset = (r + 2) * static_cast<Eigen::Index>(i + 1);
        ExtendedMatrix dm = ExtendedMatrix::Zero(r, r);
        long double df = 0.0L;
        s.x.col(offset + 1) = da0[i].cast<long double>();
        if (sd.moves_covariance(i)) {
            const Eigen::MatrixXd& dP = dP0[i];
            ExtendedVector dpz = ExtendedVector::Zero(k);
            for (const SparseZEntry& e : strategy.sparse_z().entries)
                dpz += dP.col(static_cast<Eigen::Index>(e.index)).cast<long double>() * static_cast<long double>(e.value);
            df = strategy.observe(dpz.data());
            ExtendedRowMatrix dw = ExtendedRowMatrix::Zero(k, r);
            for (Eigen::Index c = 0; c < j; ++c)
                place_change_column(start.moving, c,
                                    change_column_tangent(strategy, sd.d_transition[i], sd.drqr[i], P,
                                                          p_rows[static_cast<std::size_t>(c)], dP,
                                                          start.moving[static_cast<std::size_t>(c)]),
                                    dw, dm);
            // dg = dT pz + T dpz.
            ExtendedVector dg(k);
            strategy.transition_times(dpz.data(), dg.data());
            for (const SparseEntry& e : sd.d_transition[i])
                dg(static_cast<Eigen::Index>(e.row)) += static_cast<long double>(e.value) * start.pz(static_cast<Eigen::Index>(e.col));
            dw.col(2 * j) = dg;
            dm(2 * j, 2 * j) = df / (start.f * start.f);
            s.x.col(offset) = dpz;
            s.x.middleCols(offset + 2, r) = dw;
        }
        s.m.push_back(std::move(dm));
        s.f.push_back(df);
    }
    return s;
}

// Frobenius norm squared of dV M V' + V dM V' + V M dV' = [V, dV] K [V, dV]' with
// K = [[dM, M], [M, 0]], as trace(K G K G) over the Gram matrix G of [V, dV]; V'V is given.
// In double: V and dV are the parts left outside the kept directions, already formed in
// extended precision, and only the size of the result against a threshold matters.
double outside_norm2(const Eigen::MatrixXd& v, const Eigen::MatrixXd& vv, const Eigen::MatrixXd& dv,
                     const Eigen::MatrixXd& m, const Eigen::MatrixXd& dm) {
    const Eigen::Index r = m.rows();
    Eigen::MatrixXd gram(2 * r, 2 * r);
    gram.topLeftCorner(r, r) = vv;
    gram.topRightCorner(r, r) = v.transpose() * dv;
    gram.bottomLeftCorner(r, r) = gram.topRightCorner(r, r).transpose();
    gram.bottomRightCorner(r, r) = dv.transpose() * dv;
    Eigen::MatrixXd kernel = Eigen::MatrixXd::Zero(2 * r, 2 * r);
    kernel.topLeftCorner(r, r) = dm;
    kernel.topRightCorner(r, r) = m;
    kernel.bottomLeftCorner(r, r) = m;
    const Eigen::MatrixXd product = kernel * gram;
    return product.cwiseProduct(product.transpose()).sum();
}

// A tangent of the increment left outside the kept directions on both sides, relative to
// the tangent itself, above which the state is not compressed.
constexpr double kTangentOutsideShare = 1e-12;

// The filter's increment on its fewest directions (as the value-only filter carries it) and
// every tangent in that basis. With W M W' = U L U', U orthonormal, a tangent dD of the
// increment is B U' + U B' with B = dD U - U (U' dD U) / 2, so dW = B L^-1 and dM = 0 carry
// it, provided dD has no part outside U on both sides (it has none when the increment keeps
// its rank near the parameters). Nothing when some tangent has such a part or there is
// nothing to drop.
std::optional<TangentState<long double>> compressed_tangents(const TangentState<long double>& s) {
    const Eigen::Index k = s.x.rows();
    const Eigen::Index r = s.r;
    const ExtendedMatrix w = s.x.middleCols(2, r);
    const ExtendedMatrix& m = s.m[0];
    const CompressedIncrement fewest = compress_increment(w, m);
    const ExtendedMatrix& u = fewest.u;
    const Eigen::Index kept = u.cols();
    if (kept == r || kept == 0) return std::nullopt;

    const ExtendedMatrix w_in_u = w.transpose().lazyProduct(u);
    const Eigen::MatrixXd w_outside = (w - u.lazyProduct(w_in_u.transpose())).cast<double>();
    const Eigen::MatrixXd outside_gram = w_outside.transpose() * w_outside;
    const Eigen::MatrixXd m_rounded = m.cast<double>();
    const ExtendedVector inverse_weights = fewest.weights.cwiseInverse();
    const Eigen::Index width = kept + 2;
    TangentState<long double> out{ExtendedRowMatrix::Zero(k, width * static_cast<Eigen::Index>(s.slots())), {},
                                  s.f, kept};
    for (std::size_t slot = 0; slot < s.slots(); ++slot) {
        const Eigen::Index from = static_cast<Eigen::Index>(slot) * s.width();
        const Eigen::Index to = static_cast<Eigen::Index>(slot) * width;
        out.x.middleCols(to, 2) = s.x.middleCols(from, 2);
        if (slot == 0) {
            out.x.middleCols(2, kept) = u;
            out.m.emplace_back(fewest.weights.asDiagonal());
            continue;
        }
        const ExtendedMatrix dw = s.x.middleCols(from + 2, r);
        const ExtendedMatrix& dm = s.m[slot];
        const ExtendedMatrix dw_in_u = dw.transpose().lazyProduct(u);
        const ExtendedMatrix change_u = dw.lazyProduct(m * w_in_u) + w.lazyProduct(dm * w_in_u + m * dw_in_u);
        const ExtendedMatrix b = change_u - 0.5L * u.lazyProduct(u.transpose().lazyProduct(change_u));
        // |B U' + U B'|^2 = 2 tr(B'B) + 2 tr((U'B)^2) is the part the basis carries; the rest
        // of the tangent, orthogonal to it, is the part outside on both sides.
        const ExtendedMatrix ub = u.transpose().lazyProduct(b);
        const long double carried = 2.0L * b.squaredNorm() + 2.0L * ub.cwiseProduct(ub.transpose()).sum();
        const double outside = outside_norm2(w_outside, outside_gram,
                                             (dw - u.lazyProduct(dw_in_u.transpose())).cast<double>(), m_rounded,
                                             dm.cast<double>());
        if (outside > kTangentOutsideShare * kTangentOutsideShare * (static_cast<double>(carried) + outside))
            return std::nullopt;
        out.x.middleCols(to + 2, kept) = b * inverse_weights.asDiagonal();
        out.m.push_back(ExtendedMatrix::Zero(kept, kept));
    }
    return out;
}

}  // namespace

std::optional<TangentsAt<long double>> tangents_at_start(const StateSpace& ss, const KalmanInit& init,
                                                         const SystemDerivatives& derivatives,
                                                         const KalmanStrategy& strategy) {
    const Eigen::MatrixXd rqr = ss.selection * ss.state_cov * ss.selection.transpose();
    const auto start = increment_start(strategy, init, rqr);
    if (!start) return std::nullopt;
    TangentState<long double> state = start_tangents(*start, strategy, ss, init, derivatives);
    if (auto fewer = compressed_tangents(state)) state = std::move(*fewer);
    const double f_floor = kIncrementDegenerateShare * static_cast<double>(state.f[0]);
    return TangentsAt<long double>{std::move(state), f_floor};
}

}  // namespace velkora::score
