#pragma once
// Missing observations. A NaN in a series marks a period without an observation: the
// filters predict through it, skip its update and leave its likelihood term out. Infinity
// is not a gap; the callers refuse it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "model/error.hpp"
#include "model/value_checks.hpp"

namespace velkora {

[[nodiscard]] inline bool is_missing(double value) { return std::isnan(value); }

// Whether any period of y is missing; one branch-free pass when none is.
[[nodiscard]] inline bool has_missing(std::span<const double> y) {
    return !all_finite(y) && std::any_of(y.begin(), y.end(), is_missing);
}

// The first missing period at or after `from`, or y.size() when there is none.
[[nodiscard]] inline std::size_t next_missing(std::span<const double> y, std::size_t from) {
    if (from >= y.size()) return y.size();
    return static_cast<std::size_t>(std::find_if(y.begin() + static_cast<std::ptrdiff_t>(from), y.end(), is_missing) -
                                    y.begin());
}

// The periods observed at or after `from`.
[[nodiscard]] inline std::size_t observed_from(std::span<const double> y, std::size_t from) {
    if (from >= y.size()) return 0;
    const auto first = y.begin() + static_cast<std::ptrdiff_t>(from);
    return static_cast<std::size_t>(std::count_if(first, y.end(), [](double v) { return !is_missing(v); }));
}

// A data error when no period of y is observed: nothing to estimate from, and nothing to
// fill gaps from.
[[nodiscard]] inline Result<void> require_an_observation(std::span<const double> y) {
    if (!y.empty() && std::all_of(y.begin(), y.end(), is_missing))
        return fail(SarimaxError::data_error("Not enough observations: every value of y is missing"));
    return {};
}

// The observed values' count, mean and sum of squared deviations from it, each sum taken
// in order (a series without gaps gives the plain sums bit for bit).
struct ObservedMoments {
    std::size_t count = 0;
    double mean = 0.0;
    double squares = 0.0;
};

[[nodiscard]] inline ObservedMoments observed_moments(std::span<const double> values) {
    ObservedMoments moments;
    double total = 0.0;
    for (double v : values)
        if (!is_missing(v)) {
            total += v;
            ++moments.count;
        }
    if (moments.count == 0) return moments;
    moments.mean = total / static_cast<double>(moments.count);
    for (double v : values)
        if (!is_missing(v)) moments.squares += (v - moments.mean) * (v - moments.mean);
    return moments;
}

// A complete series for the start values of a fit (never for a likelihood): each run of
// missing periods filled on the straight line between its observed neighbours, a run at
// either end with the nearest observed value. A series without observations stays as it is.
[[nodiscard]] inline std::vector<double> interpolate_missing(std::span<const double> y) {
    std::vector<double> filled(y.begin(), y.end());
    const std::size_t n = filled.size();
    std::size_t previous = n;   // the last observed period seen, n before the first
    for (std::size_t t = 0; t < n; ++t) {
        if (is_missing(filled[t])) continue;
        const std::size_t from = previous == n ? 0 : previous + 1;
        for (std::size_t g = from; g < t; ++g) {
            const double w = previous == n ? 1.0 : static_cast<double>(g - previous) / static_cast<double>(t - previous);
            filled[g] = previous == n ? filled[t] : filled[previous] + w * (filled[t] - filled[previous]);
        }
        previous = t;
    }
    if (previous != n)
        for (std::size_t g = previous + 1; g < n; ++g) filled[g] = filled[previous];
    return filled;
}

}  // namespace velkora
