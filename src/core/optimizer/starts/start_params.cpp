/*
 * Builds a start vector by peeling one layer at a time off a working copy of the differenced
 * series. Trend and then regression fits are subtracted from that copy in place, so the two-stage
 * ARMA regressions see only what is left. A stage that fails leaves its block at zeros, or the
 * trend at a fallback mean, and the work goes on; an error is returned only when the assembled
 * length disagrees with the configuration.
 */
#include "optimizer/starts/start_params.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numeric>
#include <optional>

#include "model/differencing.hpp"
#include "model/trend_form.hpp"
#include "optimizer/local/least_squares.hpp"
#include "optimizer/starts/hannan_rissanen.hpp"

namespace velkora::start_params {

namespace {

// A magnitude of exactly 0.99 is still kept; the test below is strict.
constexpr double kMagnitudeGuard = 0.99;

// Needs a non-empty v, since the sum is divided by its size; both callers check the length
// beforehand.
double mean(std::span<const double> v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Fits the trend on w (of length m, the tail of a series of length n) and removes it.
std::vector<double> fit_trend(std::vector<double>& w, std::size_t n, Trend trend) {
    // Must be at least 1, because the fallback writes element 0; the caller skips this function
    // when the model has no trend.
    const std::size_t count = trend_param_count(trend);
    const std::size_t m = w.size();
    std::vector<std::vector<double>> columns;
    if (trend == Trend::TrendConstant || trend == Trend::TrendConstantLinear) columns.emplace_back(m, 1.0);
    if (trend == Trend::TrendLinear || trend == Trend::TrendConstantLinear) {
        std::vector<double> time(m);
        // Time is the zero-based position in the undifferenced series. With n = 100 and m = 87 it
        // runs from 13 to 99, so the slope refers to the same clock as the full sample.
        for (std::size_t i = 0; i < m; ++i) time[i] = static_cast<double>(n - m + i);
        columns.push_back(std::move(time));
    }
    const auto beta = ols_pinv(columns, w);
    // Without a solution w stays as it was, and the mean is reported but not subtracted.
    if (!beta) {
        std::vector<double> fallback(count, 0.0);
        fallback[0] = mean(w);
        return fallback;
    }
    for (std::size_t t = 0; t < m; ++t)
        for (std::size_t j = 0; j < columns.size(); ++j) w[t] -= (*beta)[j] * columns[j][t];
    return {beta->begin(), beta->begin() + static_cast<std::ptrdiff_t>(count)};
}

// Regresses the leading part of w on the differenced regressors and removes the fit there.
std::vector<double> fit_regression(std::vector<double>& w, const SarimaxConfig& config,
                                   std::span<const std::vector<double>> columns) {
    const std::size_t k = config.n_exog;
    std::vector<double> beta(k, 0.0);
    if (columns.empty()) return beta;
    std::size_t rows = w.size();
    // A regressor column may be shorter than w. The fit and the subtraction then cover only the
    // common leading rows, and the rest of w is unchanged.
    for (const auto& column : columns) rows = std::min(rows, column.size());
    if (rows == 0) return beta;

    Eigen::MatrixXd a(rows, columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j)
        for (std::size_t t = 0; t < rows; ++t) a(t, j) = columns[j][t];
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(w.data(), static_cast<Eigen::Index>(rows));
    const auto solution = svd_least_squares(a, b);
    if (!solution) return beta;
    // Takes the length of the solution, which replaces the n_exog zeros set above; the final
    // length check of compute_start_params covers a mismatch.
    beta.assign(solution->begin(), solution->end());
    for (std::size_t t = 0; t < rows; ++t)
        for (std::size_t j = 0; j < columns.size(); ++j) w[t] -= beta[j] * columns[j][t];
    return beta;
}

// Multiples of the spacing: count 2 with spacing 12 gives 12 and 24, and count 0 gives an empty
// set.
std::vector<std::size_t> lags(std::size_t count, std::size_t spacing) {
    std::vector<std::size_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = (i + 1) * spacing;
    return out;
}

// One large coefficient discards the whole block, since the rest were estimated jointly with it:
// {0.5, -1.2} becomes {0, 0}.
void zero_if_near_unit_circle(std::vector<double>& block) {
    if (std::any_of(block.begin(), block.end(), [](double c) { return std::abs(c) > kMagnitudeGuard; }))
        std::fill(block.begin(), block.end(), 0.0);
}

// Used when neither two-stage fit gave a variance. Each filter shortens the series: 50 values with
// p = 2, P = 1 and s = 12 leave 48, then 36 residuals. Their spread is taken about their own mean.
double residual_variance(const std::vector<double>& w, const std::vector<double>& ar,
                         const std::vector<double>& seasonal_ar, std::size_t s) {
    std::vector<double> r = ar_residuals(w, ar);
    if (!seasonal_ar.empty() && s != 0) r = seasonal_ar_residuals(r, seasonal_ar, s);
    if (r.empty()) return kVarianceFloor;
    const double mu = mean(r);
    double sum = 0.0;
    for (double v : r) sum += (v - mu) * (v - mu);
    return std::max(sum / static_cast<double>(r.size()), kVarianceFloor);
}

}  // namespace

Result<std::vector<double>> compute_start_params(std::span<const double> y, const SarimaxConfig& config,
                                                 std::span<const std::vector<double>> exog) {
    const SarimaxOrder& o = config.order;
    // The length of y before differencing goes along, because fit_trend needs it to place the time
    // index.
    return compute_start_params(differencing::regular_then_seasonal(y, exog, o.d, o.D, o.s), y.size(), config);
}

Result<std::vector<double>> compute_start_params(const differencing::DifferencedSample& differenced, std::size_t n,
                                                 const SarimaxConfig& config) {
    const SarimaxOrder& o = config.order;
    const std::size_t expected = config.param_count();
    std::vector<double> w = differenced.series;
    // Too short to fit anything: a vector of zeros in the full length is returned as a success.
    if (w.size() < 3) return std::vector<double>(expected, 0.0);

    std::vector<double> trend;
    if (trend_param_count(config.trend) > 0) trend = fit_trend(w, n, config.trend);
    std::vector<double> beta;
    if (config.n_exog > 0) beta = fit_regression(w, config, differenced.exog);

    std::vector<double> ar(o.p, 0.0), ma(o.q, 0.0), seasonal_ar(o.P, 0.0), seasonal_ma(o.Q, 0.0);
    std::optional<double> variance;
    if (o.p > 0 || o.q > 0) {
        if (auto fit = css_two_stage(w, lags(o.p, 1), lags(o.q, 1))) {
            ar = std::move(fit->ar);
            ma = std::move(fit->ma);
            variance = fit->variance;
        }
    }
    // A zero season length would make every seasonal lag zero, so the block is skipped. Both fits
    // read the same w; the seasonal one does not see the other's residuals.
    if ((o.P > 0 || o.Q > 0) && o.s != 0) {
        if (auto fit = css_two_stage(w, lags(o.P, o.s), lags(o.Q, o.s))) {
            seasonal_ar = std::move(fit->ar);
            seasonal_ma = std::move(fit->ma);
            // The non-seasonal fit's variance takes precedence when both succeed.
            if (!variance) variance = fit->variance;
        }
    }
    // Has to come before the intercept is computed, so that the trend matches the AR values that
    // are really returned.
    for (auto* block : {&ar, &ma, &seasonal_ar, &seasonal_ma}) zero_if_near_unit_circle(*block);
    // The trend was fitted as the mean of w; the model's trend is the intercept that gives
    // that mean under the AR blocks just estimated.
    if (!trend.empty()) trend = mean_to_intercept(config.trend, trend, ar_mean_factors(ar, seasonal_ar, o.s));

    std::vector<double> start;
    start.reserve(expected);
    // The order of this list is the flat parameter layout; the variance, if present, goes last.
    for (const auto* block : {&trend, &beta, &ar, &ma, &seasonal_ar, &seasonal_ma})
        start.insert(start.end(), block->begin(), block->end());
    if (!config.concentrate_scale) start.push_back(variance ? *variance : residual_variance(w, ar, seasonal_ar, o.s));

    if (start.size() != expected)
        return fail(SarimaxError::data_error(
            fmt::format("failed to build start params: expected length {}, got {}", expected, start.size())));
    return start;
}

}  // namespace velkora::start_params
