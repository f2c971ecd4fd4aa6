/*
 * Builds compressed rows by counting the entries of each row and summing the counts into offsets;
 * a transpose is the same build on swapped entries.
 */
#include "statespace/increments/compressed_rows.hpp"

#include <algorithm>
#include <vector>

#include "statespace/kalman/kalman_kernels.hpp"

namespace velkora {

CompressedRows CompressedRows::of(std::span<const SparseEntry> entries, std::size_t k) {
    CompressedRows rows;
    rows.row_start.assign(k + 1, 0);
    for (const SparseEntry& e : entries) {
        // Counted one slot up, so the running sum leaves row i's start at i: rows of 2, 0 and 1
        // entries give 0, 2, 2, 3.
        ++rows.row_start[e.row + 1];
        rows.cols.push_back(e.col);
        rows.values.push_back(e.value);
    }
    for (std::size_t i = 0; i < k; ++i) rows.row_start[i + 1] += rows.row_start[i];
    return rows;
}

CompressedRows CompressedRows::transpose_of(std::span<const SparseEntry> entries, std::size_t k) {
    std::vector<SparseEntry> transposed;
    transposed.reserve(entries.size());
    for (const SparseEntry& e : entries) transposed.push_back({e.col, e.row, e.value});
    // The build appends entries as they come, so they must be in row-major order to match the
    // offsets.
    std::sort(transposed.begin(), transposed.end(),
              [](const SparseEntry& a, const SparseEntry& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    return of(transposed, k);
}

}  // namespace velkora
