#pragma once
// One indexed parallel map of independent items on the worker pool, with the outcome of
// item i in slot i whatever the scheduling, and each item's failures kept to its own slot.

#include <cstddef>
#include <string>
#include <vector>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "model/error.hpp"
#include "model/interruption.hpp"
#include "pool/fork_guard.hpp"

namespace velkora::batch {

// The outcome of an item whose work ended by an unexpected exception.
inline constexpr const char* kIsolationMessage = "internal panic in batch worker (isolated to this series)";

// `count` outcomes, each the InvalidInput error `message`.
template <class T>
std::vector<Result<T>> length_mismatch_results(const std::string& message, std::size_t count) {
    return std::vector<Result<T>>(count, fail(SarimaxError::invalid_input(message)));
}

// Runs work(i) for every i < count on the pool and returns the outcomes in item order. The
// fork guard runs first: where it refuses, every outcome is its error and nothing runs. An
// exception escaping work(i) leaves the isolation error in slot i and touches no other
// slot. Tasks carry the caller's stop request; once it is set, items not yet started fail
// at once.
template <class T, class Work>
std::vector<Result<T>> map_items(std::size_t count, const Work& work) {
    if (auto owner = pool::guard_pool_fork(); !owner) return std::vector<Result<T>>(count, fail(owner.error()));
    std::vector<Result<T>> outcomes(count, fail(SarimaxError::invalid_input(kIsolationMessage)));
    const interruption::StopRequest* stop = interruption::current();
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
            const interruption::Scope scope(stop);
            if (interruption::stop_requested()) {
                outcomes[i] = fail(SarimaxError::invalid_input(interruption::kStopMessage));
                return;
            }
            try {
                outcomes[i] = work(i);
            } catch (...) {
                // The payload is dropped: the slot keeps the isolation error.
            }
        });
    });
    return outcomes;
}

}  // namespace velkora::batch
