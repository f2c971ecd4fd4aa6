/*
 * Splits the coordinates by the sign of their status: positive is active, zero or negative is
 * free. refresh first compares the previous split with the new statuses, then overwrites it, so
 * the order of its two halves matters.
 */
#include "optimizer/local/lbfgsb/free_set.hpp"

namespace velkora::lbfgsb {

// index holds zeros until the first refresh, so changes can be counted only from the second call
// on.
FreeSet::FreeSet(std::size_t n)
    : index(n, 0), free(static_cast<int>(n)), changed(n, 0), leaving_start(static_cast<int>(n)) {}

bool FreeSet::refresh(std::span<const int> status, bool count_changes, bool memory_updated) {
    const int n = static_cast<int>(status.size());
    entering = 0;
    leaving_start = n;
    if (count_changes) {
        for (int i = 0; i < free; ++i) {
            const int k = index[static_cast<std::size_t>(i)];
            if (status[static_cast<std::size_t>(k)] > 0) changed[static_cast<std::size_t>(--leaving_start)] = k;
        }
        for (int i = free; i < n; ++i) {
            const int k = index[static_cast<std::size_t>(i)];
            if (status[static_cast<std::size_t>(k)] <= 0) changed[static_cast<std::size_t>(entering++)] = k;
        }
    }
    const bool rebuild = leaving_start < n || entering > 0 || memory_updated;

    free = 0;
    int active = n;
    // Statuses {0, 1, -1, 2} give index {0, 2, 3, 1} with free = 2; active coordinates end up in
    // descending order.
    for (int i = 0; i < n; ++i) {
        if (status[static_cast<std::size_t>(i)] <= 0)
            index[static_cast<std::size_t>(free++)] = i;
        else
            index[static_cast<std::size_t>(--active)] = i;
    }
    return rebuild;
}

}  // namespace velkora::lbfgsb
