#include "optimizer/local/lbfgsb/subspace.hpp"

namespace velkora::lbfgsb {

namespace {

// Sum over the coordinates listed in ids[begin..end) of a(k, i) * b(k, j).
double sum_over(const std::vector<int>& ids, int begin, int end, const Eigen::MatrixXd& a, Eigen::Index i,
                const Eigen::MatrixXd& b, Eigen::Index j) {
    double sum = 0.0;
    for (int q = begin; q < end; ++q) {
        const int k = ids[static_cast<std::size_t>(q)];
        sum += a(k, i) * b(k, j);
    }
    return sum;
}

}  // namespace

SubspaceMatrix::SubspaceMatrix(Eigen::Index m)
    : wn_(Eigen::MatrixXd::Zero(2 * m, 2 * m)), wn1_(Eigen::MatrixXd::Zero(2 * m, 2 * m)) {}

bool SubspaceMatrix::form(const FreeSet& fs, const LimitedMemory& memory, bool memory_updated) {
    const Eigen::Index m = memory.capacity();
    const Eigen::Index col = memory.pairs();
    const double theta = memory.theta();
    const Eigen::MatrixXd& ws = memory.s();
    const Eigen::MatrixXd& wy = memory.y();
    const int n = static_cast<int>(fs.index.size());
    const int nsub = fs.free;

    // Lower triangle of WN1 = [Y'ZZ'Y   L_a' + R_z'; L_a + R_z   S'AA'S], where L_a is the
    // strictly lower triangle of S'AA'Y and R_z the upper triangle of S'ZZ'Y.
    Eigen::Index unchanged = col;
    if (memory_updated) {
        if (memory.updates() > m) {
            // The oldest pair left: shift the old part.
            for (Eigen::Index jy = 0; jy + 1 < m; ++jy) {
                const Eigen::Index js = m + jy;
                wn1_.col(jy).segment(jy, m - 1 - jy) = wn1_.col(jy + 1).segment(jy + 1, m - 1 - jy);
                wn1_.col(js).segment(js, m - 1 - jy) = wn1_.col(js + 1).segment(js + 1, m - 1 - jy);
                wn1_.col(jy).segment(m, m - 1) = wn1_.col(jy + 1).segment(m + 1, m - 1);
            }
        }
        // The newest pair's rows in blocks (1,1), (2,1) and (2,2) ...
        const Eigen::Index iy = col - 1;
        const Eigen::Index is = m + col - 1;
        const Eigen::Index newest = memory.slot(col - 1);
        for (Eigen::Index jy = 0; jy < col; ++jy) {
            const Eigen::Index jp = memory.slot(jy);
            wn1_(iy, jy) = sum_over(fs.index, 0, nsub, wy, newest, wy, jp);
            wn1_(is, m + jy) = sum_over(fs.index, nsub, n, ws, newest, ws, jp);
            wn1_(is, jy) = sum_over(fs.index, nsub, n, ws, newest, wy, jp);
        }
        // ... and its column in block (2,1).
        for (Eigen::Index i = 0; i < col; ++i)
            wn1_(m + i, col - 1) = sum_over(fs.index, 0, nsub, ws, memory.slot(i), wy, newest);
        unchanged = col - 1;
    }

    // The older parts of blocks (1,1) and (2,2), for the coordinates that changed side.
    const int entering = fs.entering;
    const int leaving = fs.leaving_start;
    for (Eigen::Index iy = 0; iy < unchanged; ++iy) {
        const Eigen::Index ip = memory.slot(iy);
        for (Eigen::Index jy = 0; jy <= iy; ++jy) {
            const Eigen::Index jp = memory.slot(jy);
            const double yy_in = sum_over(fs.changed, 0, entering, wy, ip, wy, jp);
            const double ss_in = sum_over(fs.changed, 0, entering, ws, ip, ws, jp);
            const double yy_out = sum_over(fs.changed, leaving, n, wy, ip, wy, jp);
            const double ss_out = sum_over(fs.changed, leaving, n, ws, ip, ws, jp);
            wn1_(iy, jy) = wn1_(iy, jy) + yy_in - yy_out;
            wn1_(m + iy, m + jy) = wn1_(m + iy, m + jy) - ss_in + ss_out;
        }
    }
    // The older part of block (2,1).
    for (Eigen::Index i = 0; i < unchanged; ++i) {
        const Eigen::Index ip = memory.slot(i);
        for (Eigen::Index jy = 0; jy < unchanged; ++jy) {
            const Eigen::Index jp = memory.slot(jy);
            const double sy_in = sum_over(fs.changed, 0, entering, ws, ip, wy, jp);
            const double sy_out = sum_over(fs.changed, leaving, n, ws, ip, wy, jp);
            if (i <= jy)
                wn1_(m + i, jy) = wn1_(m + i, jy) + sy_in - sy_out;
            else
                wn1_(m + i, jy) = wn1_(m + i, jy) - sy_in + sy_out;
        }
    }

    // Upper triangle of WN = [D + Y'ZZ'Y/theta   -L_a' + R_z'; -L_a + R_z   theta S'AA'S].
    for (Eigen::Index iy = 0; iy < col; ++iy) {
        const Eigen::Index is = col + iy;
        const Eigen::Index is1 = m + iy;
        for (Eigen::Index jy = 0; jy <= iy; ++jy) {
            wn_(jy, iy) = wn1_(iy, jy) / theta;
            wn_(col + jy, is) = wn1_(is1, m + jy) * theta;
        }
        for (Eigen::Index jy = 0; jy < iy; ++jy) wn_(jy, is) = -wn1_(is1, jy);
        for (Eigen::Index jy = iy; jy < col; ++jy) wn_(jy, is) = wn1_(is1, jy);
        wn_(iy, iy) += memory.sy()(iy, iy);
    }

    // Upper triangle of [LL'   L^-1(-L_a' + R_z'); (-L_a + R_z)L'^-1   theta S'AA'S]: the
    // (1,1) block factored, the (1,2) block solved, the (2,2) block updated and factored.
    if (!factor_upper(wn_.topLeftCorner(col, col))) return false;
    const auto factor = wn_.topLeftCorner(col, col).triangularView<Eigen::Upper>();
    auto coupling = wn_.block(0, col, col, col);
    factor.transpose().solveInPlace(coupling);
    for (Eigen::Index is = col; is < 2 * col; ++is)
        for (Eigen::Index js = is; js < 2 * col; ++js) wn_(is, js) += wn_.col(is).head(col).dot(wn_.col(js).head(col));
    return factor_upper(wn_.block(col, col, col, col));
}

}  // namespace velkora::lbfgsb
