#include "optimizer/objectives/css_objective.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "model/interruption.hpp"
#include "model/params.hpp"
#include "model/polynomial.hpp"
#include "model/transforms.hpp"
#include "optimizer/objective.hpp"

namespace velkora::css {

namespace {

// w minus sum_j beta_j x_j, with every differenced column aligned with w at the end.
std::vector<double> subtract_regression(std::span<const double> w, std::span<const double> beta,
                                        std::span<const std::vector<double>> differenced_exog) {
    std::vector<double> out(w.begin(), w.end());
    for (std::size_t j = 0; j < differenced_exog.size(); ++j) {
        const std::vector<double>& column = differenced_exog[j];
        const std::size_t overlap = std::min(column.size(), out.size());
        const std::size_t w_offset = out.size() - overlap;
        const std::size_t c_offset = column.size() - overlap;
        for (std::size_t i = 0; i < overlap; ++i) out[w_offset + i] -= beta[j] * column[c_offset + i];
    }
    return out;
}

// The lags beyond 0 at which a polynomial is non-zero, in order.
std::vector<std::size_t> nonzero_lags(const std::vector<double>& poly) {
    std::vector<std::size_t> lags;
    for (std::size_t l = 1; l < poly.size(); ++l)
        if (poly[l] != 0.0) lags.push_back(l);
    return lags;
}

// The conditional residuals of one parameter point,
//   e_t = sum_l a_l u_(t-l) - c_t - sum_(l>0) m_l e_(t-l)   (a_0 = 1),
// for t = start .. n-1 with start = max(deg a, deg m), zero before; u is the series less
// the regression, c_t the trend's intercept of the ARMA equation that period (that of the
// period before it in the model's own time, as the state space adds it).
struct ConditionalResiduals {
    std::vector<double> ar, ma;   // a and m
    std::vector<std::size_t> ma_lags;   // the lags of m beyond 0 with a non-zero coefficient
    std::vector<double> u;
    std::vector<double> e;
    Trend trend = Trend::TrendNone;
    std::size_t trend_offset = 0;   // the model's period of w[0]
    std::size_t start = 0;
    double ssr = 0.0;

    // What the trend coefficients multiply in c_t.
    [[nodiscard]] std::array<double, 2> trend_terms(std::size_t t) const {
        return trend_basis(trend, static_cast<double>(std::max<std::size_t>(t + trend_offset, 1) - 1));
    }

