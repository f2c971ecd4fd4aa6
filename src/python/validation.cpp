/*
 * Turns the raw arguments of a model call into a checked configuration, or into a Python
 * ValueError. The checks share one convention: an empty PyResult means success, and a failure is
 * handed up unchanged through std::unexpected. prepare_single_request chains them for one series:
 * data first, then orders, then trend, and it builds the configuration last. A call with several
 * faults therefore reports the earliest in that sequence. MissingValuesRead is the one piece of
 * outside state: it decides whether NaN in a series is an error or a missing value.
 */
#include "validation.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "model/number_format.hpp"
#include "missing_values.hpp"
#include "model/value_checks.hpp"

namespace velkora::python {

namespace {

// These limits are inclusive, because the tests compare with >: p = 20 passes and p = 21 is
// refused.
constexpr std::size_t kMaxP = 20;
constexpr std::size_t kMaxQ = 20;
constexpr std::size_t kMaxD = 3;
constexpr std::size_t kMaxSeasonalP = 4;
constexpr std::size_t kMaxSeasonalQ = 4;
constexpr std::size_t kMaxSeasonalD = 2;
constexpr std::size_t kMaxPeriod = 365;
constexpr std::size_t kMaxExog = 100;
// Caps the combined size, since orders that pass their own limits still multiply with the period:
// P = 4 with s = 365 reaches back 1460 lags.
constexpr std::size_t kMaxStates = 1024;
constexpr std::size_t kMaxSteps = 10000;

struct OrderLimit {
    const char* label;  // start of the message, up to "="
    std::size_t value;
    std::size_t limit;
};

// The std::unexpected it returns converts to a PyResult of whatever value type, so checks with
// different results can return it directly.
std::unexpected<PyErrorSet> value_error(const std::string& message) {
    return raise(PyExc_ValueError, message);
}

}  // namespace

// Checks nothing; validate_order has to follow. For example (1, 1, 2) with (0, 1, 1, 12) gives p =
// 1, d = 1, q = 2, P = 0, D = 1, Q = 1, s = 12.
SarimaxOrder make_order(const OrderTuple& order, const SeasonalTuple& seasonal) {
    return SarimaxOrder{.p = order[0],
                        .d = order[1],
                        .q = order[2],
                        .P = seasonal[0],
                        .D = seasonal[1],
                        .Q = seasonal[2],
                        .s = seasonal[3]};
}

SarimaxConfig make_config(const SarimaxOrder& order, std::size_t n_exog, Trend trend, const ModelFlags& flags) {
    return SarimaxConfig{.order = order,
                         .n_exog = n_exog,
                         .trend = trend,
                         .enforce_stationarity = flags.enforce_stationarity,
                         .enforce_invertibility = flags.enforce_invertibility,
                         .concentrate_scale = flags.concentrate_scale,
                         .simple_differencing = flags.simple_differencing};
}

PyResult<void> validate_order(const SarimaxOrder& order, std::size_t n_exog) {
    // Row order is reporting order: p = 21 together with q = 30 names only p.
    const OrderLimit limits[] = {
        {"AR order p", order.p, kMaxP},
        {"MA order q", order.q, kMaxQ},
        {"differencing order d", order.d, kMaxD},
        {"seasonal AR order P", order.P, kMaxSeasonalP},
        {"seasonal MA order Q", order.Q, kMaxSeasonalQ},
        {"seasonal differencing D", order.D, kMaxSeasonalD},
        {"seasonal period s", order.s, kMaxPeriod},
        {"n_exog", n_exog, kMaxExog},
    };
    for (const auto& [label, value, limit] : limits)
        if (value > limit)
            return value_error(fmt::format("{}={} exceeds maximum {}", label, value, limit));

    // The period matters only once a seasonal order is set: (0, 0, 0, 0) and (0, 0, 0, 1) pass,
    // while (1, 0, 0, 1) is refused because its seasonal lag would coincide with the ordinary lag
    // 1.
    const bool seasonal = order.P > 0 || order.D > 0 || order.Q > 0;
    if (seasonal && order.s < 2)
        return value_error("seasonal order (P,D,Q) > 0 requires seasonal period s >= 2");

    // Tested last, when each order is already within its own limit, so k_states works from small
    // numbers.
    if (order.k_states() > kMaxStates)
        return value_error(fmt::format("model too large: k_states={} exceeds limit {}",
                                       order.k_states(), kMaxStates));
    return {};
}

PyResult<void> validate_finite_cols(const ExogColumns& columns, std::string_view name) {
    // Reported indices count from zero. No columns, or columns without rows, pass.
    for (std::size_t j = 0; j < columns.size(); ++j)
        for (std::size_t i = 0; i < columns[j].size(); ++i)
            if (!std::isfinite(columns[j][i]))
                return value_error(
                    fmt::format("{} contains NaN or Inf at column {}, row {}", name, j, i));
    return {};
}

PyResult<void> validate_finite_values(std::span<const double> values, std::string_view name) {
    // text() is the bare message; display() would put the error category in front of it.
    if (auto finite = check_finite_values(values, name); !finite) return value_error(finite.error().text());
    return {};
}

PyResult<void> validate_variance(std::span<const double> params, const SarimaxConfig& config) {
    if (auto variance = check_variance(params, config); !variance) return value_error(variance.error().text());
    return {};
}

PyResult<void> validate_exog_count(std::size_t n_exog) {
    // The same limit as in validate_order, applied separately so that a caller can refuse a shape
    // before copying its data.
    if (n_exog > kMaxExog) return value_error(fmt::format("n_exog={} exceeds maximum {}", n_exog, kMaxExog));
    return {};
}

// `index` only serves the message, naming the series within a list. While missing values are being
// read, {1, NaN, 3} passes and {1, NaN, Inf} fails at position 2; otherwise both fail, without a
// position.
PyResult<void> validate_series_values(std::span<const double> y, std::optional<std::size_t> index) {
    if (all_finite(y)) return {};
    const std::string series = index ? fmt::format("input time series at index {}", *index) : "input time series";
    if (!MissingValuesRead::active()) return value_error(series + " contains NaN or Inf values");
    const auto infinite = std::find_if(y.begin(), y.end(), [](double v) { return std::isinf(v); });
    // The series is known to hold a non-finite value, so finding no infinity means NaN alone is
    // present, which is accepted in this mode.
    if (infinite == y.end()) return {};
    return value_error(fmt::format("{} contains Inf at position {} (NaN marks a missing value; Inf is refused)",
                                   series, infinite - y.begin()));
}

// Success has two forms: nullopt when no exog was given, and the split columns otherwise.
PyResult<std::optional<ExogColumns>> validate_single_inputs(std::span<const double> y,
                                                           const std::optional<ArrayArg>& exog) {
    if (auto values = validate_series_values(y); !values) return std::unexpected(values.error());
    if (!exog) return std::nullopt;

    // The shape is checked before anything is copied: a zero-copy view may stand for far
    // more values than memory holds.
    const auto rows = static_cast<std::size_t>(PyArray_DIM(exog->array(), 0));
    // PyArray_DIM does no bounds check, so exog must arrive as a two-dimensional array.
    const auto cols = static_cast<std::size_t>(PyArray_DIM(exog->array(), 1));
    if (auto count = validate_exog_count(cols); !count) return std::unexpected(count.error());
    if (rows != y.size())
        return value_error(fmt::format(
            "exog has {} rows but endog has {} observations; they must match", rows, y.size()));
    auto columns = numpy2d_to_cols(*exog);
    if (!columns) return std::unexpected(columns.error());
    // Finiteness has to wait for the split, since it is tested on the copied columns.
    if (auto finite = validate_finite_cols(*columns, "exog"); !finite)
        return std::unexpected(finite.error());
    // The move hands the column buffers to the result; without it they would be copied again.
    return std::move(*columns);
}

PyResult<Trend> parse_trend(const std::optional<std::string>& trend) {
    // Matching is exact and case-sensitive, so "C" is refused.
    if (!trend || *trend == "n") return Trend::TrendNone;
    if (*trend == "c") return Trend::TrendConstant;
    if (*trend == "t") return Trend::TrendLinear;
    if (*trend == "ct" || *trend == "tc") return Trend::TrendConstantLinear;
    return value_error(
        fmt::format("unknown trend '{}', expected one of: 'n', 'c', 't', 'ct'", *trend));
}

PyResult<void> validate_alpha(double alpha) {
    // Written as a negated range so that NaN is refused too: both comparisons are false for NaN,
    // whereas a test for alpha <= 0 or alpha >= 1 would let it through.
    if (!(alpha > 0.0 && alpha < 1.0))
        return value_error(fmt::format("alpha must be in (0, 1), got {}", plain_double(alpha)));
    return {};
}

PyResult<void> validate_steps(std::size_t steps) {
    // Zero steps pass this check, as does exactly 10000.
    if (steps > kMaxSteps)
        return value_error(fmt::format("steps must be <= {}, got {}", kMaxSteps, steps));
    return {};
}

PyResult<SingleRequest> prepare_single_request(std::span<const double> y,
                                               const OrderTuple& order,
                                               const SeasonalTuple& seasonal,
                                               const std::optional<ArrayArg>& exog,
                                               const ModelFlags& flags,
                                               const std::optional<std::string>& trend) {
    auto exog_columns = validate_single_inputs(y, exog);
    if (!exog_columns) return std::unexpected(exog_columns.error());
    // The first * opens the PyResult, the second the optional inside it. Absent exog counts as
    // zero regressors.
    const std::size_t n_exog = *exog_columns ? (*exog_columns)->size() : 0;

    const SarimaxOrder model_order = make_order(order, seasonal);
    if (auto valid = validate_order(model_order, n_exog); !valid)
        return std::unexpected(valid.error());

    auto trend_code = parse_trend(trend);
    if (!trend_code) return std::unexpected(trend_code.error());

    SingleRequest request;
    request.config = make_config(model_order, n_exog, *trend_code, flags);
    // Moves the columns out of exog_columns, which must not be read for its data after this.
    request.exog_columns = std::move(*exog_columns);
    return request;
}

}  // namespace velkora::python
