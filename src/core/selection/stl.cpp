/*
 * Splits a series into seasonal, trend and remainder by alternating local regressions. Each pass
 * of stl_decompose subtracts the current trend, smooths the values sharing a phase of the period,
 * takes the slow drift out of that result to get the seasonal part, then smooths the
 * deseasonalised series into the next trend. All smoothing goes through loess_at, whose abscissas
 * count from 1 while the arrays count from 0. The scratch buffers are allocated once and
 * overwritten in every pass, and seasonal_strength reads only the finished parts.
 */
#include "selection/stl.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velkora::selection {

namespace {

std::size_t next_odd(std::size_t value) { return value % 2 == 0 ? value + 1 : value; }

// The local fit at abscissa xs (points are at 1..n) from the points nleft..nright (1-based)
// with tricube weights of half-width h; false when every weight is zero.
bool loess_at(std::span<const double> y, double xs, std::size_t nleft, std::size_t nright, std::size_t window,
              bool linear, std::vector<double>& w, double& fitted) {
    const std::size_t n = y.size();
    const double range = static_cast<double>(n) - 1.0;
    // The half-width reaches the farther end of the window, so at an edge it is one-sided: xs = 1
    // with points 1..7 gives h = 6.
    double h = std::max(xs - static_cast<double>(nleft), static_cast<double>(nright) - xs);
    // A window longer than the series widens h and flattens the weights: window 11 on 5 points
    // adds 3.
    if (window > n) h += static_cast<double>((window - n) / 2);
    const double h9 = 0.999 * h;
    const double h1 = 0.001 * h;
    double total = 0.0;
    for (std::size_t j = nleft; j <= nright; ++j) {
        w[j - 1] = 0.0;
        const double r = std::abs(static_cast<double>(j) - xs);
        if (r <= h9) {
            if (r <= h1) {
                w[j - 1] = 1.0;
            } else {
                const double u = r / h;
                const double c = 1.0 - u * u * u;
                w[j - 1] = c * c * c;
            }
            total += w[j - 1];
        }
    }
    if (total <= 0.0) return false;
    for (std::size_t j = nleft; j <= nright; ++j) w[j - 1] /= total;
    // The weights are tilted so that the plain weighted sum below equals the weighted
    // least-squares line at xs. Here a is the weighted mean abscissa and c the weighted variance
    // around it; the tilt keeps the sum of weights at 1.
    if (h > 0.0 && linear) {
        double a = 0.0;
        for (std::size_t j = nleft; j <= nright; ++j) a += w[j - 1] * static_cast<double>(j);
        double b = xs - a;
        double c = 0.0;
        for (std::size_t j = nleft; j <= nright; ++j) {
            const double dj = static_cast<double>(j) - a;
            c += w[j - 1] * dj * dj;
        }
        // With almost no spread in the abscissas the slope is undetermined and dividing by c would
        // blow up, so the fit stays a weighted mean.
        if (std::sqrt(c) > 0.001 * range) {
            b /= c;
            for (std::size_t j = nleft; j <= nright; ++j) w[j - 1] *= b * (static_cast<double>(j) - a) + 1.0;
        }
    }
    fitted = 0.0;
    for (std::size_t j = nleft; j <= nright; ++j) fitted += w[j - 1] * y[j - 1];
    return true;
}

// Loess with `window` neighbours at every point 1..n; a point without weights keeps its value.
void loess_smooth(std::span<const double> y, std::size_t window, std::span<double> out, std::vector<double>& w) {
    const std::size_t n = y.size();
    if (n < 2) {
        if (n == 1) out[0] = y[0];
        return;
    }
    std::size_t nleft = 1;
    std::size_t nright = std::min(window, n);
    const std::size_t half = (window + 1) / 2;
    for (std::size_t i = 1; i <= n; ++i) {
        // The window stays put until i passes its middle, then slides until it touches the end.
        // For n = 10 and window 5, points 1..3 use 1..5, point 4 uses 2..6, and points 8..10 use
        // 6..10.
        if (window < n && i > half && nright != n) {
            ++nleft;
            ++nright;
        }
        double fitted = 0.0;
        out[i - 1] = loess_at(y, static_cast<double>(i), nleft, nright, window, true, w, fitted) ? fitted : y[i - 1];
    }
}

// Each cycle-subseries smoothed and extended by one period at both ends: n + 2 period values.
void cycle_subseries(std::span<const double> y, std::size_t period, std::size_t window, std::span<double> out,
                     std::vector<double>& sub, std::vector<double>& smooth, std::vector<double>& w) {
    const std::size_t n = y.size();
    for (std::size_t j = 0; j < period; ++j) {
        // Number of values at phase j: n = 10 and period 4 give 3, 3, 2, 2. The subtraction is
        // unsigned and relies on n >= period.
        const std::size_t k = (n - j - 1) / period + 1;
        for (std::size_t i = 0; i < k; ++i) sub[i] = y[i * period + j];
        const std::span<const double> series(sub.data(), k);
        // Results start at slot 1, leaving slots 0 and k + 1 for the extrapolations at abscissas 0
        // and k + 1.
        loess_smooth(series, window, std::span<double>(smooth.data() + 1, k), w);
        double fitted = 0.0;
        smooth[0] = loess_at(series, 0.0, 1, std::min(window, k), window, true, w, fitted) ? fitted : smooth[1];
        const std::size_t nleft = k > window ? k - window + 1 : 1;
        smooth[k + 1] = loess_at(series, static_cast<double>(k + 1), nleft, k, window, true, w, fitted)
                            ? fitted
                            : smooth[k];
        // The extension shifts everything by one period: the smoothed value for y[i] lands in
        // out[period + i].
        for (std::size_t m = 0; m < k + 2; ++m) out[m * period + j] = smooth[m];
    }
}

// Moving average of `length` values: in.size() - length + 1 outputs.
void moving_average(std::span<const double> in, std::size_t length, std::span<double> out) {
    // Needs in.size() >= length, since the unsigned count would wrap otherwise.
    const std::size_t count = in.size() - length + 1;
    double sum = 0.0;
    for (std::size_t i = 0; i < length; ++i) sum += in[i];
    const double scale = 1.0 / static_cast<double>(length);
    out[0] = sum * scale;
    for (std::size_t i = 1; i < count; ++i) {
        // The running sum makes the cost independent of length.
        sum += in[i + length - 1] - in[i - 1];
        out[i] = sum * scale;
    }
}

}  // namespace

