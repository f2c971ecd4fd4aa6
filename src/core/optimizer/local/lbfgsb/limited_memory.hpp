#pragma once
// The limited-memory BFGS matrix in compact form (Byrd, Nocedal and Schnabel 1994):
//   B = theta I - W M W',  W = [Y  theta S],
// with the last `col` correction pairs s, y kept in a ring of m columns, S'Y and S'S, and
// the Cholesky factor of T = theta S'S + L D^-1 L' that the middle matrix M is applied with.
//
// Ported from L-BFGS-B 3.0, Copyright (c) 2011 Ciyou Zhu, Richard Byrd, Jorge Nocedal and
// Jose Luis Morales, under the BSD-3-Clause licence in LICENSE.txt beside this file.

#include <Eigen/Dense>

namespace velkora::lbfgsb {

// Cholesky factorisation A = R'R in place: reads the upper triangle, leaves R there. False
// when A is not numerically positive definite.
bool factor_upper(Eigen::Ref<Eigen::MatrixXd> a);

class LimitedMemory {
public:
    LimitedMemory(Eigen::Index n, Eigen::Index m);

    // Back to B = I: no pairs kept.
    void reset();

    // Stores the pair (s, y) with y's = ys, y'y = yy and s's = ss, the oldest pair leaving
    // once m are kept; false when T is then not positive definite (the caller resets).
    bool add_pair(const Eigen::VectorXd& s, const Eigen::VectorXd& y, double yy, double ys, double ss);

    // p = M v for the 2 col vectors v, p.
    void middle_product(Eigen::Ref<const Eigen::VectorXd> v, Eigen::Ref<Eigen::VectorXd> p) const;

    // Column of S and Y holding the j-th oldest pair.
    [[nodiscard]] Eigen::Index slot(Eigen::Index j) const { return (head_ + j) % capacity(); }
    [[nodiscard]] Eigen::Index capacity() const { return ws_.cols(); }
    [[nodiscard]] Eigen::Index pairs() const { return col_; }
    [[nodiscard]] Eigen::Index updates() const { return updates_; }
    [[nodiscard]] double theta() const { return theta_; }
    [[nodiscard]] const Eigen::MatrixXd& s() const { return ws_; }
    [[nodiscard]] const Eigen::MatrixXd& y() const { return wy_; }
    [[nodiscard]] const Eigen::MatrixXd& sy() const { return sy_; }

private:
    Eigen::MatrixXd ws_, wy_;   // n x m
    Eigen::MatrixXd sy_, ss_;   // S'Y (lower triangle), S'S (upper triangle), oldest pair first
    Eigen::MatrixXd wt_;        // upper Cholesky factor of T
    double theta_ = 1.0;
    Eigen::Index col_ = 0;
    Eigen::Index head_ = 0;
    Eigen::Index tail_ = 0;
    Eigen::Index updates_ = 0;
};

}  // namespace velkora::lbfgsb
