/*
 * Keeps the correction pairs in a ring of columns and their inner products in matrices ordered
 * from oldest to newest, with slot() linking the two orders. add_pair updates both and then
 * refactors T, and middle_product reads that factor, so it depends on the last add_pair having
 * succeeded.
 */
#include "optimizer/local/lbfgsb/limited_memory.hpp"

#include <cmath>

namespace velkora::lbfgsb {

bool factor_upper(Eigen::Ref<Eigen::MatrixXd> a) {
    for (Eigen::Index j = 0; j < a.cols(); ++j) {
        double s = 0.0;
        for (Eigen::Index k = 0; k < j; ++k) {
            // Works column by column, using the rows of R already finished above. For diagonal 4,
            // 5 and off-diagonal 2, R gets 2, then 1, then sqrt(5 - 1) = 2.
            double t = a(k, j) - a.col(k).head(k).dot(a.col(j).head(k));
            t /= a(k, k);
            a(k, j) = t;
            s += t * t;
        }
        s = a(j, j) - s;
        if (s <= 0.0) return false;
        a(j, j) = std::sqrt(s);
    }
    return true;
}

LimitedMemory::LimitedMemory(Eigen::Index n, Eigen::Index m)
    : ws_(Eigen::MatrixXd::Zero(n, m)),
      wy_(Eigen::MatrixXd::Zero(n, m)),
      sy_(Eigen::MatrixXd::Zero(m, m)),
      ss_(Eigen::MatrixXd::Zero(m, m)),
      wt_(Eigen::MatrixXd::Zero(m, m)) {}

void LimitedMemory::reset() {
    // The matrices keep their old contents; with col_ at 0 they are not read, and add_pair sets
    // tail_ afresh.
    col_ = 0;
    head_ = 0;
    theta_ = 1.0;
    updates_ = 0;
}

bool LimitedMemory::add_pair(const Eigen::VectorXd& s, const Eigen::VectorXd& y, double yy, double ys, double ss) {
    const Eigen::Index m = capacity();
    ++updates_;
    // With m = 3, the fourth pair overwrites column 0 and moves head_ to 1, so slot(0) is then the
    // second pair.
    if (updates_ <= m) {
        col_ = updates_;
        tail_ = (head_ + updates_ - 1) % m;
    } else {
        tail_ = (tail_ + 1) % m;
        head_ = (head_ + 1) % m;
    }
    ws_.col(tail_) = s;
    wy_.col(tail_) = y;
    // ys must be positive: it divides here, and middle_product takes its square root from the
    // diagonal of S'Y.
    theta_ = yy / ys;

    if (updates_ > m) {
        // The oldest pair left: move S'S and S'Y up and left by one.
        for (Eigen::Index j = 0; j + 1 < col_; ++j) {
            // Going up in j reads column j + 1 before the next pass overwrites it.
            ss_.col(j).head(j + 1) = ss_.col(j + 1).segment(1, j + 1);
            sy_.col(j).segment(j, col_ - 1 - j) = sy_.col(j + 1).segment(j + 1, col_ - 1 - j);
        }
    }
    const Eigen::Index last = col_ - 1;
    for (Eigen::Index j = 0; j < last; ++j) {
        sy_(last, j) = s.dot(wy_.col(slot(j)));
        ss_(j, last) = ws_.col(slot(j)).dot(s);
    }
    ss_(last, last) = ss;
    sy_(last, last) = ys;

    // T = theta S'S + L D^-1 L', upper triangle, then its factor.
    for (Eigen::Index j = 0; j < col_; ++j) wt_(0, j) = theta_ * ss_(0, j);
    for (Eigen::Index i = 1; i < col_; ++i)
        for (Eigen::Index j = i; j < col_; ++j) {
            double sum = 0.0;
            for (Eigen::Index k = 0; k < i; ++k) sum += sy_(i, k) * sy_(j, k) / sy_(k, k);
            wt_(i, j) = sum + theta_ * ss_(i, j);
        }
    return factor_upper(wt_.topLeftCorner(col_, col_));
}

void LimitedMemory::middle_product(Eigen::Ref<const Eigen::VectorXd> v, Eigen::Ref<Eigen::VectorXd> p) const {
    const Eigen::Index col = col_;
    if (col == 0) return;
    // Solve [D^1/2 0; -L D^-1/2 J] p = v ...
    p(col) = v(col);
    for (Eigen::Index i = 1; i < col; ++i) {
        double sum = 0.0;
        for (Eigen::Index k = 0; k < i; ++k) sum += sy_(i, k) * v(k) / sy_(k, k);
        p(col + i) = v(col + i) + sum;
    }
    const auto factor = wt_.topLeftCorner(col, col).triangularView<Eigen::Upper>();
    auto p2 = p.segment(col, col);
    factor.transpose().solveInPlace(p2);
    for (Eigen::Index i = 0; i < col; ++i) p(i) = v(i) / std::sqrt(sy_(i, i));
    // ... then [-D^1/2 D^-1/2 L'; 0 J'] p = p.
    factor.solveInPlace(p2);
    for (Eigen::Index i = 0; i < col; ++i) p(i) = -p(i) / std::sqrt(sy_(i, i));
    for (Eigen::Index i = 0; i < col; ++i) {
        double sum = 0.0;
        // Needs the second half of p after both triangular solves, so this loop must stay last.
        for (Eigen::Index k = i + 1; k < col; ++k) sum += sy_(k, i) * p(col + k) / sy_(i, i);
        p(i) += sum;
    }
}

}  // namespace velkora::lbfgsb
