/*
 * Moves the solver's point z to and from the model's unconstrained vector x, and carries gradients
 * back to z. for_objective measures the data's scales once and fixes a unit for each trend and
 * regression entry. to_conditioned takes a starting x into z, to_model turns a z into the x to
 * evaluate, and pull_back applies the chain rule to the gradient found there. The vector is laid
 * out as trend, regressors, AR, MA, seasonal AR, then the rest. AR entries are equal in x and z,
 * so factors() accepts either vector.
 */
#include "optimizer/objectives/mean_form.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "model/sample_scale.hpp"
#include "model/transforms.hpp"
#include "optimizer/objectives/sarimax_objective.hpp"

namespace velkora::optimizer {

namespace {

// Below this |phi(1) Phi(1)| the start is left in intercept form.
constexpr double kSmallestMeanFactor = 1e-8;

// A positive finite scale, 1 where the data give none.
double usable(double scale) { return std::isfinite(scale) && scale > 0.0 ? scale : 1.0; }

}  // namespace

std::optional<MeanFormMap> MeanFormMap::for_objective(const SarimaxObjective& objective,
                                                      const differencing::SampleDifferences& observed) {
    const SarimaxConfig& config = objective.config();
    if (config.trend == Trend::TrendNone && config.n_exog == 0) return std::nullopt;
    // The scales of the series and regressors after the differences the state takes: d
    // regular, then D seasonal ones, none under simple differencing (whose objective reads
    // them differenced already).
    const bool in_state = !config.simple_differencing;
    const std::span<const double> series = in_state ? observed.regular_first().series : objective.series();
    const std::span<const std::vector<double>> exog = in_state ? observed.regular_first().exog : objective.exog();
    const double series_scale = usable(standard_deviation(series));
    // Unit = series scale over column scale: a series scale of 50 and a column of root mean square
    // 200 give 0.25, so z = 2 stands for a coefficient of 0.5. A column of zeros counts with scale
    // 1 and cannot cause a division by zero.
    std::vector<double> exog_units;
    for (const auto& column : exog)
        exog_units.push_back(series_scale / usable(root_mean_square(column)));
    // The conversion loops index n_exog units, so columns that were not supplied get the series
    // scale and surplus ones are dropped.
    exog_units.resize(config.n_exog, series_scale);
    return MeanFormMap(config, series_scale, objective.series().size(), std::move(exog_units));
}

MeanFormMap::MeanFormMap(const SarimaxConfig& config, double series_scale, std::size_t n,
                         std::vector<double> exog_units)
    : config_(config), n_trend_(trend_param_count(config.trend)), exog_units_(std::move(exog_units)) {
    // A slope of one unit moves the trend by one series scale over the sample: scale 50 and n =
    // 200 give 0.25 per step. The floor of 1 keeps an empty series from dividing by zero.
    const double slope_unit = series_scale / static_cast<double>(std::max<std::size_t>(n, 1));
    // The units follow the order of the trend block, constant before slope, and their count must
    // equal n_trend_, which bounds the loops that read them.
    switch (config.trend) {
        case Trend::TrendConstant: trend_units_ = {series_scale}; break;
        case Trend::TrendLinear: trend_units_ = {slope_unit}; break;
        case Trend::TrendConstantLinear: trend_units_ = {series_scale, slope_unit}; break;
        case Trend::TrendNone: break;
    }
}

ArMeanFactors MeanFormMap::factors(std::span<const double> v) const {
    const SarimaxOrder& o = config_.order;
    // With one trend entry, two regressors, p = 2 and q = 1, the AR block is entries 3 and 4 and
    // the seasonal AR block starts at 6, after the MA entry.
    const std::size_t ar_begin = n_trend_ + config_.n_exog;
    const std::span<const double> ar = v.subspan(ar_begin, o.p);
    const std::span<const double> seasonal_ar = v.subspan(ar_begin + o.p + o.q, o.P);
    // Without enforced stationarity the entries already are the coefficients; otherwise they must
    // go through the same constraint as in the model before the factors mean anything.
    if (!config_.enforce_stationarity) return ar_mean_factors(ar, seasonal_ar, o.s);
    return ar_mean_factors(constrain_stationary(ar), constrain_stationary(seasonal_ar), o.s);
}

std::vector<double> MeanFormMap::trend_mean(std::span<const double> z) const {
    std::vector<double> mean(n_trend_);
    for (std::size_t i = 0; i < n_trend_; ++i) mean[i] = z[i] * trend_units_[i];
    return mean;
}

std::vector<double> MeanFormMap::to_model(std::span<const double> z) const {
    std::vector<double> x(z.begin(), z.end());
    if (n_trend_ > 0) {
        // Reading the factors from z is valid because its AR entries are those of x. Only the
        // trend entries are overwritten here.
        const auto intercept = mean_to_intercept(config_.trend, trend_mean(z), factors(z));
        std::copy(intercept.begin(), intercept.end(), x.begin());
    }
    for (std::size_t j = 0; j < config_.n_exog; ++j) x[n_trend_ + j] = z[n_trend_ + j] * exog_units_[j];
    return x;
}

std::optional<std::vector<double>> MeanFormMap::to_conditioned(std::span<const double> x) const {
    std::vector<double> z(x.begin(), x.end());
    if (n_trend_ > 0) {
        const ArMeanFactors f = factors(x);
        // Written as a negated comparison so that a NaN factor is refused too. For a constant
        // trend and one AR coefficient of 0.9 the factor is 0.1: an intercept of 5 becomes a mean
        // of 50, and with a series scale of 25, z = 2.
        if (!(std::abs(f.at_one) > kSmallestMeanFactor)) return std::nullopt;
        const auto mean = intercept_to_mean(config_.trend, x.first(n_trend_), f);
        for (std::size_t i = 0; i < n_trend_; ++i) z[i] = mean[i] / trend_units_[i];
    }
    for (std::size_t j = 0; j < config_.n_exog; ++j) z[n_trend_ + j] = x[n_trend_ + j] / exog_units_[j];
    // Covers the copied entries as well as the divided ones, so a start that was not finite in x
    // is refused here.
    if (!std::all_of(z.begin(), z.end(), [](double v) { return std::isfinite(v); })) return std::nullopt;
    return z;
}

std::vector<double> MeanFormMap::pull_back(std::span<const double> z, std::span<const double> g_x) const {
    std::vector<double> g(g_x.begin(), g_x.end());
    // Since x = z * unit, the derivative in z is the derivative in x times the unit. Entries no
    // step below touches, such as the MA ones, keep their value from g_x.
    for (std::size_t j = 0; j < config_.n_exog; ++j) g[n_trend_ + j] = g_x[n_trend_ + j] * exog_units_[j];
    if (n_trend_ == 0) return g;

    // The intercept is linear in the mean for given factors and linear in the factors for a
    // given mean: each partial derivative is the map applied to a unit mean or to the
    // factors' own derivative.
    const std::span<const double> g_trend = g_x.first(n_trend_);
    const std::vector<double> mean = trend_mean(z);
    const ArMeanFactors f = factors(z);
    // One mean coefficient or factor can move several intercept entries, so the effect is summed
    // over the whole trend block.
    auto dot_trend = [&](const std::vector<double>& intercept) {
        return std::inner_product(intercept.begin(), intercept.end(), g_trend.begin(), 0.0);
    };
    for (std::size_t i = 0; i < n_trend_; ++i) {
        std::vector<double> unit(n_trend_, 0.0);
        unit[i] = trend_units_[i];
        g[i] = dot_trend(mean_to_intercept(config_.trend, unit, f));
    }

    // Factors' derivatives by central differences in each AR and seasonal AR coordinate
    // (cheap: no filter).
    std::vector<double> probe(z.begin(), z.end());
    auto add_ar_terms = [&](std::size_t begin, std::size_t count) {
        for (std::size_t c = begin; c < begin + count; ++c) {
            // The step grows with the coordinate: 1e-6 up to |z| = 1, 2e-5 at z = 20.
            const double h = 1e-6 * std::max(1.0, std::abs(z[c]));
            probe[c] = z[c] + h;
            const ArMeanFactors up = factors(probe);
            probe[c] = z[c] - h;
            const ArMeanFactors down = factors(probe);
            // Restored before the next coordinate, so that each difference varies one entry alone.
            probe[c] = z[c];
            const ArMeanFactors slope{(up.at_one - down.at_one) / (2.0 * h),
                                      (up.lag_moment - down.lag_moment) / (2.0 * h)};
            // Added, not assigned: g[c] already holds the direct effect of the AR entry, and this
            // is its second effect, through the intercept at a fixed mean.
            g[c] += dot_trend(mean_to_intercept(config_.trend, mean, slope));
        }
    };
    const SarimaxOrder& o = config_.order;
    const std::size_t ar_begin = n_trend_ + config_.n_exog;
    add_ar_terms(ar_begin, o.p);
    add_ar_terms(ar_begin + o.p + o.q, o.P);
    return g;
}

}  // namespace velkora::optimizer
