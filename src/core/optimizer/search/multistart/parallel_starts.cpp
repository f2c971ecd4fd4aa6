#include "optimizer/search/multistart/parallel_starts.hpp"

#include <optional>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "model/interruption.hpp"
#include "optimizer/local/run_lbfgsb.hpp"
#include "pool/fork_guard.hpp"

namespace velkora::multistart {

std::vector<optimizer::SolverOutcome> run_lbfgsb_parallel(const optimizer::SolverObjective& objective,
                                                          const std::vector<std::vector<double>>& starts,
                                                          const lbfgsb_wrapper::BoundList& bounds,
                                                          std::size_t budget) {
    std::vector<std::optional<optimizer::SolverOutcome>> slots(starts.size());
    const interruption::StopRequest* stop = interruption::current();
    // Each task writes only its own slot. run_lbfgsb works on its own copy of the
    // objective, so no cache is shared between threads; a task that throws counts as failed.
    auto run_one = [&](std::size_t i) {
        const interruption::Scope scope(stop);
        try {
            auto run = runners::run_lbfgsb(objective, starts[i], bounds, budget);
            if (run) slots[i] = std::move(*run);
        } catch (...) {
            slots[i].reset();
        }
    };
    // Where the pool cannot be used, the same runs one after the other give the same results.
    if (pool::pool_usable())
        tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, starts.size(), run_one); });
    else
        for (std::size_t i = 0; i < starts.size(); ++i) run_one(i);
    std::vector<optimizer::SolverOutcome> done;
    for (auto& slot : slots)
        if (slot) done.push_back(std::move(*slot));
    return done;
}

}  // namespace velkora::multistart
