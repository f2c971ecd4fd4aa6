/*
 * Runs L-BFGS-B from zero while a pool task already works on the first grid start, then finishes
 * the grid in sequence. Only the calling thread touches the budget and the best candidate; the
 * task writes its trace and any exception to locals that are read after the wait. The zero start
 * is booked first, and the trace is then read at the budget left, which keeps the bookkeeping of a
 * sequential run.
 */
#include "optimizer/search/multistart/zero_start_and_grid.hpp"

#include <atomic>
#include <exception>
#include <vector>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "model/interruption.hpp"
#include "optimizer/local/local_runners.hpp"
#include "optimizer/local/run_lbfgsb.hpp"
#include "optimizer/search/multistart/grid_and_polish.hpp"
#include "pool/fork_guard.hpp"

namespace velkora::multistart {

void zero_start_and_grid(const optimizer::SolverObjective& objective, const SarimaxConfig& config,
                         std::span<const double> x0, const lbfgsb_wrapper::BoundList& bounds, Budget& budget,
                         std::optional<MultiStartBest>& best, const std::string& zero_label,
                         const std::string& grid_label) {
    auto lbfgsb = [&](std::span<const double> start, std::size_t cap) {
        return runners::run_lbfgsb(objective, start, bounds, cap);
    };
    const std::vector<double> zero(x0.size(), 0.0);
    const std::vector<std::vector<double>> starts = grid_ma_starts(config, x0);
    if (starts.empty() || !pool::pool_usable()) {
        run_charged(lbfgsb, zero, budget, best, zero_label);
        grid_runs(objective, starts, budget, best, grid_label);
        return;
    }

    // Atomic because this thread lowers the cap while the task may be reading it.
    std::atomic<std::size_t> cap(budget.remaining);
    solvers::SimplexTrace first;
    std::exception_ptr first_failure, zero_failure;
    const interruption::StopRequest* stop = interruption::current();
    tbb::this_task_arena::isolate([&] {
        tbb::task_group group;
        group.run([&] {
            // The stop request is read before the task starts and installed again inside it, since
            // the task may run on another thread.
            const interruption::Scope scope(stop);
            try {
                first = runners::run_nelder_mead_traced(objective, starts.front(), cap);
            } catch (...) {
                first_failure = std::current_exception();
            }
        });
        try {
            run_charged(lbfgsb, zero, budget, best, zero_label);
        } catch (...) {
            // The exception is held back until after the wait, because the running task still
            // refers to locals of this function.
            zero_failure = std::current_exception();
        }
        // After a failure the cap drops to 0, as the task's result will not be used. Relaxed order
        // is enough because the cap carries only a number; the wait is what makes the trace
        // visible here.
        cap.store(zero_failure ? 0 : budget.remaining, std::memory_order_relaxed);
        group.wait();
    });
    if (zero_failure) std::rethrow_exception(zero_failure);
    // The grid runs only while budget is left.
    if (budget.exhausted()) return;
    // Rethrown only after the budget check: in sequence, an exhausted budget would have kept this
    // run from starting, so its failure must not surface.
    if (first_failure) std::rethrow_exception(first_failure);
    // For example, with 500 evaluations at the start and 200 used from zero, the trace is read and
    // charged at a cap of 300, however far the task went.
    const std::size_t given = budget.remaining;
    if (auto run = runners::nelder_mead_outcome(first.at_cap(given))) {
        budget.charge(run->n_iter, given);
        offer(best, *run, grid_label);
    }
    // The first start is already booked, so the grid goes on from the second.
    grid_runs(objective, std::span(starts).subspan(1), budget, best, grid_label);
}

}  // namespace velkora::multistart
