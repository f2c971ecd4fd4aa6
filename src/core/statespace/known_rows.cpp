#include "statespace/known_rows.hpp"

#include <cmath>
#include <vector>

#include "statespace/compressed_rows.hpp"

namespace velkora {

namespace {

// Relative tolerance on the proportionality of a row to Z (the entries are small exact
// numbers in practice).
constexpr double kProportionalTolerance = 1e-14;

// Whether the entries of `row` at columns >= known equal e times those of z there.
bool proportional_beyond(const CompressedRows& rows, std::size_t i, const std::vector<double>& z,
                         std::size_t known) {
    const std::size_t k = z.size();
    std::vector<double> row(k, 0.0);
    for (std::size_t e = rows.row_start[i]; e < rows.row_start[i + 1]; ++e) row[rows.cols[e]] = rows.values[e];
    std::size_t pivot = k;
    for (std::size_t j = known; j < k; ++j)
        if (z[j] != 0.0 && (pivot == k || std::abs(z[j]) > std::abs(z[pivot]))) pivot = j;
    const double ratio = pivot == k ? 0.0 : row[pivot] / z[pivot];
    for (std::size_t j = known; j < k; ++j) {
        const double expected = ratio * z[j];
        if (!(std::abs(row[j] - expected) <= kProportionalTolerance * (std::abs(row[j]) + std::abs(expected))))
            return false;
    }
    return true;
}

}  // namespace

std::size_t rows_known_after_start(const KalmanStrategy& strategy, std::size_t k_diff) {
    const CompressedRows& rows = strategy.rows();
    const std::size_t k = rows.row_start.size() - 1;
    if (k_diff == 0 || k_diff >= k) return 0;
    for (std::size_t i = k_diff; i < k; ++i)
        for (std::size_t e = rows.row_start[i]; e < rows.row_start[i + 1]; ++e)
            if (rows.cols[e] < k_diff) return 0;
    std::vector<double> z(k, 0.0);
    for (const SparseZEntry& e : strategy.sparse_z().entries) z[e.index] = e.value;
    for (std::size_t i = 0; i < k_diff; ++i)
        if (!proportional_beyond(rows, i, z, k_diff)) return 0;
    return k_diff;
}

}  // namespace velkora
