/*
 * Computes the gradient of the Gaussian log-likelihood with respect to the parameters, as a total
 * or as one row per counted observation. The entry points that take a built model check the
 * length, precompute the system derivatives and make a filter pass, whose squared innovations also
 * give the scale. After the pass they ask whether a stop was requested before they use its sums,
 * because a stopped pass leaves partial ones. score_from_params prepares the model from raw
 * observations and then calls score.
 */
#include "score/score.hpp"

#include <fmt/format.h>

#include "model/interruption.hpp"
#include "model/missing.hpp"
#include "score/adjoint_score_pass.hpp"
#include "score/sinks.hpp"
#include "score/system_derivatives.hpp"
#include "score/tlkf_pass.hpp"
#include "statespace/system/pipeline.hpp"

namespace velkora::score {

namespace {

// Equality fails as well, since nothing would be left to count from the burn on.
Result<void> check_length(std::size_t n, std::size_t burn) {
    if (n <= burn)
        return fail(SarimaxError::data_error(fmt::format("Not enough observations: n={} <= burn={}", n, burn)));
    return {};
}

// The observations the likelihood counts: those observed from the burn on.
std::size_t counted_observations(std::span<const double> y, std::size_t n, std::size_t burn) {
    // Missing values from the burn on are left out, so this can be less than n - burn; n must not
    // exceed the length of y.
    return observed_from(y.first(n), burn);
}

// The concentrated scale is the mean of v^2 finv over the counted observations.
Result<double> scale_of(double sum_v2_finv, std::size_t counted, bool concentrate_scale, const char* operation) {
    // Without concentration the variance is already part of the model, and a scale of 1 leaves the
    // formulas unchanged. With it, a sum of 12 over 8 counted observations gives 1.5.
    if (!concentrate_scale) return 1.0;
    const double scale = sum_v2_finv / static_cast<double>(counted);
    // The gradients divide by the scale, so zero is refused along with negative values.
    if (scale <= 0.0)
        return fail(SarimaxError::data_error(fmt::format("concentrated sigma^2 <= 0 in {} computation", operation)));
    return scale;
}

// The passes end early when asked to stop: their sums are then not to be used.
Result<void> check_not_stopped() {
    if (interruption::stop_requested()) return fail(SarimaxError::data_error(interruption::kStopMessage));
    return {};
}

// The sums hold even when the gradient is empty, which lets the caller work out the scale again
// and report the error.
struct GradientAndSums {
    std::vector<double> gradient;   // empty when the concentrated scale is not positive
    LikelihoodSums sums;
};

// The gradient by the reverse pass on the covariance increments where they apply, else by
// the tangent-linear pass; with the likelihood sums of the same filter run.
GradientAndSums gradient_and_sums(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                  const KalmanInit& init, const SystemDerivatives& derivatives,
                                  bool concentrate_scale) {
    if (auto reverse = adjoint_score_pass(y, n, ss, init, derivatives, concentrate_scale))
        return {std::move(reverse->gradient), reverse->sums};
    // Reached only when the reverse pass returned nothing; the sink is new, so no part of that
    // attempt enters the sums.
    ScoreSums sums(derivatives.n_params);
    const LikelihoodSums pass = tlkf_pass(y, n, ss, init, derivatives, sums);
    auto scale = scale_of(pass.v2_over_f, counted_observations(y, n, init.burn), concentrate_scale, "score");
    // A failed scale is not reported from here but shows as an empty gradient.
    return {scale ? sums.gradient(*scale) : std::vector<double>{}, pass};
}

}  // namespace

Result<std::vector<double>> score(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                  const KalmanInit& init, const SarimaxConfig& config,
                                  const SarimaxParams& params, bool concentrate_scale,
                                  std::span<const std::vector<double>> exog) {
    if (auto ok = check_length(n, init.burn); !ok) return fail(ok.error());
    const SystemDerivatives derivatives = precompute_derivatives(config, params, ss, n, exog);
    // No parameters means an empty gradient, with no filter run.
    if (derivatives.n_params == 0) return std::vector<double>{};

    GradientAndSums both = gradient_and_sums(y, n, ss, init, derivatives, concentrate_scale);
    // Has to precede the scale: the sums of an interrupted pass could give a plausible but wrong
    // value, or an error that hides the real reason.
    if (auto going_on = check_not_stopped(); !going_on) return fail(going_on.error());
    // Recomputed from the same sums to turn an empty gradient into an error, so the vector
    // returned below has been filled.
    auto scale = scale_of(both.sums.v2_over_f, counted_observations(y, n, init.burn), concentrate_scale, "score");
    if (!scale) return fail(scale.error());
    return std::move(both.gradient);
}

Result<ScoreAndLoglike> score_with_loglike(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                           const KalmanInit& init, const SarimaxConfig& config,
                                           const SarimaxParams& params, bool concentrate_scale,
                                           std::span<const std::vector<double>> exog) {
    if (auto ok = check_length(n, init.burn); !ok) return fail(ok.error());
    const std::size_t counted = counted_observations(y, n, init.burn);
    const SystemDerivatives derivatives = precompute_derivatives(config, params, ss, n, exog);

    // There is no early return for a model without parameters, unlike in score, because the
    // log-likelihood is still wanted.
    GradientAndSums both = gradient_and_sums(y, n, ss, init, derivatives, concentrate_scale);
    if (auto going_on = check_not_stopped(); !going_on) return fail(going_on.error());
    auto likelihood = gaussian_loglike(both.sums, counted, ss.state_cov(0, 0), concentrate_scale);
    if (!likelihood) return fail(likelihood.error());
    // The gradient is handed out only with a positive scale, so this test stands beside the one
    // gaussian_loglike makes for its own result.
    auto scale = scale_of(both.sums.v2_over_f, counted, concentrate_scale, "score");
    if (!scale) return fail(scale.error());
    return ScoreAndLoglike{std::move(both.gradient), likelihood->loglike};
}

Result<Eigen::MatrixXd> score_obs(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                  const KalmanInit& init, const SarimaxConfig& config, const SarimaxParams& params,
                                  bool concentrate_scale, std::span<const std::vector<double>> exog) {
    if (auto ok = check_length(n, init.burn); !ok) return fail(ok.error());
    const std::size_t counted = counted_observations(y, n, init.burn);
    const SystemDerivatives derivatives = precompute_derivatives(config, params, ss, n, exog);
    const std::size_t m = derivatives.n_params;
    // Keeps one row per counted observation although there are no columns.
    if (m == 0) return Eigen::MatrixXd(static_cast<Eigen::Index>(counted), 0);

    ObsRecords records;
    records.reserve(counted, m);
    const LikelihoodSums pass = tlkf_pass(y, n, ss, init, derivatives, records);
    if (auto going_on = check_not_stopped(); !going_on) return fail(going_on.error());
    auto scale = scale_of(pass.v2_over_f, counted, concentrate_scale, "score_obs");
    if (!scale) return fail(scale.error());

    // The row count is taken from what the pass recorded, so the loop cannot read past the
    // records.
    const std::size_t count = records.innovations.size();
    Eigen::MatrixXd rows(static_cast<Eigen::Index>(count), static_cast<Eigen::Index>(m));
    for (std::size_t r = 0; r < count; ++r) {
        const double v = records.innovations[r];
        const double finv = records.inv_variances[r];
        // The derivatives lie flat with m values per record, so record r starts at r * m.
        const double* dv = records.d_innovations.data() + r * m;
        const double* df = records.d_variances.data() + r * m;
        // Derivative of -(log F + v^2 / (F scale)) / 2 with the scale held fixed. With v = 2, F =
        // 2, dv = 1, dF = 1 and scale 1 it is (1 - 0.5) / 2 - 1 = -0.75. Holding a concentrated
        // scale fixed does not alter the column sums, because the total log-likelihood is
        // stationary in the scale at that mean.
        for (std::size_t i = 0; i < m; ++i)
            rows(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(i)) =
                0.5 * (df[i] * (finv * (v * v * finv)) / *scale - df[i] * finv) - dv[i] * (finv * v) / *scale;
    }
    return rows;
}

Result<std::vector<double>> score_from_params(std::span<const double> y, const SarimaxParams& params,
                                              const SarimaxConfig& config,
                                              std::span<const std::vector<double>> exog) {
    auto model = pipeline::prepare_model(y, params, config, exog);
    if (!model) return fail(model.error());
    // A reference into model, which has to outlive the call below. The length passed on is that of
    // the prepared series, not of y.
    const std::vector<double>& series = model->endog.series;
    return score(series, series.size(), model->ss, model->init, config, params, config.concentrate_scale,
                 pipeline::regressors_in_effect(model->endog, config, exog));
}

}  // namespace velkora::score
