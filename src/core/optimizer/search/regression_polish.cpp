/*
 * Improves the regression coefficients one at a time by line searches on the negative
 * log-likelihood, leaving all other parameters fixed. Each sweep visits the regressors in order
 * and accepts a move only when the gain exceeds a tolerance, so later coordinates are searched
 * from the improved point. A line search probes both sides, expands in the downhill direction
 * until the value rises, and refines the bracket with Brent's method. Sweeps end when they stop
 * paying or reach their limit.
 */
#include "optimizer/search/regression_polish.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "model/missing.hpp"
#include "optimizer/local/brent_minimize.hpp"

namespace velkora::optimizer {

namespace {

constexpr std::size_t kMaxSweeps = 6;
constexpr std::size_t kMaxProbes = 24;
constexpr std::size_t kMaxExpansions = 24;
constexpr std::size_t kBrentIterations = 40;

// Sample standard deviation of the observed values, or nothing when it is undefined, not
// finite or zero.
std::optional<double> sample_sd(std::span<const double> values) {
    const ObservedMoments moments = observed_moments(values);
    if (moments.count < 2) return std::nullopt;
    const double variance = moments.squares / static_cast<double>(moments.count - 1);
    // The negated comparison also rejects NaN, which a plain test for zero or less would let
    // through.
    if (!(variance > 0.0) || !std::isfinite(variance)) return std::nullopt;
    return std::sqrt(variance);
}

// How far a unit of regressor j moves the series: the first probe distance grows with it.
double scale_ratio(const SarimaxObjective& objective, std::size_t j) {
    if (j >= objective.exog().size()) return 1.0;
    const double sd_y = std::max(sample_sd(objective.series()).value_or(1.0), 1.0);
    // A regressor without a usable deviation, such as a constant one, counts as 1. The series
    // deviation is at least 1 as well, so 50 against 0.01 gives a ratio of 5000.
    const double sd_x = sample_sd(objective.exog()[j]).transform([](double sd) { return std::max(sd, 1e-12); }).value_or(1.0);
    return std::max(sd_y / sd_x, 1.0);
}

// The negative log-likelihood along one coordinate of x; failures count as +infinity.
class CoordinateLine {
public:
    // Keeps a reference to x and the coordinate's value at construction. A line is valid only
    // until x[i] is changed, since each evaluation puts the old value back.
    CoordinateLine(const SarimaxObjective& objective, std::vector<double>& x, std::size_t i)
        : objective_(objective), x_(x), i_(i), origin_(x[i]) {}

    double operator()(double value) const {
        x_[i_] = value;
        const auto loglike = objective_.eval_loglike(x_);
        // Restored before the result is used, so a probe leaves x as it was, even when the
        // evaluation returns a failure.
        x_[i_] = origin_;
        return loglike ? -*loglike : std::numeric_limits<double>::infinity();
    }

private:
    const SarimaxObjective& objective_;
    std::vector<double>& x_;
    std::size_t i_;
    double origin_;
};

// Best value along the line from c found by probing, expanding and Brent's method; the
// value f at c when no probe improves on it.
LineMinimum search_coordinate(const CoordinateLine& line, double c, double f, double ratio) {
    // The first step follows the largest of the three: c = 0 with ratio 5000 gives 1250, and c = 2
    // with ratio 1 gives 0.5.
    double delta = 0.25 * std::max({std::abs(c), ratio, 1.0});
    const double delta_min = (std::abs(c) + 1.0) * 1e-8;
    for (std::size_t probe = 0; probe < kMaxProbes; ++probe) {
        const double f_minus = line(c - delta);
        const double f_plus = line(c + delta);
        if (f_minus < f || f_plus < f) {
            // Goes to the lower side when both improve; a tie goes to the minus side.
            const double d = f_minus < f && f_minus <= f_plus ? -1.0 : 1.0;
            double a = c;
            double b = c + d * delta;
            double f_b = d < 0.0 ? f_minus : f_plus;
            for (std::size_t expansion = 0; expansion < kMaxExpansions; ++expansion) {
                // The step doubles and is taken from b, so from c = 0 with delta 1 the points are
                // 1, 3, 7 and so on, with a one point behind b.
                delta *= 2.0;
                const double t = b + d * delta;
                const double f_t = line(t);
                if (f_t >= f_b || !std::isfinite(f_t)) {
                    // The value has risen or failed at t, so b is lower than both a and t and a
                    // minimum lies between them. When moving left t is below a, hence the ordering
                    // of the ends.
                    const LineMinimum brent = brent_minimize(line, std::min(a, t), std::max(a, t), kBrentIterations);
                    // Brent's method may end above b or on a failed evaluation; the point already
                    // found is then kept.
                    return std::isfinite(brent.value) && brent.value < f_b ? brent : LineMinimum{b, f_b};
                }
                a = b;
                b = t;
                f_b = f_t;
            }
            // Still falling after the last expansion, so the farthest point reached is returned
            // without a bracket.
            return {b, f_b};
        }
        // Neither side improves at this distance, but a minimum may lie closer to c, so the step
        // is halved.
        delta *= 0.5;
        if (delta <= delta_min) break;
    }
    return {c, f};
}

}  // namespace

// The value f must be the negative log-likelihood at x, because every gain is measured against it.
// Without regressors the first sweep finds nothing and both come back unchanged.
PolishedPoint polish_regression(const SarimaxObjective& objective, std::vector<double> x, double f) {
    const SarimaxConfig& config = objective.config();
    const std::size_t k = config.n_exog;
    const std::size_t offset = trend_param_count(config.trend);
    // One sweep more than there are regressors, between 2 and 6: one regressor gives 2, three give
    // 4 and ten give 6.
    const std::size_t sweeps = std::min(std::max<std::size_t>(k + 1, 2), kMaxSweeps);
    for (std::size_t sweep = 0; sweep < sweeps; ++sweep) {
        const double f_sweep = f;
        // Relative for large values, with a floor: 1000 gives 1e-6, and magnitudes up to 10 give
        // 1e-8.
        const double tol = std::max(1e-9 * std::max(std::abs(f_sweep), 1.0), 1e-8);
        bool improved = false;
        for (std::size_t j = 0; j < k && offset + j < x.size(); ++j) {
            const std::size_t i = offset + j;
            // Built afresh for each coordinate, so that it starts from the current x, including
            // moves accepted earlier in the sweep.
            const CoordinateLine line(objective, x, i);
            const LineMinimum candidate = search_coordinate(line, x[i], f, scale_ratio(objective, j));
            // A search without success returns f itself, so the gain is 0 and x stays as it is.
            if (f - candidate.value > tol) {
                x[i] = candidate.x;
                f = candidate.value;
                improved = true;
            }
        }
        if (!improved || f_sweep - f <= tol) break;
    }
    return {std::move(x), f};
}

}  // namespace velkora::optimizer
