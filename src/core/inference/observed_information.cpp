#include "inference/observed_information.hpp"

#include <limits>

#include "inference/numerical_hessian.hpp"
#include "inference/unconstrained_loglike.hpp"
#include "model/transforms.hpp"

namespace velkora::inference {

namespace {

// Step of the forward differences of the transform Jacobian.
constexpr double kJacobianStep = 1e-7;

// J(x), rows the constrained components and columns the unconstrained ones, of the
// forward transform at x, by forward differences.
Result<Eigen::MatrixXd> forward_transform_jacobian(std::span<const double> x, const SarimaxConfig& config) {
    auto base = transform_params_inner(x, config, true);
    if (!base) return fail(base.error());
    const auto m = static_cast<Eigen::Index>(x.size());
    const Eigen::Map<const Eigen::VectorXd> y0(base->data(), m);
    Eigen::MatrixXd jacobian(m, m);
    std::vector<double> point(x.begin(), x.end());
    for (Eigen::Index i = 0; i < m; ++i) {
        const auto k = static_cast<std::size_t>(i);
        point[k] += kJacobianStep;
        auto moved = transform_params_inner(point, config, true);
        if (!moved) return fail(moved.error());
        point[k] = x[k];
        jacobian.col(i) = (Eigen::Map<const Eigen::VectorXd>(moved->data(), m) - y0) / kJacobianStep;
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
        auto value = eval_loglike_at_unconstrained(point, config, y, exog);
        return value ? *value : std::numeric_limits<double>::quiet_NaN();
    };
    const Eigen::MatrixXd hessian = numerical_hessian(*x, *f0, loglike);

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
