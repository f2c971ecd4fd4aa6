#include "inference/observed_information.hpp"

#include <limits>

#include "inference/numerical_hessian.hpp"
#include "inference/unconstrained_loglike.hpp"
#include "model/interruption.hpp"
#include "model/transforms.hpp"

namespace velkora::inference {

namespace {

// J(x), rows the constrained components and columns the unconstrained ones, row k as
// J(x)' e_k.
Result<Eigen::MatrixXd> forward_transform_jacobian(std::span<const double> x, const SarimaxConfig& config) {
    const auto m = static_cast<Eigen::Index>(x.size());
    Eigen::MatrixXd jacobian(m, m);
    std::vector<double> unit(x.size(), 0.0);
    for (Eigen::Index k = 0; k < m; ++k) {
        unit[static_cast<std::size_t>(k)] = 1.0;
        auto row = transform_jacobian_t_vec(x, config, unit);
        unit[static_cast<std::size_t>(k)] = 0.0;
        if (!row) return fail(row.error());
        jacobian.row(k) = Eigen::Map<const Eigen::VectorXd>(row->data(), m).transpose();
    }
    return jacobian;
}

}  // namespace

Result<Eigen::MatrixXd> hessian_information(std::span<const double> y, const SarimaxConfig& config,
                                            std::span<const double> params,
                                            std::span<const std::vector<double>> exog) {
    auto x = transform_params_inner(params, config, false);
    if (!x) return fail(x.error());
    auto f0 = eval_loglike_at_unconstrained(*x, config, y, exog);
    if (!f0) return fail(f0.error());
    const ScalarFunction loglike = [&](std::span<const double> point) {
        // Once asked to stop, the remaining points are not even prepared.
        if (interruption::stop_requested()) return std::numeric_limits<double>::quiet_NaN();
        auto value = eval_loglike_at_unconstrained(point, config, y, exog);
        return value ? *value : std::numeric_limits<double>::quiet_NaN();
    };
    const Eigen::MatrixXd hessian = numerical_hessian(*x, *f0, loglike);
    // Asked to stop, the evaluations fail: their NaN is no Hessian to report.
    if (interruption::stop_requested()) return fail(SarimaxError::data_error(interruption::kStopMessage));

    auto jacobian = forward_transform_jacobian(*x, config);
    if (!jacobian) return fail(jacobian.error());
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(*jacobian);
    if (!lu.isInvertible())
        return fail(SarimaxError::data_error(
            "transform Jacobian is singular; cannot map the Hessian to constrained space"));
    const Eigen::MatrixXd inverse = lu.inverse();
    return Eigen::MatrixXd(-(inverse.transpose() * hessian * inverse));
}

}  // namespace velkora::inference
