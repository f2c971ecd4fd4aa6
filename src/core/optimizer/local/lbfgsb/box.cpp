/*
 * Answers questions about the bounds from the kind of a coordinate, reading lower or upper where
 * that kind says the bound exists. check_input rejects unknown kinds and crossed bounds, which the
 * other functions do not test for. project_start then clips the point and sets the statuses that
 * the Cauchy search updates.
 */
#include "optimizer/local/lbfgsb/box.hpp"

#include <algorithm>
#include <cmath>

#include "optimizer/local/lbfgsb/task_codes.hpp"

namespace velkora::lbfgsb {

int check_input(std::size_t n, std::int64_t m, double factr, double pgtol, const Box& box) {
    int code = 0;
    if (n == 0) code = task::kErrorN;
    if (m <= 0) code = task::kErrorM;
    // The negated comparison rejects NaN too, which factr < 0.0 would let through.
    if (!(factr >= 0.0)) code = task::kErrorFactr;
    if (!(pgtol >= 0.0)) code = task::kErrorPgtol;
    for (std::size_t i = 0; i < n; ++i) {
        if (box.kind[i] < kUnbounded || box.kind[i] > kUpperOnly) code = task::kErrorNbd;
        if (box.kind[i] == kBothBounds && box.lower[i] > box.upper[i]) code = task::kErrorInfeasible;
    }
    return code;
}

BoxShape project_start(std::span<double> x, const Box& box, std::span<int> status) {
    BoxShape shape;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (box.has_lower(i) && x[i] <= box.lower[i])
            x[i] = box.lower[i];
        else if (box.has_upper(i) && x[i] >= box.upper[i])
            x[i] = box.upper[i];
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (box.kind[i] != kBothBounds) shape.boxed = false;
        if (box.kind[i] == kUnbounded) {
            status[i] = kNeverBounded;
            continue;
        }
        shape.constrained = true;
        // Equal bounds leave no room to move; the Cauchy search never changes this status.
        status[i] = box.kind[i] == kBothBounds && box.upper[i] - box.lower[i] <= 0.0 ? kAlwaysFixed : kFree;
    }
    return shape;
}

double step_to_bound(const Box& box, std::size_t i, double xi, double di, double limit) {
    if (di < 0.0 && box.has_lower(i)) {
        const double room = box.lower[i] - xi;
        if (room >= 0.0) return 0.0;
        // With xi = 3, lower bound 1, di = -4 and limit 1, room is -2 and the full move -4
        // overshoots, so the step is 0.5.
        if (di * limit < room) return room / di;
    } else if (di > 0.0 && box.has_upper(i)) {
        const double room = box.upper[i] - xi;
        if (room <= 0.0) return 0.0;
        if (di * limit > room) return room / di;
    }
    return limit;
}

double projected_gradient_norm(std::span<const double> x, std::span<const double> g, const Box& box) {
    double norm = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        double gi = g[i];
        if (gi < 0.0) {
            // Descent raises x here, so the distance to the upper bound caps the component: x =
            // 4.5, bound 5 and g = -2 give -0.5, and at the bound it is 0.
            if (box.has_upper(i)) gi = std::max(x[i] - box.upper[i], gi);
        } else if (box.has_lower(i)) {
            gi = std::min(x[i] - box.lower[i], gi);
        }
        norm = std::max(norm, std::abs(gi));
    }
    return norm;
}

}  // namespace velkora::lbfgsb
