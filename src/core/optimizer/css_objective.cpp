/*
 * Computes the conditional-sum-of-squares (CSS) likelihood of a SARIMAX model and offers its
 * negative as a cost to minimise. Both entry points difference the series and regressors first,
 * then share one routine that subtracts the regression, filters out the residuals and turns their
 * sum of squares into a log-likelihood. The free function differences on each call, while the
 * objective does so once at construction, as differencing does not depend on the parameters being
 * searched. Parameters that cannot be evaluated give minus infinity in the likelihood and a fixed
 * penalty in the cost.
 */
#include "optimizer/css_objective.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "model/differencing.hpp"
#include "model/polynomial.hpp"
#include "model/transforms.hpp"
#include "optimizer/objective.hpp"

namespace velkora::css {

namespace {

struct Lag {
    std::size_t lag;
    double coefficient;
};

// The non-zero coefficients of a lag polynomial beyond lag 0; seasonal products are sparse.
std::vector<Lag> nonzero_lags(const std::vector<double>& poly) {
    std::vector<Lag> lags;
    // Lags come out in ascending order, which the lag-1 test on the front entry relies on. For (1
    // - 0.5L)(1 - 0.3L^4) the result is lags 1, 4 and 5 with -0.5, -0.3 and 0.15, signs as in the
    // polynomial.
    for (std::size_t l = 1; l < poly.size(); ++l)
        if (poly[l] != 0.0) lags.push_back({l, poly[l]});
    return lags;
}

// w minus sum_j beta_j x_j, with every differenced column aligned with w at the end.
std::vector<double> subtract_regression(std::span<const double> w, std::span<const double> beta,
                                        std::span<const std::vector<double>> differenced_exog) {
    std::vector<double> out(w.begin(), w.end());
    for (std::size_t j = 0; j < differenced_exog.size(); ++j) {
        const std::vector<double>& column = differenced_exog[j];
        // Columns may differ in length from w, so only the common tail is used: with 12 column
        // values and 10 in w, the overlap is 10 and the column is read from index 2. beta needs an
        // entry for each column, which the caller checks.
        const std::size_t overlap = std::min(column.size(), out.size());
        const std::size_t w_offset = out.size() - overlap;
        const std::size_t c_offset = column.size() - overlap;
        for (std::size_t i = 0; i < overlap; ++i) out[w_offset + i] -= beta[j] * column[c_offset + i];
    }
    return out;
}

ExogColumns difference_columns(std::span<const std::vector<double>> exog, const SarimaxConfig& config) {
    ExogColumns columns;
    columns.reserve(exog.size());
    for (const auto& column : exog) columns.push_back(apply_differencing(column, config));
    return columns;
}

// The CSS log-likelihood of an already differenced series.
double conditional_loglike(std::span<const double> w, const SarimaxConfig& config, const SarimaxParams& params,
                           std::span<const std::vector<double>> differenced_exog) {
    constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
    const std::vector<double> a = reduced_ar(params, config);
    const std::vector<double> m = reduced_ma(params, config);
    // An empty polynomial counts as order 0, since size() - 1 would wrap around on an unsigned
    // zero.
    const std::size_t p_star = a.empty() ? 0 : a.size() - 1;
    const std::size_t q_star = m.empty() ? 0 : m.size() - 1;
    // Residuals begin where both recursions have their full history, so t - lag never goes below
    // 0. With orders 2 and 1 the first residual is at index 2. A series no longer than this leaves
    // no residual to sum.
    const std::size_t start = std::max(p_star, q_star);
    if (start >= w.size()) return kMinusInf;

    // The regression applies only with one coefficient per column; otherwise w is used as it is.
    const bool regress = !differenced_exog.empty() && params.exog.size() == differenced_exog.size();
    const std::vector<double> adjusted =
        regress ? subtract_regression(w, params.exog, differenced_exog) : std::vector<double>();
    // A view of either vector, so `adjusted` has to outlive every use of `series`.
    const std::span<const double> series = regress ? std::span<const double>(adjusted) : w;

    const std::vector<Lag> ar_lags = nonzero_lags(a);
    const std::vector<Lag> ma_lags = nonzero_lags(m);
    // The AR part first, a pass without dependencies between steps; then the MA recursion,
    // with the residual of lag 1 (the first MA lag when present) kept at hand.
    std::vector<double> e(series.size(), 0.0);
    for (std::size_t t = start; t < series.size(); ++t) {
        double value = series[t];
        // Added rather than subtracted because the coefficients carry the polynomial's own signs;
        // lag 0 is taken as 1.
        for (const Lag& l : ar_lags) value += l.coefficient * series[t - l.lag];
        e[t] = value;
    }
    const bool has_lag_one = !ma_lags.empty() && ma_lags.front().lag == 1;
    const double lag_one = has_lag_one ? ma_lags.front().coefficient : 0.0;
    const std::span<const Lag> longer_lags = std::span<const Lag>(ma_lags).subspan(has_lag_one ? 1 : 0);
    // Residuals before `start` are 0, so the recursion begins from 0. When `start` is 0 there are
    // no MA lags and the value goes unread; the conditional only keeps the index from wrapping.
    double previous = e[start - (start > 0 ? 1 : 0)];
    double ssr = 0.0;
    for (std::size_t t = start; t < series.size(); ++t) {
        double value = e[t];
        if (has_lag_one) value -= lag_one * previous;
        // e is rewritten in place, so t must ascend: earlier entries are already residuals, while
        // e[t] still holds the AR part. With MA coefficient 0.5, no AR and series 1, 2, 3, the
        // residuals from index 1 are 2 and 3 - 0.5 * 2 = 2, giving ssr 8.
        for (const Lag& l : longer_lags) value -= l.coefficient * e[t - l.lag];
        e[t] = value;
        previous = value;
        ssr += value * value;
    }
    const double n = static_cast<double>(series.size() - start);
    // Written as a negation so that NaN fails too. A zero sum would otherwise make the logarithm
    // minus infinity and the likelihood plus infinity.
    if (!(ssr > 0.0) || !std::isfinite(ssr)) return kMinusInf;
    // The variance is replaced by its estimate ssr / n, and the constant in 2 pi is left out. With
    // ssr 8 and n 2 this is -log(4) - 1, about -2.39.
    return -0.5 * n * std::log(ssr / n) - 0.5 * n;
}

}  // namespace

double css_loglike_with_exog(std::span<const double> y, const SarimaxConfig& config, const SarimaxParams& params,
                             std::span<const std::vector<double>> exog) {
    const std::vector<double> w = apply_differencing(y, config);
    // Regressors are differenced only when they will be used; the empty set passed otherwise turns
    // the regression off in the shared routine as well.
    const bool regress = !exog.empty() && params.exog.size() == exog.size();
    return conditional_loglike(w, config, params, regress ? difference_columns(exog, config) : ExogColumns{});
}

}  // namespace velkora::css

namespace velkora::optimizer {

CssObjective::CssObjective(std::span<const double> y, std::span<const std::vector<double>> exog,
                           const SarimaxConfig& config)
    : differenced_(css::apply_differencing(y, config)),
      differenced_exog_(css::difference_columns(exog, config)),
      config_(config) {}

// x is unconstrained and is mapped to constrained values before being split into parameters. A
// failure at either step, or a non-finite likelihood, becomes the penalty, so the minimiser gets a
// number instead of an error.
double CssObjective::cost(std::span<const double> x) const {
    auto constrained = transform_params_inner(x, config_, true);
    if (!constrained) return kPenaltyValue;
    auto params = SarimaxParams::from_flat(*constrained, config_);
    if (!params) return kPenaltyValue;
    const double ll = css::conditional_loglike(differenced_, config_, *params, differenced_exog_);
    return std::isfinite(ll) ? -ll : kPenaltyValue;
}

}  // namespace velkora::optimizer