    [[nodiscard]] double length() const { return static_cast<double>(e.size() - start); }
    // -inf when the series is too short or the residuals are degenerate.
    [[nodiscard]] double loglike() const {
        if (start >= e.size() || !(ssr > 0.0) || !std::isfinite(ssr)) return -std::numeric_limits<double>::infinity();
        return -0.5 * length() * std::log(ssr / length()) - 0.5 * length();
    }
};

// Regressors enter only when there is one coefficient per column.
bool regresses(const SarimaxParams& params, std::span<const std::vector<double>> differenced_exog) {
    return !differenced_exog.empty() && params.exog.size() == differenced_exog.size();
}

ConditionalResiduals conditional_residuals(std::span<const double> w, const SarimaxConfig& config,
                                           const SarimaxParams& params,
                                           std::span<const std::vector<double>> differenced_exog) {
    ConditionalResiduals out;
    out.ar = reduced_ar(params, config);
    out.ma = reduced_ma(params, config);
    out.start = std::max(out.ar.size(), out.ma.size()) - 1;
    out.u = regresses(params, differenced_exog) ? subtract_regression(w, params.exog, differenced_exog)
                                                : std::vector<double>(w.begin(), w.end());
    const std::size_t n = w.size();
    out.e.assign(n, 0.0);
    // w[t] is the model's period t + offset: the differenced-away periods come first unless
    // the model itself runs on the differenced series.
    out.trend = config.trend;
    out.trend_offset = config.simple_differencing ? 0 : config.order.d + config.order.s * config.order.D;
    const std::vector<std::size_t> ar_lags = nonzero_lags(out.ar);
    out.ma_lags = nonzero_lags(out.ma);
    for (std::size_t t = out.start; t < n; ++t) {
        double now = out.u[t];
        for (std::size_t l : ar_lags) now += out.ar[l] * out.u[t - l];
        if (!params.trend.empty()) {
            const std::array<double, 2> terms = out.trend_terms(t);
            for (std::size_t k = 0; k < params.trend.size(); ++k) now -= params.trend[k] * terms[k];
        }
        for (std::size_t l : out.ma_lags) now -= out.ma[l] * out.e[t - l];
        out.e[t] = now;
        out.ssr += now * now;
    }
    return out;
}

// The derivatives of a function of a product c = a * b of polynomials with respect to the
// coefficients of a at lags k * spacing, k = 1 .. count, given its derivatives d_c with
// respect to c: sum_j b_j d_c[k * spacing + j], times sign (the coefficient's sign in a).
std::vector<double> factor_derivatives(std::span<const double> d_c, std::span<const double> b, std::size_t count,
                                       std::size_t spacing, double sign) {
    std::vector<double> out(count, 0.0);
    for (std::size_t k = 1; k <= count; ++k) {
        double sum = 0.0;
        for (std::size_t j = 0; j < b.size() && k * spacing + j < d_c.size(); ++j) sum += b[j] * d_c[k * spacing + j];
        out[k - 1] = sign * sum;
    }
    return out;
}

}  // namespace

double css_loglike_with_exog(std::span<const double> y, const SarimaxConfig& config, const SarimaxParams& params,
                             std::span<const std::vector<double>> exog) {
    const bool regress = regresses(params, exog);
    const differencing::DifferencedSample w =
        differencing::seasonal_then_regular(y, regress ? exog : std::span<const std::vector<double>>(), config.order);
    return conditional_residuals(w.series, config, params, w.exog).loglike();
}

std::optional<LoglikeAndGradient> css_loglike_and_gradient(std::span<const double> w, const SarimaxConfig& config,
                                                           const SarimaxParams& params,
                                                           std::span<const std::vector<double>> differenced_exog) {
    const ConditionalResiduals path = conditional_residuals(w, config, params, differenced_exog);
    const double loglike = path.loglike();
    if (!std::isfinite(loglike)) return std::nullopt;
    const std::size_t n = w.size();
    const std::size_t start = path.start;

    // lambda_t: the derivative of the sum of squares with respect to e_t, through e_t itself
    // and every later residual that recurses on it.
    std::vector<double> lambda(n, 0.0);
    for (std::size_t t = n; t-- > start;) {
        double sum = 2.0 * path.e[t];
        for (std::size_t l : path.ma_lags)
            if (t + l < n) sum -= path.ma[l] * lambda[t + l];
        lambda[t] = sum;
    }
    auto against = [&](std::span<const double> series, std::size_t lag) {
        double sum = 0.0;
        for (std::size_t t = start; t < n; ++t) sum += lambda[t] * series[t - lag];
        return sum;
    };
    // The derivatives with respect to the coefficients of the reduced polynomials, at the
    // lags a product of a regular and a seasonal term can reach (the others are not read).
    const SarimaxOrder& o = config.order;
    auto reached = [&](std::size_t regular, std::size_t seasonal, std::size_t size) {
        std::vector<bool> lags(size, false);
        for (std::size_t i = 0; i <= regular; ++i)
            for (std::size_t j = 0; j <= seasonal && i + j * o.s < size; ++j) lags[i + j * o.s] = true;
        return lags;
    };
    std::vector<double> d_ar(path.ar.size(), 0.0);
    std::vector<double> d_ma(path.ma.size(), 0.0);
    const std::vector<bool> ar_reached = reached(o.p, o.P, d_ar.size());
    const std::vector<bool> ma_reached = reached(o.q, o.Q, d_ma.size());
    for (std::size_t l = 1; l < d_ar.size(); ++l)
        if (ar_reached[l]) d_ar[l] = against(path.u, l);
    for (std::size_t l = 1; l < d_ma.size(); ++l)
        if (ma_reached[l]) d_ma[l] = -against(path.e, l);

    // Back to the parameters (the AR polynomials carry -phi, the MA ones +theta), then from
    // the sum of squares to the log-likelihood.
    const std::vector<double> ar = make_ar_poly(params.ar, o.p);
    const std::vector<double> seasonal_ar = make_seasonal_ar_poly(params.seasonal_ar, o.s);
    const std::vector<double> ma = make_ma_poly(params.ma, o.q);
    const std::vector<double> seasonal_ma = make_seasonal_ma_poly(params.seasonal_ma, o.s);
    LoglikeAndGradient out{loglike, std::vector<double>(params.trend.size(), 0.0)};
    std::vector<double>& gradient = out.gradient;
    for (std::size_t k = 0; k < gradient.size(); ++k)
        for (std::size_t t = start; t < n; ++t) gradient[k] -= lambda[t] * path.trend_terms(t)[k];
    const std::vector<double> exog_part = [&] {
        std::vector<double> d_beta(params.exog.size(), 0.0);
        if (!regresses(params, differenced_exog)) return d_beta;
        for (std::size_t j = 0; j < d_beta.size(); ++j) {
            // u = w - sum_j beta_j x_j with x_j aligned at the end of w.
            const std::vector<double>& column = differenced_exog[j];
            const std::size_t overlap = std::min(column.size(), n);
            std::vector<double> x(n, 0.0);
            std::copy(column.end() - static_cast<std::ptrdiff_t>(overlap), column.end(),
                      x.end() - static_cast<std::ptrdiff_t>(overlap));
            double sum = against(x, 0);
            for (std::size_t l = 1; l < path.ar.size(); ++l)
                if (path.ar[l] != 0.0) sum += path.ar[l] * against(x, l);
            d_beta[j] = -sum;
        }
        return d_beta;
    }();
    for (const std::vector<double>& block :
         {exog_part, factor_derivatives(d_ar, seasonal_ar, o.p, 1, -1.0), factor_derivatives(d_ma, seasonal_ma, o.q, 1, 1.0),
          factor_derivatives(d_ar, ar, o.P, o.s, -1.0), factor_derivatives(d_ma, ma, o.Q, o.s, 1.0)})
        gradient.insert(gradient.end(), block.begin(), block.end());
    if (params.sigma2) gradient.push_back(0.0);
    const double to_loglike = -0.5 * path.length() / path.ssr;
    for (double& g : gradient) g *= to_loglike;
    return out;
}

}  // namespace velkora::css

