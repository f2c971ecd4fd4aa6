#pragma once
// The free and active coordinates at the Cauchy point, and which of them changed side
// since the previous iteration.
//
// Ported from L-BFGS-B 3.0, Copyright (c) 2011 Ciyou Zhu, Richard Byrd, Jorge Nocedal and
// Jose Luis Morales, under the BSD-3-Clause licence in LICENSE.txt beside this file.

#include <span>
#include <vector>

namespace velkora::lbfgsb {

struct FreeSet {
    // index[0..free) are the free coordinates, index[free..n) the active ones.
    std::vector<int> index;
    int free = 0;
    // changed[0..entering) became free, changed[leaving_start..n) became active.
    std::vector<int> changed;
    int entering = 0;
    int leaving_start = 0;

    explicit FreeSet(std::size_t n);

    // Recomputes the sets from the status of every coordinate; returns whether the
    // subspace matrix must be formed again (the sets changed or the memory was updated).
    bool refresh(std::span<const int> status, bool count_changes, bool memory_updated);
};

}  // namespace velkora::lbfgsb
