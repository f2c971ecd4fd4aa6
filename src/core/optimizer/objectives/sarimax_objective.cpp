/*
 * Gives a solver the negative log-likelihood and its gradient over unconstrained parameters.
 * eval_pipeline constrains the point, fits a state space to it and prepares the start of the
 * filter; the evaluation methods then run a filter or score pass and flip the sign. cost and
 * gradient are the entry points that do not report failure: they fall back to a penalty value or
 * to finite differences. gradient stores its value and result, so a later cost at the same point
 * needs no filter run. Both caches are written from const methods without locking, so one object
 * must not be used by two threads at once.
 */
#include "optimizer/objectives/sarimax_objective.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/interruption.hpp"
#include "model/polynomial.hpp"
#include "model/transforms.hpp"
#include "score/score.hpp"
#include "statespace/kalman/kalman.hpp"

namespace velkora::optimizer {

namespace {

bool all_finite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Rewrites the coefficient-dependent entries of a system built for the same orders and
// data; the differencing blocks, the design vector and the dimensions stay as they are.
void update_template(StateSpace& ss, const SarimaxParams& params, const SarimaxConfig& config,
                     std::span<const std::vector<double>> exog, std::size_t n) {
    // The ARMA states follow the differencing states, so every row and column written in the loop
    // is shifted by k_diff.
    const auto off = static_cast<Eigen::Index>(ss.k_diff);
    const std::size_t r = config.order.k_arma();
    const std::vector<double> ar = reduced_ar(params, config);
    const std::vector<double> ma = reduced_ma(params, config);
    for (std::size_t i = 0; i < r; ++i) {
        const auto row = off + static_cast<Eigen::Index>(i);
        // The polynomial carries its leading 1 at index 0 and its lags with the opposite sign: an
        // AR(1) coefficient of 0.5 is {1, -0.5} and puts 0.5 in the transition. Rows past the
        // polynomial's end are set to zero.
        ss.transition(row, off) = i + 1 < ar.size() ? -ar[i + 1] : 0.0;
        // Row 0 does not depend on the coefficients and stays as built. For an MA(1) of 0.4, row 1
        // receives 0.4.
        if (i > 0) ss.selection(row, 0) = i < ma.size() ? ma[i] : 0.0;
    }
    // With the scale concentrated out, the filter runs at unit variance, even if the parameters
    // carry one.
    ss.state_cov(0, 0) = !config.concentrate_scale && params.sigma2 ? *params.sigma2 : 1.0;
    // The template still holds the intercept of the previous point, so it has to be rebuilt or
    // cleared.
    if (!exog.empty() && !params.exog.empty())
        ss.obs_intercept = build_obs_intercept(n, params.exog, exog);
    else
        ss.obs_intercept.clear();
    if (config.trend != Trend::TrendNone)
        ss.state_intercept =
            StateSpace::build_state_intercept(n, ss.k_states, ss.k_diff, config.trend, params.trend);
}

}  // namespace

// Holds the template outside the cache while a filter or score pass uses it and puts it
// back on every path.
class SarimaxObjective::TemplateLease {
public:
    // home points into the objective that lends the system, so a lease must not outlive that
    // objective.
    TemplateLease(StateSpace ss, std::optional<StateSpace>* home) : ss_(std::move(ss)), home_(home) {}
    // Clearing the source's home leaves one owner of the return. Otherwise the destructor of the
    // moved-from lease would write its emptied system into the cache.
    TemplateLease(TemplateLease&& other) noexcept
        : ss_(std::move(other.ss_)), home_(std::exchange(other.home_, nullptr)) {}
    TemplateLease& operator=(TemplateLease&&) = delete;
    ~TemplateLease() {
        if (home_ != nullptr) *home_ = std::move(ss_);
    }
    [[nodiscard]] const StateSpace& get() const { return ss_; }

private:
    StateSpace ss_;
    std::optional<StateSpace>* home_;
};

struct SarimaxObjective::Pipeline {
    SarimaxParams params;
    TemplateLease state_space;
    KalmanInit init;
};

SarimaxObjective::SarimaxObjective(std::vector<double> y, ExogColumns exog,
                                   const SarimaxConfig& config)
    : y_(std::move(y)), exog_(std::move(exog)), config_(config) {}

SarimaxObjective::SarimaxObjective(const SarimaxObjective& other)
    : y_(other.y_), exog_(other.exog_), config_(other.config_) {}

// The copy shares no cache with its source, so evaluations on one do not change what the other has
// stored.
std::unique_ptr<SolverObjective> SarimaxObjective::clone() const {
    return std::make_unique<SarimaxObjective>(*this);
}

TextResult<SarimaxObjective::Pipeline> SarimaxObjective::eval_pipeline(std::span<const double> x) const {
    // A stop request is reported like any other failed evaluation, so through cost it appears as
    // the penalty value.
    if (interruption::stop_requested()) return fail_text(interruption::kStopMessage);
    auto constrained = transform_params_inner(x, config_, true);
    if (!constrained) return fail_text(constrained.error().display());
    auto params = SarimaxParams::from_flat(*constrained, config_);
    if (!params) return fail_text(params.error().display());

    // Taking the system out empties the slot until the lease is dropped. A second pipeline made in
    // the meantime finds no template and builds its own. The parameter checks come first, so a
    // point they refuse leaves the template in place.
    std::optional<StateSpace> ss = std::exchange(state_space_cache_, std::nullopt);
    if (ss) {
        update_template(*ss, *params, config_, exog_, y_.size());
    } else {
        auto built = StateSpace::create(config_, *params, y_.size(), exog_);
        if (!built) return fail_text(built.error().display());
        ss = std::move(*built);
    }
    // Made anew at each point, after the update, because it is derived from the system's current
    // entries.
    KalmanInit init = KalmanInit::from_config_default(*ss, config_);
    return Pipeline{std::move(*params), TemplateLease(std::move(*ss), &state_space_cache_), std::move(init)};
}

TextResult<std::vector<double>> SarimaxObjective::unconstrained_negative_gradient(const Pipeline& pipeline,
                                                                                 std::span<const double> x) const {
    auto score = score::score(y_, y_.size(), pipeline.state_space.get(), pipeline.init, config_, pipeline.params,
                              config_.concentrate_scale, exog_);
    if (!score) return fail_text(score.error().display());
    return to_unconstrained_negative(*score, x);
}

TextResult<std::vector<double>> SarimaxObjective::to_unconstrained_negative(std::span<const double> score,
                                                                           std::span<const double> x) const {
    // The score is taken in constrained parameters; the transform's Jacobian at x carries it to
    // the solver's coordinates. The sign then flips because the solver minimises.
    auto gradient = apply_transform_jacobian(score, x, config_);
    if (!gradient) return fail_text(std::move(gradient.error()));
    for (double& g : *gradient) g = -g;
    return std::move(*gradient);
}

TextResult<double> SarimaxObjective::eval_loglike(std::span<const double> x) const {
    auto pipeline = eval_pipeline(x);
    if (!pipeline) return fail_text(std::move(pipeline.error()));
    auto out = kalman_loglike(y_, pipeline->state_space.get(), pipeline->init, config_.concentrate_scale);
    if (!out) return fail_text(out.error().display());
    // Turned into a failure here, so that cost answers with the penalty instead of passing on a
    // NaN or infinity.
    if (!std::isfinite(out->loglike)) return fail_text("non-finite log-likelihood");
    return out->loglike;
}

// One tangent pass gives the value beside the gradient; no separate filter run.
TextResult<ValueAndGradient> SarimaxObjective::eval_negloglike_with_gradient(std::span<const double> x) const {
    auto pipeline = eval_pipeline(x);
    if (!pipeline) return fail_text(std::move(pipeline.error()));
    auto both = score::score_with_loglike(y_, y_.size(), pipeline->state_space.get(), pipeline->init, config_,
                                          pipeline->params, config_.concentrate_scale, exog_);
    if (!both) return fail_text(both.error().display());
    if (!std::isfinite(both->loglike)) return fail_text("non-finite log-likelihood");
    // Both parts must describe the same function, so the gradient is negated in this call and the
    // value on return.
    auto gradient = to_unconstrained_negative(both->gradient, x);
    if (!gradient) return fail_text(std::move(gradient.error()));
    return ValueAndGradient{-both->loglike, std::move(*gradient)};
}

TextResult<std::vector<double>> SarimaxObjective::analytical_gradient_negloglike(std::span<const double> x) const {
    auto pipeline = eval_pipeline(x);
    if (!pipeline) return fail_text(std::move(pipeline.error()));
    return unconstrained_negative_gradient(*pipeline, x);
}

const CachedEval* SarimaxObjective::cached_at(std::span<const double> x) const {
    // Matches on exact equality of length and of every entry, so a point that differs in the last
    // bit is evaluated again. The returned pointer holds until gradient next replaces the cache.
    if (!eval_cache_ || !std::equal(x.begin(), x.end(), eval_cache_->params.begin(), eval_cache_->params.end()))
        return nullptr;
    return &*eval_cache_;
}

double SarimaxObjective::cost(std::span<const double> x) const {
    if (const CachedEval* hit = cached_at(x)) return hit->value;
    auto loglike = eval_loglike(x);
    // The value found here is not cached; only gradient fills the cache, as an entry needs both
    // parts.
    return loglike ? -*loglike : kPenaltyValue;
}

std::vector<double> SarimaxObjective::gradient(std::span<const double> x) const {
    if (const CachedEval* hit = cached_at(x)) return hit->gradient;
    // The first choice is value and gradient from one pass. The result is stored only if both are
    // finite and the length fits, so a hit can be returned without further checks.
    if (auto vg = eval_negloglike_with_gradient(x);
        vg && std::isfinite(vg->value) && vg->gradient.size() == x.size() && all_finite(vg->gradient)) {
        // The gradient is copied into the cache before the next line moves it out to the caller;
        // the order matters.
        eval_cache_ = CachedEval{std::vector<double>(x.begin(), x.end()), vg->gradient, vg->value};
        return std::move(vg->gradient);
    }
    // The score alone may still be usable where the value was not finite. Without a value there is
    // nothing to cache.
    if (auto g = analytical_gradient_negloglike(x); g && g->size() == x.size() && all_finite(*g))
        return std::move(*g);
    return finite_difference_gradient(x);
}

std::vector<double> SarimaxObjective::finite_difference_gradient(std::span<const double> x) const {
    std::vector<double> point(x.begin(), x.end());
    std::vector<double> g(x.size(), 0.0);
    // Shared by all the forward differences, which saves one evaluation per coordinate.
    const double f0 = cost(point);
    for (std::size_t i = 0; i < point.size(); ++i) {
        const double xi = point[i];
        // The step scales with the coordinate and does not vanish at zero: 1e-7 at 0 and 1e-6 at
        // 9.
        const double h = (std::abs(xi) + 1.0) * 1e-7;
        point[i] = xi + h;
        const double f_plus = cost(point);
        // Put back at once, so that the next coordinate is moved from the original point.
        point[i] = xi;
        double gi = (f_plus - f0) / h;
        if (!std::isfinite(gi)) {
            point[i] = xi - h;
            const double f_minus = cost(point);
            point[i] = xi;
            gi = (f_plus - f_minus) / (2.0 * h);
            if (!std::isfinite(gi)) gi = 0.0;
        }
        g[i] = gi;
    }
    return g;
}

}  // namespace velkora::optimizer
