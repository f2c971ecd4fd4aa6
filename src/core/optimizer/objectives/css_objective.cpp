#include "optimizer/objectives/css_objective.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include <Eigen/Dense>

#include "model/interruption.hpp"
#include "model/params.hpp"
#include "model/polynomial.hpp"
#include "model/transforms.hpp"
#include "optimizer/objective.hpp"

namespace velkora::css {

namespace {

// The lags beyond 0 at which a polynomial is non-zero, in order.
void nonzero_lags(const std::vector<double>& poly, std::vector<std::size_t>& lags) {
    lags.clear();
    for (std::size_t l = 1; l < poly.size(); ++l)
        if (poly[l] != 0.0) lags.push_back(l);
}

// Regressors enter only when there is one coefficient per column.
bool regresses(const SarimaxParams& params, std::span<const std::vector<double>> differenced_exog) {
    return !differenced_exog.empty() && params.exog.size() == differenced_exog.size();
}

// The conditional residuals of one parameter point,
//   e_t = sum_l a_l u_(t-l) - c_t - sum_(l>0) m_l e_(t-l)   (a_0 = 1),
// for t = start .. n-1 with start = max(deg a, deg m), zero before; u is the series less
// the regression, c_t the trend's intercept of the ARMA equation that period (that of the
// period before it in the model's own time, as the state space adds it). The polynomials,
// u and e are left in the workspace.
struct ConditionalResiduals {
    Trend trend = Trend::TrendNone;
    std::size_t trend_offset = 0;   // the model's period of w[0]
    std::size_t start = 0;
    std::size_t n = 0;
    double ssr = 0.0;

    // What the trend coefficients multiply in c_t.
    [[nodiscard]] std::array<double, 2> trend_terms(std::size_t t) const {
        return trend_basis(trend, static_cast<double>(std::max<std::size_t>(t + trend_offset, 1) - 1));
    }

