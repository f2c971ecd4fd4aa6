/*
 * Settles both differencing orders on one working copy of the series. The seasonal step
 * differences that copy in place and records D, and the KPSS loop carries on from what it left, so
 * the two cannot be swapped. Each order is stored with the reason it was chosen.
 */
#include "selection/differencing_choice.hpp"

#include <algorithm>
#include <cmath>

#include "model/differencing.hpp"
#include "model/sample_scale.hpp"
#include "selection/kpss.hpp"
#include "selection/stl.hpp"

namespace velkora::selection {

namespace {

// Seasonal differences while the series keeps a strong seasonal pattern.
void choose_seasonal(std::vector<double>& series, const SelectionOptions& options, bool seasonal,
                     SelectionTests& tests) {
    const std::size_t s = options.season_length;
    if (!seasonal) {
        tests.D = 0;
        tests.D_reason = s > 1 ? "too short" : "non-seasonal";
        return;
    }
    if (options.D) {
        tests.D = *options.D;
        tests.D_reason = "fixed";
        for (std::size_t k = 0; k < tests.D; ++k) series = differencing::lag_difference(series, s);
        return;
    }
    tests.D_reason = "seasonal strength";
    StlSettings settings;
    settings.period = s;
    // A decomposition is tried only with at least two full periods left: with s = 12, 23 values
    // end the loop at once.
    while (tests.D < options.max_D && series.size() >= 2 * s && !is_constant(series)) {
        auto parts = stl_decompose(series, settings);
        if (!parts) break;
        const double strength = seasonal_strength(*parts);
        // Only the first strength is kept, so the reported value describes the series before any
        // seasonal difference made here.
        if (!tests.seasonal_strength) tests.seasonal_strength = strength;
        if (strength <= options.seasonal_threshold) break;
        series = differencing::lag_difference(series, s);
        ++tests.D;
    }
    if (!tests.seasonal_strength && series.size() < 2 * s) tests.D_reason = "too short";
}

}  // namespace

SelectionTests choose_differencing(std::span<const double> y, const SelectionOptions& options, bool seasonal) {
    SelectionTests tests;
    std::vector<double> series(y.begin(), y.end());
    choose_seasonal(series, options, seasonal, tests);
    if (options.d) {
        tests.d = *options.d;
        tests.d_reason = "fixed";
        return tests;
    }
    tests.d_reason = "kpss";
    while (true) {
        if (series.size() < 3 || is_constant(series)) {
            // Replaces "kpss" even when earlier rounds ran tests, since constancy is what ended
            // the loop.
            if (series.size() >= 2 && is_constant(series)) tests.d_reason = "constant";
            break;
        }
        const std::size_t lags = kpss_lags(series.size());
        const double statistic = kpss_statistic(series, lags);
        // Written as a negation so that a NaN statistic counts as stationary and ends the
        // differencing.
        const bool stationary = !(statistic > kKpssCritical5);
        tests.kpss.push_back({tests.d, statistic, lags, stationary});
        // Checked after the result is recorded: with max_d = 2 the list can hold three tests, for
        // d = 0, 1 and 2.
        if (stationary || tests.d >= options.max_d) break;
        series = differencing::lag_difference(series, 1);
        ++tests.d;
    }
    return tests;
}

}  // namespace velkora::selection