StlSettings complete_settings(StlSettings settings) {
    // With a period or seasonal window too small for the formula, trend stays 0 and stl_decompose
    // rejects it. Period 12 and seasonal 11 give raw = 20.84, hence 21.
    if (settings.trend == 0 && settings.period >= 2 && settings.seasonal >= 3) {
        const double raw = 1.5 * static_cast<double>(settings.period) / (1.0 - 1.5 / static_cast<double>(settings.seasonal));
        settings.trend = next_odd(static_cast<std::size_t>(std::ceil(raw)));
    }
    if (settings.low_pass == 0) settings.low_pass = next_odd(settings.period + 1);
    return settings;
}

Result<StlParts> stl_decompose(std::span<const double> y, StlSettings settings) {
    settings = complete_settings(settings);
    const std::size_t n = y.size();
    const std::size_t np = settings.period;
    if (np < 2) return fail(SarimaxError::invalid_input("the seasonal decomposition needs a period of at least 2"));
    // Two full periods also guarantee at least two values in every cycle-subseries.
    if (n < 2 * np)
        return fail(SarimaxError::invalid_input(
            fmt::format("the seasonal decomposition needs two full periods ({} values), got {}", 2 * np, n)));
    for (std::size_t window : {settings.seasonal, settings.trend, settings.low_pass})
        if (window < 3 || window % 2 == 0)
            return fail(SarimaxError::invalid_input("the decomposition's windows must be odd and at least 3"));

    // The zero trend makes the first pass work on y itself; with inner = 0 the remainder is simply
    // y.
    StlParts parts{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    const std::size_t longest = n + 2 * np;
    std::vector<double> work(longest), cycle(longest), pass1(longest), pass2(longest), low(n);
    std::vector<double> sub(n / np + 1), smooth(n / np + 3), w(longest);
    for (std::size_t iteration = 0; iteration < settings.inner; ++iteration) {
        for (std::size_t i = 0; i < n; ++i) work[i] = y[i] - parts.trend[i];
        cycle_subseries(std::span<const double>(work.data(), n), np, settings.seasonal, cycle, sub, smooth, w);
        // The three averages shorten the extended series back to n values aligned with y: for n =
        // 24 and np = 12 the lengths run 48, 37, 26, 24. pass1 can be reused because its first
        // contents are already consumed.
        moving_average(std::span<const double>(cycle.data(), longest), np, pass1);
        moving_average(std::span<const double>(pass1.data(), n + np + 1), np, pass2);
        moving_average(std::span<const double>(pass2.data(), n + 2), 3, pass1);
        loess_smooth(std::span<const double>(pass1.data(), n), settings.low_pass, low, w);
        // Skips the leading extension and subtracts the low-pass part, so that the level stays in
        // the trend.
        for (std::size_t i = 0; i < n; ++i) parts.seasonal[i] = cycle[np + i] - low[i];
        for (std::size_t i = 0; i < n; ++i) work[i] = y[i] - parts.seasonal[i];
        loess_smooth(std::span<const double>(work.data(), n), settings.trend, parts.trend, w);
    }
    for (std::size_t i = 0; i < n; ++i) parts.remainder[i] = y[i] - parts.seasonal[i] - parts.trend[i];
    return parts;
}

double seasonal_strength(const StlParts& parts) {
    const std::size_t n = parts.remainder.size();
    if (n < 2) return 0.0;
    // Returns the sum of squared deviations without dividing by n, which cancels in the ratio
    // below.
    auto variance = [n](auto value) {
        double mean = 0.0;
        for (std::size_t i = 0; i < n; ++i) mean += value(i);
        mean /= static_cast<double>(n);
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += (value(i) - mean) * (value(i) - mean);
        return sum;
    };
    const double total = variance([&](std::size_t i) { return parts.seasonal[i] + parts.remainder[i]; });
    // Written as a negation so that NaN also yields 0.
    if (!(total > 0.0)) return 0.0;
    const double rest = variance([&](std::size_t i) { return parts.remainder[i]; });
    return std::max(0.0, 1.0 - rest / total);
}

}  // namespace velkora::selection