    [[nodiscard]] double length() const { return static_cast<double>(n - start); }
    // -inf when the series is too short or the residuals are degenerate.
    [[nodiscard]] double loglike() const {
        if (start >= n || !(ssr > 0.0) || !std::isfinite(ssr)) return -std::numeric_limits<double>::infinity();
        return -0.5 * length() * std::log(ssr / length()) - 0.5 * length();
    }
};

// u = w - sum_j beta_j x_j, with every differenced column aligned with w at the end.
void subtract_regression(std::span<const double> w, const SarimaxParams& params,
                         std::span<const std::vector<double>> differenced_exog, std::vector<double>& u) {
    u.assign(w.begin(), w.end());
    if (!regresses(params, differenced_exog)) return;
    for (std::size_t j = 0; j < differenced_exog.size(); ++j) {
        const std::vector<double>& column = differenced_exog[j];
        const std::size_t overlap = std::min(column.size(), u.size());
        const std::size_t w_offset = u.size() - overlap;
        const std::size_t c_offset = column.size() - overlap;
        for (std::size_t i = 0; i < overlap; ++i) u[w_offset + i] -= params.exog[j] * column[c_offset + i];
    }
}

ConditionalResiduals conditional_residuals(std::span<const double> w, const SarimaxConfig& config,
                                           const SarimaxParams& params,
                                           std::span<const std::vector<double>> differenced_exog, Workspace& ws) {
    const SarimaxOrder& o = config.order;
    make_ar_poly(params.ar, o.p, ws.ar_factor);
    make_seasonal_ar_poly(params.seasonal_ar, o.s, ws.seasonal_ar_factor);
    make_ma_poly(params.ma, o.q, ws.ma_factor);
    make_seasonal_ma_poly(params.seasonal_ma, o.s, ws.seasonal_ma_factor);
    polymul(ws.ar_factor, ws.seasonal_ar_factor, ws.ar);
    polymul(ws.ma_factor, ws.seasonal_ma_factor, ws.ma);
    ConditionalResiduals out;
    out.n = w.size();
    out.start = std::max(ws.ar.size(), ws.ma.size()) - 1;
    subtract_regression(w, params, differenced_exog, ws.u);
    ws.e.assign(out.n, 0.0);
    // w[t] is the model's period t + offset: the differenced-away periods come first unless
    // the model itself runs on the differenced series.
    out.trend = config.trend;
    out.trend_offset = config.simple_differencing ? 0 : o.d + o.s * o.D;
    nonzero_lags(ws.ar, ws.ar_lags);
    nonzero_lags(ws.ma, ws.ma_lags);
    const std::vector<double>& u = ws.u;
    std::vector<double>& e = ws.e;
    // What does not depend on earlier residuals first, in a pass of its own.
    for (std::size_t t = out.start; t < out.n; ++t) {
        double now = u[t];
        for (std::size_t l : ws.ar_lags) now += ws.ar[l] * u[t - l];
        if (!params.trend.empty()) {
            const std::array<double, 2> terms = out.trend_terms(t);
            for (std::size_t k = 0; k < params.trend.size(); ++k) now -= params.trend[k] * terms[k];
        }
        e[t] = now;
    }
    // The recursion on the residuals, the latest one taken last so that each step waits on
    // one product only.
    for (std::size_t t = out.start; t < out.n; ++t) {
        double now = e[t];
        for (auto l = ws.ma_lags.rbegin(); l != ws.ma_lags.rend(); ++l) now -= ws.ma[*l] * e[t - *l];
        e[t] = now;
        out.ssr += now * now;
    }
    return out;
}

// Appends the derivatives of a function of a product c = a * b of polynomials with respect
// to the coefficients of a at lags k * spacing, k = 1 .. count, given its derivatives d_c
// with respect to c: sum_j b_j d_c[k * spacing + j], times sign (the coefficient's sign in a).
void append_factor_derivatives(std::span<const double> d_c, std::span<const double> b, std::size_t count,
                               std::size_t spacing, double sign, std::vector<double>& out) {
    for (std::size_t k = 1; k <= count; ++k) {
        double sum = 0.0;
        for (std::size_t j = 0; j < b.size() && k * spacing + j < d_c.size(); ++j) sum += b[j] * d_c[k * spacing + j];
        out.push_back(sign * sum);
    }
}

// Whether a product of a regular polynomial of degree `regular` and a seasonal one of
// degree `seasonal` (in L^s) can be non-zero at lag l.
bool reaches(std::size_t l, std::size_t regular, std::size_t seasonal, std::size_t s) {
    for (std::size_t j = 0; j <= seasonal; ++j)
        if (l >= j * s && l - j * s <= regular) return true;
    return false;
}

}  // namespace

double css_loglike_with_exog(std::span<const double> y, const SarimaxConfig& config, const SarimaxParams& params,
                             std::span<const std::vector<double>> exog) {
    const bool regress = regresses(params, exog);
    const differencing::DifferencedSample w =
        differencing::seasonal_then_regular(y, regress ? exog : std::span<const std::vector<double>>(), config.order);
    Workspace workspace;
    return conditional_residuals(w.series, config, params, w.exog, workspace).loglike();
}

std::optional<double> css_loglike_and_gradient(std::span<const double> w, const SarimaxConfig& config,
                                               const SarimaxParams& params,
                                               std::span<const std::vector<double>> differenced_exog,
                                               Workspace& ws) {
    const ConditionalResiduals path = conditional_residuals(w, config, params, differenced_exog, ws);
    const double loglike = path.loglike();
    if (!std::isfinite(loglike)) return std::nullopt;
    const std::size_t n = w.size();
    const std::size_t start = path.start;

    // lambda_t: the derivative of the sum of squares with respect to e_t, through e_t itself
    // and every later residual that recurses on it.
    std::vector<double>& lambda = ws.lambda;
    lambda.assign(n, 0.0);
    // As the residuals' recursion, the latest term last; the lags that reach past the end
    // add nothing.
    for (std::size_t t = n; t-- > start;) {
        double sum = 2.0 * ws.e[t];
        for (auto l = ws.ma_lags.rbegin(); l != ws.ma_lags.rend(); ++l)
            if (t + *l < n) sum -= ws.ma[*l] * lambda[t + *l];
        lambda[t] = sum;
    }
    const Eigen::Index length = static_cast<Eigen::Index>(n - start);
    const Eigen::Map<const Eigen::VectorXd> lambda_used(lambda.data() + start, length);
    auto against = [&](std::span<const double> series, std::size_t lag) {
        return lambda_used.dot(Eigen::Map<const Eigen::VectorXd>(series.data() + (start - lag), length));
    };
    // The derivatives with respect to the coefficients of the reduced polynomials, at the
    // lags a product of a regular and a seasonal term can reach (the others are not read).
    const SarimaxOrder& o = config.order;
    ws.d_ar.assign(ws.ar.size(), 0.0);
    ws.d_ma.assign(ws.ma.size(), 0.0);
    for (std::size_t l = 1; l < ws.d_ar.size(); ++l)
        if (reaches(l, o.p, o.P, o.s)) ws.d_ar[l] = against(ws.u, l);
    for (std::size_t l = 1; l < ws.d_ma.size(); ++l)
        if (reaches(l, o.q, o.Q, o.s)) ws.d_ma[l] = -against(ws.e, l);

    // Back to the parameters (the AR polynomials carry -phi, the MA ones +theta), then from
    // the sum of squares to the log-likelihood.
    std::vector<double>& gradient = ws.gradient;
    gradient.assign(params.trend.size(), 0.0);
    for (std::size_t k = 0; k < gradient.size(); ++k)
        for (std::size_t t = start; t < n; ++t) gradient[k] -= lambda[t] * path.trend_terms(t)[k];
    if (regresses(params, differenced_exog)) {
        for (const std::vector<double>& column : differenced_exog) {
            // u = w - sum_j beta_j x_j with x_j aligned at the end of w.
            const std::size_t overlap = std::min(column.size(), n);
            ws.column.assign(n, 0.0);
            std::copy(column.end() - static_cast<std::ptrdiff_t>(overlap), column.end(),
                      ws.column.end() - static_cast<std::ptrdiff_t>(overlap));
            double sum = against(ws.column, 0);
            for (std::size_t l = 1; l < ws.ar.size(); ++l)
                if (ws.ar[l] != 0.0) sum += ws.ar[l] * against(ws.column, l);
            gradient.push_back(-sum);
        }
    } else {
        gradient.resize(gradient.size() + params.exog.size(), 0.0);
    }
    append_factor_derivatives(ws.d_ar, ws.seasonal_ar_factor, o.p, 1, -1.0, gradient);
    append_factor_derivatives(ws.d_ma, ws.seasonal_ma_factor, o.q, 1, 1.0, gradient);
    append_factor_derivatives(ws.d_ar, ws.ar_factor, o.P, o.s, -1.0, gradient);
    append_factor_derivatives(ws.d_ma, ws.ma_factor, o.Q, o.s, 1.0, gradient);
    if (params.sigma2) gradient.push_back(0.0);
    const double to_loglike = -0.5 * path.length() / path.ssr;
    for (double& g : gradient) g *= to_loglike;
    return loglike;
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
    const double loglike =
        css::conditional_residuals(differenced_.series, config_, *params, differenced_.exog, workspace_).loglike();
    return std::isfinite(loglike) ? -loglike : kPenaltyValue;
}

double CssObjective::cost_with_gradient(std::span<const double> x, std::span<double> gradient) const {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    const auto params = params_at(x);
    if (!params) return kPenaltyValue;
    const auto loglike = css::css_loglike_and_gradient(differenced_.series, config_, *params, differenced_.exog, workspace_);
    if (!loglike) return kPenaltyValue;
    for (double& g : workspace_.gradient) g = -g;
    if (auto chained = transform_jacobian_t_vec(x, config_, workspace_.gradient); chained && chained->size() == gradient.size())
        for (std::size_t i = 0; i < gradient.size(); ++i)
            if (std::isfinite((*chained)[i])) gradient[i] = (*chained)[i];
    return -*loglike;
}

}  // namespace velkora::optimizer