namespace velkora::optimizer {

CssObjective::CssObjective(const differencing::DifferencedSample& differenced, const SarimaxConfig& config)
    : differenced_(differenced),
      config_(config) {}

std::optional<SarimaxParams> CssObjective::params_at(std::span<const double> x) const {
    if (interruption::stop_requested()) return std::nullopt;
    auto constrained = transform_params_inner(x, config_, true);
    if (!constrained) return std::nullopt;
    auto params = SarimaxParams::from_flat(*constrained, config_);
    if (!params) return std::nullopt;
    return std::move(*params);
}

double CssObjective::cost(std::span<const double> x) const {
    const auto params = params_at(x);
    if (!params) return kPenaltyValue;
    const double loglike = css::conditional_residuals(differenced_.series, config_, *params, differenced_.exog).loglike();
    return std::isfinite(loglike) ? -loglike : kPenaltyValue;
}

double CssObjective::cost_with_gradient(std::span<const double> x, std::span<double> gradient) const {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    const auto params = params_at(x);
    if (!params) return kPenaltyValue;
    auto found = css::css_loglike_and_gradient(differenced_.series, config_, *params, differenced_.exog);
    if (!found) return kPenaltyValue;
    for (double& g : found->gradient) g = -g;
    if (auto chained = transform_jacobian_t_vec(x, config_, found->gradient); chained && chained->size() == gradient.size())
        for (std::size_t i = 0; i < gradient.size(); ++i)
            if (std::isfinite((*chained)[i])) gradient[i] = (*chained)[i];
    return -found->loglike;
}

}  // namespace velkora::optimizer
