#pragma once
// L-BFGS-B on a problem that owns its point, its bounds and its evaluation callback. The
// solver is this library's own C++ implementation (optimizer/lbfgsb/): it reports how a run
// ended as an integer task code and writes nothing anywhere.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "optimizer/local/lbfgsb/solver.hpp"
#include "optimizer/local/lbfgsb/task_codes.hpp"
#include "optimizer/text_result.hpp"

namespace velkora::lbfgsb_wrapper {

namespace task = lbfgsb::task;

struct Bound {
    std::optional<double> lower;
    std::optional<double> upper;
};
using BoundList = std::vector<Bound>;

using LbfgsbSettings = lbfgsb::Settings;

// Starting point, bounds, and the evaluation callback, called as callback(x, f, g) to write
// the value and gradient at x.
template <class F>
struct LbfgsbProblem {
    std::vector<double> x;
    std::vector<double> g;
    std::vector<double> l;
    std::vector<double> u;
    std::vector<int> nbd;   // lbfgsb::kUnbounded, kLowerOnly, kBothBounds or kUpperOnly
    double f = 0.0;
    F callback;

    static LbfgsbProblem build(std::span<const double> x0, F callback) {
        const std::size_t n = x0.size();
        return LbfgsbProblem{std::vector<double>(x0.begin(), x0.end()), std::vector<double>(n, 0.0),
                             std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
                             std::vector<int>(n, lbfgsb::kUnbounded), 0.0, std::move(callback)};
    }

    // One entry per leading coordinate; coordinates past the list stay unbounded.
    TextResult<void> set_bounds(std::span<const Bound> bounds) {
        if (bounds.size() > x.size())
            return fail_text(fmt::format("{} bounds given for {} parameters", bounds.size(), x.size()));
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            const Bound& b = bounds[i];
            if (b.lower) l[i] = *b.lower;
            if (b.upper) u[i] = *b.upper;
            nbd[i] = b.lower ? (b.upper ? lbfgsb::kBothBounds : lbfgsb::kLowerOnly)
                             : (b.upper ? lbfgsb::kUpperOnly : lbfgsb::kUnbounded);
        }
        return {};
    }
};

template <class F>
class LbfgsbState {
public:
    LbfgsbState(LbfgsbProblem<F> problem, LbfgsbSettings settings)
        : problem_(std::move(problem)), settings_(settings) {}

    // Runs the minimisation; the final task code, or the error message.
    TextResult<int> minimize() {
        const lbfgsb::Box box{problem_.l, problem_.u, problem_.nbd};
        task_ = lbfgsb::minimize(problem_.x, problem_.f, problem_.g, box, settings_,
                                 [this](std::span<const double> x, double& f, std::span<double> g) {
                                     problem_.callback(x, f, g);
                                 });
        if (task::is_error(task_)) return fail_text(fmt::format("L-BFGS-B terminated with error (task code {})", task_));
        return task_;
    }

    [[nodiscard]] const LbfgsbProblem<F>& problem() const { return problem_; }
    [[nodiscard]] int task() const { return task_; }

private:
    LbfgsbProblem<F> problem_;
    LbfgsbSettings settings_;
    int task_ = 0;
};

}  // namespace velkora::lbfgsb_wrapper
