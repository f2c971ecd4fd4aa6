/*
 * Differences future regressors by appending them to their undifferenced sample column, running
 * the same passes over the joined series and keeping only the tail.
 */
#include "forecast/future_exog_differencing.hpp"

#include <fmt/format.h>

#include "forecast/undo_differencing.hpp"
#include "model/differencing.hpp"

namespace velkora {

Result<ExogColumns> difference_future_exog(std::span<const std::vector<double>> sample,
                                           std::span<const std::vector<double>> future,
                                           const SarimaxConfig& config, std::size_t n, std::size_t dropped) {
    if (sample.size() != future.size())
        return fail(SarimaxError::invalid_input(fmt::format(
            "future_exog column count mismatch: expected {}, got {}", sample.size(), future.size())));

    // The passes the sample actually received: a series too short for its season skips it.
    SarimaxOrder applied = config.order;
    // Decided on the sample length, not the joined one: with n = 10, s = 12 and 5 future rows, the
    // joined 15 rows would be long enough for a season the sample never had.
    applied.D = seasonal_undo_applies(config.order, n) ? 1 : 0;
    // Dropping 13 rows with one seasonal pass of 12 leaves d = 1.
    applied.d = dropped - applied.D * config.order.s;

    ExogColumns differenced;
    differenced.reserve(future.size());
    std::vector<double> joined;
    for (std::size_t j = 0; j < future.size(); ++j) {
        joined.assign(sample[j].begin(), sample[j].end());
        joined.insert(joined.end(), future[j].begin(), future[j].end());
        const std::vector<double> w = differencing::seasonal_then_regular(joined, applied);
        // A sample ending in 5 and future values 7, 10 give 2, 3 at d = 1.
        differenced.emplace_back(w.end() - static_cast<std::ptrdiff_t>(future[j].size()), w.end());
    }
    return differenced;
}

}  // namespace velkora
