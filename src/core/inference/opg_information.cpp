#include "inference/opg_information.hpp"

#include <fmt/format.h>

#include "model/params.hpp"
#include "score/score.hpp"
#include "statespace/pipeline.hpp"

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
    auto rows = score::score_obs(series, n, model->ss, model->init, config, *split, config.concentrate_scale,
                                 pipeline::regressors_in_effect(model->endog, config, exog));
    if (!rows) return fail(rows.error());

    const auto m = static_cast<Eigen::Index>(params.size());
    Eigen::MatrixXd information = Eigen::MatrixXd::Zero(m, m);
    for (const std::vector<double>& row : *rows) {
        const Eigen::Map<const Eigen::VectorXd> s(row.data(), m);
        information.selfadjointView<Eigen::Upper>().rankUpdate(s);
    }
    information = information.selfadjointView<Eigen::Upper>();
    if (!rows->empty()) information /= static_cast<double>(rows->size());

    const std::size_t b = config.k_diff();
    if (n <= b) return fail(SarimaxError::data_error(fmt::format("n={} <= burn={}", n, b)));
    return Eigen::MatrixXd(information * static_cast<double>(n - b));
}

}  // namespace velkora::inference
