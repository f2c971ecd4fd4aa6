/*
 * Turns the matrix of per-period scores into an information matrix. The flat parameters are split
 * first, then the model is prepared, and the scores are taken on the prepared series and
 * regressors rather than on the raw input. A failure at one of these steps is returned unchanged.
 */
#include "inference/opg_information.hpp"

#include <fmt/format.h>

#include "model/params.hpp"
#include "score/score.hpp"
#include "statespace/system/pipeline.hpp"

namespace velkora::inference {

Result<Eigen::MatrixXd> opg_information(std::span<const double> y, const SarimaxConfig& config,
                                        std::span<const double> params,
                                        std::span<const std::vector<double>> exog) {
    auto split = SarimaxParams::from_flat(params, config);
    if (!split) return fail(split.error());
    auto model = pipeline::prepare_model(y, *split, config, exog);
    if (!model) return fail(model.error());
    const std::vector<double>& series = model->endog.series;
    const std::size_t n = series.size();
    auto scores = score::score_obs(series, n, model->ss, model->init, config, *split, config.concentrate_scale,
                                   pipeline::regressors_in_effect(model->endog, config, exog));
    if (!scores) return fail(scores.error());

    const auto m = scores->cols();
    Eigen::MatrixXd information = Eigen::MatrixXd::Zero(m, m);
    // Only the upper triangle of S'S is accumulated here; the next statement mirrors it, since
    // callers receive a full matrix.
    information.selfadjointView<Eigen::Upper>().rankUpdate(scores->transpose());
    information = information.selfadjointView<Eigen::Upper>();
    // The mean over the periods from the burn on, a gap contributing nothing; scaled to the
    // periods after the differencing states, as statsmodels does.
    const std::size_t counted = n - model->init.burn;
    // With n = 100, burn = 3 and b = 1 the sum ends up multiplied by 99 / 97.
    if (counted > 0) information /= static_cast<double>(counted);

    const std::size_t b = config.k_diff();
    // Must precede n - b, which is unsigned and would wrap.
    if (n <= b) return fail(SarimaxError::data_error(fmt::format("n={} <= burn={}", n, b)));
    return Eigen::MatrixXd(information * static_cast<double>(n - b));
}

}  // namespace velkora::inference
