#include "validation.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "model/number_format.hpp"

namespace velkora::python {

namespace {

constexpr std::size_t kMaxP = 20;
constexpr std::size_t kMaxQ = 20;
constexpr std::size_t kMaxD = 3;
constexpr std::size_t kMaxSeasonalP = 4;
constexpr std::size_t kMaxSeasonalQ = 4;
constexpr std::size_t kMaxSeasonalD = 2;
constexpr std::size_t kMaxPeriod = 365;
constexpr std::size_t kMaxExog = 100;
constexpr std::size_t kMaxStates = 1024;
constexpr std::size_t kMaxSteps = 10000;

struct OrderLimit {
    const char* label;  // start of the message, up to "="
    std::size_t value;
    std::size_t limit;
};

std::unexpected<PyErrorSet> value_error(const std::string& message) {
    return raise(PyExc_ValueError, message);
}

// A non-finite value makes value * 0 a NaN; four running sums keep the pass free of
// branches and of a chain from one value to the next.
bool all_finite(std::span<const double> values) {
    std::array<double, 4> sums{};
    std::size_t i = 0;
    for (; i + 4 <= values.size(); i += 4)
        for (std::size_t lane = 0; lane < 4; ++lane) sums[lane] += values[i + lane] * 0.0;
    for (; i < values.size(); ++i) sums[0] += values[i] * 0.0;
    return !std::isnan((sums[0] + sums[1]) + (sums[2] + sums[3]));
}

}  // namespace

SarimaxOrder make_order(const OrderTuple& order, const SeasonalTuple& seasonal) {
    return SarimaxOrder{.p = order[0],
                        .d = order[1],
                        .q = order[2],
                        .P = seasonal[0],
                        .D = seasonal[1],
                        .Q = seasonal[2],
                        .s = seasonal[3]};
}

PyResult<void> validate_order(const SarimaxOrder& order, std::size_t n_exog) {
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

    const bool seasonal = order.P > 0 || order.D > 0 || order.Q > 0;
    if (seasonal && order.s < 2)
        return value_error("seasonal order (P,D,Q) > 0 requires seasonal period s >= 2");

    if (order.k_states() > kMaxStates)
        return value_error(fmt::format("model too large: k_states={} exceeds limit {}",
                                       order.k_states(), kMaxStates));
    return {};
}

PyResult<void> validate_finite_cols(const ExogColumns& columns, std::string_view name) {
    for (std::size_t j = 0; j < columns.size(); ++j)
        for (std::size_t i = 0; i < columns[j].size(); ++i)
            if (!std::isfinite(columns[j][i]))
                return value_error(
                    fmt::format("{} contains NaN or Inf at column {}, row {}", name, j, i));
    return {};
}

PyResult<void> validate_finite_values(std::span<const double> values, std::string_view name) {
    if (all_finite(values)) return {};
    const auto bad = std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
    return value_error(fmt::format("{} contains NaN or Inf at index {}", name, bad - values.begin()));
}

PyResult<void> validate_variance(std::span<const double> params, const SarimaxConfig& config) {
    if (config.concentrate_scale || params.size() != config.param_count() || params.back() > 0.0) return {};
    return value_error(fmt::format("variance sigma2 must be positive, got {}", plain_double(params.back())));
}

PyResult<std::optional<ExogColumns>> validate_single_inputs(std::span<const double> y,
                                                           const std::optional<ArrayArg>& exog) {
    if (!all_finite(y)) return value_error("input time series contains NaN or Inf values");
    if (!exog) return std::nullopt;

    // The shape is checked before anything is copied: a zero-copy view may stand for far
    // more values than memory holds.
    const auto rows = static_cast<std::size_t>(PyArray_DIM(exog->array(), 0));
    const auto cols = static_cast<std::size_t>(PyArray_DIM(exog->array(), 1));
    if (cols > kMaxExog) return value_error(fmt::format("n_exog={} exceeds maximum {}", cols, kMaxExog));
    if (rows != y.size())
        return value_error(fmt::format(
            "exog has {} rows but endog has {} observations; they must match", rows, y.size()));
    ExogColumns columns = numpy2d_to_cols(*exog);
    if (auto finite = validate_finite_cols(columns, "exog"); !finite)
        return std::unexpected(finite.error());
    return columns;
}

PyResult<Trend> parse_trend(const std::optional<std::string>& trend) {
    if (!trend || *trend == "n") return Trend::TrendNone;
    if (*trend == "c") return Trend::TrendConstant;
    if (*trend == "t") return Trend::TrendLinear;
    if (*trend == "ct" || *trend == "tc") return Trend::TrendConstantLinear;
    return value_error(
        fmt::format("unknown trend '{}', expected one of: 'n', 'c', 't', 'ct'", *trend));
}

PyResult<void> validate_alpha(double alpha) {
    if (!(alpha > 0.0 && alpha < 1.0))
        return value_error(fmt::format("alpha must be in (0, 1), got {}", plain_double(alpha)));
    return {};
}

PyResult<void> validate_steps(std::size_t steps) {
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
    const std::size_t n_exog = *exog_columns ? (*exog_columns)->size() : 0;

    const SarimaxOrder model_order = make_order(order, seasonal);
    if (auto valid = validate_order(model_order, n_exog); !valid)
        return std::unexpected(valid.error());

    auto trend_code = parse_trend(trend);
    if (!trend_code) return std::unexpected(trend_code.error());

    SingleRequest request;
    request.config = SarimaxConfig{.order = model_order,
                                   .n_exog = n_exog,
                                   .trend = *trend_code,
                                   .enforce_stationarity = flags.enforce_stationarity,
                                   .enforce_invertibility = flags.enforce_invertibility,
                                   .concentrate_scale = flags.concentrate_scale,
                                   .simple_differencing = flags.simple_differencing};
    request.exog_columns = std::move(*exog_columns);
    return request;
}

}  // namespace velkora::python
