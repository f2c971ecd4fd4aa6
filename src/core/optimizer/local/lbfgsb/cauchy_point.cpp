/*
 * Walks the projected steepest-descent path one segment at a time, carrying the slope f1 and
 * curvature f2 of the model from segment to segment. A first loop sets the statuses, the direction
 * d, p and the breakpoints. The second fixes the coordinate of the next breakpoint at its bound
 * until the minimiser falls inside a segment or nothing is left to move. All scratch data lives in
 * CauchyWork, where c stays behind as a result.
 */
#include "optimizer/local/lbfgsb/cauchy_point.hpp"

#include <algorithm>
#include <cmath>

namespace velkora::lbfgsb {

namespace {

// Heap of the breakpoints not yet passed, smallest on top. Moves the least of t[0..n) to
// t[n-1] and leaves the others as a heap in t[0..n-1); builds the heap first when asked.
// Indices below are 1-based, as in Williams' heapsort.
void pop_least_breakpoint(int n, Eigen::VectorXd& t_vector, std::vector<int>& order_vector, bool build) {
    auto t = [&](int i) -> double& { return t_vector(i - 1); };
    auto order = [&](int i) -> int& { return order_vector[static_cast<std::size_t>(i - 1)]; };
    if (build) {
        // Sifts entry k up past larger parents; order moves in step with t, so a breakpoint keeps
        // its coordinate.
        for (int k = 2; k <= n; ++k) {
            const double value = t(k);
            const int index = order(k);
            int i = k;
            while (i > 1) {
                const int parent = i / 2;
                if (!(value < t(parent))) break;
                t(i) = t(parent);
                order(i) = order(parent);
                i = parent;
            }
            t(i) = value;
            order(i) = index;
        }
    }
    if (n <= 1) return;
    const double least = t(1);
    const int least_index = order(1);
    const double moved = t(n);
    const int moved_index = order(n);
    int i = 1;
    for (;;) {
        int j = i + i;
        if (j > n - 1) break;
        // When j is n - 1, the right child is t(n), still holding moved; choosing it fails the
        // next test and ends the loop. For t = {1, 3, 2} the result is {2, 3, 1}, the least now
        // last.
        if (t(j + 1) < t(j)) j = j + 1;
        if (!(t(j) < moved)) break;
        t(i) = t(j);
        order(i) = order(j);
        i = j;
    }
    t(i) = moved;
    order(i) = moved_index;
    t(n) = least;
    order(n) = least_index;
}

}  // namespace

CauchyWork::CauchyWork(Eigen::Index n, Eigen::Index m)
    : breakpoints(Eigen::VectorXd::Zero(n)),
      order(static_cast<std::size_t>(n), 0),
      direction(Eigen::VectorXd::Zero(n)),
      p(Eigen::VectorXd::Zero(2 * m)),
      c(Eigen::VectorXd::Zero(2 * m)),
      row(Eigen::VectorXd::Zero(2 * m)),
      v(Eigen::VectorXd::Zero(2 * m)) {}

void cauchy_point(std::span<const double> x, std::span<const double> g, const Box& box, std::span<int> status,
                  const LimitedMemory& memory, double projected_norm, double epsilon, Eigen::VectorXd& xcp,
                  CauchyWork& work) {
    const int n = static_cast<int>(x.size());
    const Eigen::Index col = memory.pairs();
    const Eigen::Index col2 = 2 * col;
    const double theta = memory.theta();
    const Eigen::MatrixXd& ws = memory.s();
    const Eigen::MatrixXd& wy = memory.y();
    Eigen::VectorXd& t = work.breakpoints;
    Eigen::VectorXd& d = work.direction;
    std::vector<int>& order = work.order;
    auto p = work.p.head(col2);
    auto c = work.c.head(col2);
    auto row = work.row.head(col2);
    auto v = work.v.head(col2);

    xcp = Eigen::Map<const Eigen::VectorXd>(x.data(), n);
    // No feasible descent is left, so x itself is the Cauchy point and the statuses stand.
    if (projected_norm <= 0.0) return;

    // Status of each coordinate, the steepest-descent direction d, the breakpoints, and
    // p = W'd built up as d is.
    bool bounded = true;
    // order is filled from both ends: breakpoints from the front, coordinates without one from the
    // back. A coordinate takes at most one slot, so the two parts cannot meet.
    int free_start = n;   // order[free_start..n) hold the coordinates that never meet a bound
    int breaks = 0;
    int least = 0;
    double least_break = 0.0;
    double f1 = 0.0;
    double tl = 0.0;
    double tu = 0.0;
    p.setZero();
    for (int i = 0; i < n; ++i) {
        const double neggi = -g[i];
        if (status[i] != kAlwaysFixed && status[i] != kNeverBounded) {
            // tl and tu may still hold an earlier coordinate's distance, so the uses below test
            // the kind again.
            if (box.kind[i] <= kBothBounds) tl = x[i] - box.lower[i];
            if (box.kind[i] >= kBothBounds) tu = box.upper[i] - x[i];
            const bool at_lower = box.kind[i] <= kBothBounds && tl <= 0.0;
            const bool at_upper = box.kind[i] >= kBothBounds && tu <= 0.0;
            status[i] = kFree;
            // A coordinate at its bound is held there unless the descent direction points back
            // into the box.
            if (at_lower) {
                if (neggi <= 0.0) status[i] = kAtLower;
            } else if (at_upper) {
                if (neggi >= 0.0) status[i] = kAtUpper;
            } else if (std::abs(neggi) <= 0.0) {
                status[i] = kFreeUnmoved;
            }
        }
        if (status[i] != kFree && status[i] != kNeverBounded) {
            d(i) = 0.0;
            continue;
        }
        d(i) = neggi;
        // f1 is the slope g'd, which equals -d'd because d is -g on the moving coordinates.
        f1 -= neggi * neggi;
        for (Eigen::Index j = 0; j < col; ++j) {
            p(j) += wy(i, memory.slot(j)) * neggi;
            p(col + j) += ws(i, memory.slot(j)) * neggi;
        }
        double breakpoint = 0.0;
        if (box.kind[i] <= kBothBounds && box.kind[i] != kUnbounded && neggi < 0.0) {
            // With x = 3, lower bound 1 and g = 4, tl is 2 and the bound is reached at 2 / 4 =
            // 0.5.
            breakpoint = tl / (-neggi);
        } else if (box.kind[i] >= kBothBounds && neggi > 0.0) {
            breakpoint = tu / neggi;
        } else {
            order[static_cast<std::size_t>(--free_start)] = i;
            // Marks that some coordinate can move without end, so the last segment may still have
            // a minimiser.
            if (std::abs(neggi) > 0.0) bounded = false;
            continue;
        }
        order[static_cast<std::size_t>(breaks)] = i;
        t(breaks) = breakpoint;
        if (breaks == 0 || breakpoint < least_break) {
            least_break = breakpoint;
            least = breaks;
        }
        ++breaks;
    }
    // The S half of W carries the factor theta, applied once after the sums are complete.
    if (theta != 1.0) p.tail(col) *= theta;
    if (breaks == 0 && free_start == n) return;   // d = 0

    c.setZero();
    // The curvature d'Bd is theta d'd - p'Mp; the first term comes from f1 = -d'd, the second is
    // subtracted when pairs exist.
    double f2 = -theta * f1;
    const double f2_start = f2;
    if (col > 0) {
        memory.middle_product(p, v);
        f2 -= v.dot(p);
    }
    double dtm = -f1 / f2;
    double tsum = 0.0;

    bool all_fixed = false;
    if (breaks > 0) {
        int left = breaks;
        int pass = 1;
        double tj = 0.0;
        for (;;) {
            const double tj0 = tj;
            int ibp;
            if (pass == 1) {
                // The least breakpoint is known: often the only one used, so no heap yet.
                tj = least_break;
                ibp = order[static_cast<std::size_t>(least)];
            } else {
                // The first pass used entry least without a heap. The last entry is moved into its
                // slot so that the remaining ones are contiguous when the heap is built.
                if (pass == 2 && least != breaks - 1) {
                    t(least) = t(breaks - 1);
                    order[static_cast<std::size_t>(least)] = order[static_cast<std::size_t>(breaks - 1)];
                }
                pop_least_breakpoint(left, t, order, pass == 2);
                tj = t(left - 1);
                ibp = order[static_cast<std::size_t>(left - 1)];
            }
            const double dt = tj - tj0;
            if (dtm < dt) break;   // the minimiser lies in this segment

            // Fix coordinate ibp at its bound.
            tsum += dt;
            --left;
            ++pass;
            // The old component is saved before d is cleared, as the updates of f1, f2 and p need
            // it.
            const double dibp = d(ibp);
            d(ibp) = 0.0;
            double zibp;
            if (dibp > 0.0) {
                zibp = box.upper[ibp] - x[ibp];
                xcp(ibp) = box.upper[ibp];
                status[ibp] = kAtUpper;
            } else {
                zibp = box.lower[ibp] - x[ibp];
                xcp(ibp) = box.lower[ibp];
                status[ibp] = kAtLower;
            }
            // Nothing can move any more. dtm = dt lets the last line add this segment to c, while
            // all_fixed keeps xcp at the bounds already written.
            if (left == 0 && breaks == n) {
                dtm = dt;
                all_fixed = true;
                break;
            }

            // Derivatives f1, f2 of the model on the next segment.
            const double dibp2 = dibp * dibp;
            // Without pairs, theta = 1 and d = (-4, 1) start with f1 = -17 and f2 = 17. Fixing the
            // first coordinate at dt = 0.5 with zibp = -2 gives f1 = -17 + 8.5 + 16 - 8 = -0.5 and
            // f2 = 1, so the minimiser is 0.5 further on.
            f1 = f1 + dt * f2 + dibp2 - theta * dibp * zibp;
            f2 = f2 - theta * dibp2;
            if (col > 0) {
                // c advances with the p of the segment just crossed, so this must come before p
                // loses the fixed coordinate's row; wmp needs that old p as well.
                c += dt * p;
                for (Eigen::Index j = 0; j < col; ++j) {
                    row(j) = wy(ibp, memory.slot(j));
                    row(col + j) = theta * ws(ibp, memory.slot(j));
                }
                memory.middle_product(row, v);
                const double wmc = c.dot(v);
                const double wmp = p.dot(v);
                const double wmw = row.dot(v);
                p -= dibp * row;
                f1 += dibp * wmc;
                f2 += 2.0 * dibp * wmp - dibp2 * wmw;
            }
            // The floor stops cancellation in the subtractions from pushing the curvature below
            // epsilon times its starting value.
            f2 = std::max(epsilon * f2_start, f2);
            if (left > 0) {
                dtm = -f1 / f2;
                continue;
            }
            dtm = bounded ? 0.0 : -f1 / f2;
            break;
        }
    }
    if (!all_fixed) {
        if (dtm <= 0.0) dtm = 0.0;
        tsum += dtm;
        // Fixed coordinates have d = 0 and keep their bounds; the others travel the whole length
        // tsum from x at once.
        xcp += tsum * d;
    }
    if (col > 0) c += dtm * p;
}

}  // namespace velkora::lbfgsb
