#include "optimizer/objectives/css_objective.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "model/interruption.hpp"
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

// A lag of some point's polynomial and every point's coefficient there (zero for points
// without it).
struct SharedLag {
    std::size_t lag;
    std::vector<double> coefficients;
};

// The lags beyond 0 at which any of the polynomials is non-zero, in order.
std::vector<SharedLag> shared_lags(const std::vector<std::vector<double>>& polys) {
    std::vector<SharedLag> lags;
    const std::size_t length = polys.front().size();
    for (std::size_t l = 1; l < length; ++l) {
        SharedLag lag{l, std::vector<double>(polys.size(), 0.0)};
        bool any = false;
        for (std::size_t b = 0; b < polys.size(); ++b) {
            lag.coefficients[b] = polys[b][l];
            any = any || polys[b][l] != 0.0;
        }
        if (any) lags.push_back(std::move(lag));
    }
    return lags;
}

// The CSS log-likelihoods of one differenced series at several parameter points (of one
// configuration), -inf where the series is too short or the residuals are degenerate. The
// residuals of all points at time t sit side by side, so that one pass takes a lag of every
// point at once: each point's moving-average recursion is a chain of dependent steps, and
// together the chains keep the processor busy. Every point adds and subtracts its lags in
// their order, as alone; a lag that only other points have adds a zero.
std::vector<double> conditional_loglikes(std::span<const double> w, const SarimaxConfig& config,
                                         std::span<const SarimaxParams> points,
                                         std::span<const std::vector<double>> differenced_exog) {
    constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
    const std::size_t count = points.size();
    std::vector<double> loglikes(count, kMinusInf);
    if (count == 0) return loglikes;
    std::vector<std::vector<double>> ar, ma;
    for (const SarimaxParams& params : points) {
        ar.push_back(reduced_ar(params, config));
        ma.push_back(reduced_ma(params, config));
    }
    const std::size_t p_star = ar.front().empty() ? 0 : ar.front().size() - 1;
    const std::size_t q_star = ma.front().empty() ? 0 : ma.front().size() - 1;
    const std::size_t start = std::max(p_star, q_star);
    const std::size_t n = w.size();
    if (start >= n) return loglikes;
    const std::vector<SharedLag> ar_lags = ar.front().empty() ? std::vector<SharedLag>() : shared_lags(ar);
    const std::vector<SharedLag> ma_lags = ma.front().empty() ? std::vector<SharedLag>() : shared_lags(ma);

    // The series less the regression of each point, time-major; w itself without one.
    const bool regress = !differenced_exog.empty() && points.front().exog.size() == differenced_exog.size();
    std::vector<double> adjusted;
    if (regress) {
        adjusted.resize(n * count);
        for (std::size_t b = 0; b < count; ++b) {
            const std::vector<double> own = subtract_regression(w, points[b].exog, differenced_exog);
            for (std::size_t t = 0; t < n; ++t) adjusted[t * count + b] = own[t];
        }
    }
    std::vector<double> residuals(n * count, 0.0);
    std::vector<double> ssr(count, 0.0);
    for (std::size_t t = start; t < n; ++t) {
        double* now = residuals.data() + t * count;
        if (regress) {
            std::copy_n(adjusted.data() + t * count, count, now);
            for (const SharedLag& l : ar_lags) {
                const double* before = adjusted.data() + (t - l.lag) * count;
                for (std::size_t b = 0; b < count; ++b) now[b] += l.coefficients[b] * before[b];
            }
        } else {
            std::fill_n(now, count, w[t]);
            for (const SharedLag& l : ar_lags) {
                const double before = w[t - l.lag];
                for (std::size_t b = 0; b < count; ++b) now[b] += l.coefficients[b] * before;
            }
        }
        for (const SharedLag& l : ma_lags) {
            const double* before = residuals.data() + (t - l.lag) * count;
            for (std::size_t b = 0; b < count; ++b) now[b] -= l.coefficients[b] * before[b];
        }
        for (std::size_t b = 0; b < count; ++b) ssr[b] += now[b] * now[b];
    }
    const double length = static_cast<double>(n - start);
    for (std::size_t b = 0; b < count; ++b)
        if (ssr[b] > 0.0 && std::isfinite(ssr[b])) loglikes[b] = -0.5 * length * std::log(ssr[b] / length) - 0.5 * length;
    return loglikes;
}

}  // namespace

double css_loglike_with_exog(std::span<const double> y, const SarimaxConfig& config, const SarimaxParams& params,
                             std::span<const std::vector<double>> exog) {
    const bool regress = !exog.empty() && params.exog.size() == exog.size();
    const differencing::DifferencedSample w =
        differencing::seasonal_then_regular(y, regress ? exog : std::span<const std::vector<double>>(), config.order);
    return conditional_loglikes(w.series, config, std::span<const SarimaxParams>(&params, 1), w.exog).front();
}

}  // namespace velkora::css

namespace velkora::optimizer {

CssObjective::CssObjective(const differencing::DifferencedSample& differenced, const SarimaxConfig& config)
    : differenced_(differenced),
      config_(config) {}

double CssObjective::cost(std::span<const double> x) const {
    const std::vector<std::vector<double>> point{std::vector<double>(x.begin(), x.end())};
    return costs(point).front();
}

std::vector<double> CssObjective::costs(std::span<const std::vector<double>> points) const {
    std::vector<double> out(points.size(), kPenaltyValue);
    if (interruption::stop_requested()) return out;
    std::vector<SarimaxParams> evaluated;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < points.size(); ++i) {
        auto constrained = transform_params_inner(points[i], config_, true);
        if (!constrained) continue;
        auto params = SarimaxParams::from_flat(*constrained, config_);
        if (!params) continue;
        evaluated.push_back(std::move(*params));
        at.push_back(i);
    }
    const std::vector<double> loglikes =
        css::conditional_loglikes(differenced_.series, config_, evaluated, differenced_.exog);
    for (std::size_t b = 0; b < at.size(); ++b)
        if (std::isfinite(loglikes[b])) out[at[b]] = -loglikes[b];
    return out;
}

}  // namespace velkora::optimizer
