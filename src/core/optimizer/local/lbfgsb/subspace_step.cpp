/*
 * Refines the Cauchy point z over the free coordinates. The first function fills r with the
 * reduced gradient, and the second turns r into a Newton direction in place and moves z along it
 * within the box. Both read the same pairs and free set, and the second also needs the factor from
 * a successful SubspaceMatrix::form for that state. Vectors such as r are packed by position in
 * the free list, while z, x and g are indexed by coordinate.
 */
#include <algorithm>

#include "optimizer/local/lbfgsb/subspace.hpp"

namespace velkora::lbfgsb {

void reduced_gradient(std::span<const double> x, std::span<const double> g, const Eigen::VectorXd& z,
                      const LimitedMemory& memory, const FreeSet& free_set, bool constrained,
                      const Eigen::VectorXd& c, Eigen::VectorXd& p, Eigen::VectorXd& r) {
    const Eigen::Index col = memory.pairs();
    // Here the solver has set z = x, so the terms in z - x vanish and r is just -g over all
    // coordinates.
    if (!constrained && col > 0) {
        for (std::size_t i = 0; i < g.size(); ++i) r(static_cast<Eigen::Index>(i)) = -g[i];
        return;
    }
    const double theta = memory.theta();
    for (int i = 0; i < free_set.free; ++i) {
        const int k = free_set.index[static_cast<std::size_t>(i)];
        r(i) = -theta * (z(k) - x[static_cast<std::size_t>(k)]) - g[static_cast<std::size_t>(k)];
    }
    memory.middle_product(c.head(2 * col), p.head(2 * col));
    for (Eigen::Index j = 0; j < col; ++j) {
        const Eigen::Index slot = memory.slot(j);
        const double a1 = p(j);
        // The model matrix is B = theta I - W M W' with W = [Y, theta S], so p = M c needs the
        // extra theta on its S half only.
        const double a2 = theta * p(col + j);
        for (int i = 0; i < free_set.free; ++i) {
            const int k = free_set.index[static_cast<std::size_t>(i)];
            r(i) = r(i) + memory.y()(k, slot) * a1 + memory.s()(k, slot) * a2;
        }
    }
}

void subspace_minimum(std::span<const double> x, std::span<const double> g, const Box& box,
                      const LimitedMemory& memory, const FreeSet& free_set, const SubspaceMatrix& k_matrix,
                      Eigen::VectorXd& z, Eigen::VectorXd& r, Eigen::VectorXd& saved, Eigen::VectorXd& wv) {
    const int nsub = free_set.free;
    if (nsub <= 0) return;
    const Eigen::Index col = memory.pairs();
    const double theta = memory.theta();
    const Eigen::MatrixXd& ws = memory.s();
    const Eigen::MatrixXd& wy = memory.y();
    auto id = [&](int i) { return free_set.index[static_cast<std::size_t>(i)]; };

    // wv = K^-1 W'Z r.
    for (Eigen::Index j = 0; j < col; ++j) {
        const Eigen::Index slot = memory.slot(j);
        double sum_y = 0.0;
        double sum_s = 0.0;
        for (int i = 0; i < nsub; ++i) {
            sum_y += wy(id(i), slot) * r(i);
            sum_s += ws(id(i), slot) * r(i);
        }
        wv(j) = sum_y;
        wv(col + j) = theta * sum_s;
    }
    auto w = wv.head(2 * col);
    const auto factor = k_matrix.factor().topLeftCorner(2 * col, 2 * col).triangularView<Eigen::Upper>();
    // K is factored as LEL' with E = diag(-I, I), and the stored upper triangle is L'. The solve
    // is therefore L, then a sign flip of the first half, then L'.
    factor.transpose().solveInPlace(w);
    w.head(col) = -w.head(col);
    factor.solveInPlace(w);

    // Newton direction d = r/theta + Z'W wv/theta^2, kept in r.
    for (Eigen::Index j = 0; j < col; ++j) {
        const Eigen::Index slot = memory.slot(j);
        // The S term has no division because its theta in W cancels one of the two in theta^2; the
        // scaling after the loop supplies the other for all terms.
        for (int i = 0; i < nsub; ++i) r(i) = r(i) + wy(id(i), slot) * wv(j) / theta + ws(id(i), slot) * wv(col + j);
    }
    r.head(nsub) *= 1.0 / theta;

    // Project the Newton point into the box.
    saved = z;
    bool hit_bound = false;
    for (int i = 0; i < nsub; ++i) {
        const int k = id(i);
        const double target = z(k) + r(i);
        switch (box.kind[k]) {
            case kLowerOnly:
                z(k) = std::max(box.lower[k], target);
                hit_bound = hit_bound || z(k) == box.lower[k];
                break;
            case kBothBounds:
                // With bounds 0 and 1, z = 0.4 and r = 0.9, the target 1.3 becomes 1 and counts as
                // a hit. A target landing exactly on a bound counts too.
                z(k) = std::min(box.upper[k], std::max(box.lower[k], target));
                hit_bound = hit_bound || z(k) == box.lower[k] || z(k) == box.upper[k];
                break;
            case kUpperOnly:
                z(k) = std::min(box.upper[k], target);
                hit_bound = hit_bound || z(k) == box.upper[k];
                break;
            default:
                z(k) = target;
        }
    }
    // No coordinate ended on a bound, so z is already the full Newton point.
    if (!hit_bound) return;

    // The projection is kept when it still points downhill from x ...
    double slope = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) slope += (z(static_cast<Eigen::Index>(i)) - x[i]) * g[i];
    if (!(slope > 0.0)) return;

    // ... else the Newton step from the Cauchy point is cut back to the box.
    z = saved;
    double alpha = 1.0;
    int blocking = -1;
    for (int i = 0; i < nsub; ++i) {
        const double limit = step_to_bound(box, static_cast<std::size_t>(id(i)), z(id(i)), r(i), alpha);
        // The strict test keeps the first of several equal limits, and guarantees that blocking is
        // set whenever alpha ends below 1.
        if (limit < alpha) {
            alpha = limit;
            blocking = i;
        }
    }
    // The blocking coordinate is put exactly on its bound, since z + alpha * r could miss it by
    // rounding. Zeroing its r keeps the final loop from moving it again; with alpha = 0.5 the
    // other free coordinates take half their step.
    if (alpha < 1.0) {
        const int k = id(blocking);
        const double dk = r(blocking);
        if (dk > 0.0) {
            z(k) = box.upper[k];
            r(blocking) = 0.0;
        } else if (dk < 0.0) {
            z(k) = box.lower[k];
            r(blocking) = 0.0;
        }
    }
    for (int i = 0; i < nsub; ++i) z(id(i)) += alpha * r(i);
}

}  // namespace velkora::lbfgsb
