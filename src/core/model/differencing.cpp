/*
 * Builds both differencing orders from repeated calls of one lag difference. The orders agree in
 * exact arithmetic on a long enough series, but differ in rounding and in what a short series
 * becomes: one helper keeps the last usable series, the other lets it run empty. The sample
 * overloads apply the same passes to the regressors as to the series.
 */
#include "model/differencing.hpp"

namespace velkora::differencing {

namespace {

// `passes` lag differences, stopping at the first the series is too short for.
std::vector<double> difference_while_long_enough(std::vector<double> w, std::size_t lag, std::size_t passes) {
    // Five values at lag 4 with two passes: the first leaves one value, the second is skipped. Lag
    // 0 is excluded because it would subtract the series from itself.
    for (std::size_t pass = 0; pass < passes && lag != 0 && lag < w.size(); ++pass) w = lag_difference(w, lag);
    return w;
}

// `passes` lag differences; once too short, the series stays empty.
std::vector<double> difference_to_empty(std::vector<double> w, std::size_t lag, std::size_t passes) {
    // The same five values go to one and then to none, as an empty input stays empty.
    for (std::size_t pass = 0; pass < passes; ++pass) w = lag_difference(w, lag);
    return w;
}

}  // namespace

std::vector<double> lag_difference(std::span<const double> x, std::size_t lag) {
    // Also keeps the unsigned size below from wrapping.
    if (x.size() <= lag) return {};
    std::vector<double> out(x.size() - lag);
    for (std::size_t t = lag; t < x.size(); ++t) out[t - lag] = x[t] - x[t - lag];
    return out;
}

std::vector<double> seasonal_then_regular(std::span<const double> x, const SarimaxOrder& order) {
    std::vector<double> w = difference_while_long_enough(std::vector<double>(x.begin(), x.end()), order.s, order.D);
    return difference_while_long_enough(std::move(w), 1, order.d);
}

std::vector<double> regular_then_seasonal(std::span<const double> x, std::size_t d, std::size_t D, std::size_t s) {
    std::vector<double> w = difference_to_empty(std::vector<double>(x.begin(), x.end()), 1, d);
    return s == 0 ? w : difference_to_empty(std::move(w), s, D);
}

DifferencedSample seasonal_then_regular(std::span<const double> y, std::span<const std::vector<double>> exog,
                                        const SarimaxOrder& order) {
    DifferencedSample out{seasonal_then_regular(y, order), {}};
    out.exog.reserve(exog.size());
    // Columns as long as y lose the same leading periods, so rows stay aligned.
    for (const auto& column : exog) out.exog.push_back(seasonal_then_regular(column, order));
    return out;
}

DifferencedSample regular_then_seasonal(std::span<const double> y, std::span<const std::vector<double>> exog,
                                        std::size_t d, std::size_t D, std::size_t s) {
    DifferencedSample out{regular_then_seasonal(y, d, D, s), {}};
    out.exog.reserve(exog.size());
    for (const auto& column : exog) out.exog.push_back(regular_then_seasonal(column, d, D, s));
    return out;
}

}  // namespace velkora::differencing
