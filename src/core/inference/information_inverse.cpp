/*
 * Inverts an information matrix and reads the standard errors off the diagonal of the inverse. The
 * statistics, p-values and intervals follow from those errors, and the status from how many are
 * non-finite and from which inverse was used. Numerical trouble does not stop the computation: it
 * shows as NaN entries and a status other than "ok".
 */
#include "inference/information_inverse.hpp"

#include <cmath>

#include <fmt/format.h>

#include "inference/tail_probabilities.hpp"

namespace velkora::inference {

namespace {

struct Covariance {
    Eigen::MatrixXd matrix;
    bool near_singular = false;  // the plain inverse failed
};

Eigen::MatrixXd pseudo_inverse(const Eigen::MatrixXd& information) {
    const auto m = information.rows();
    // Zeros give zero variances, which become NaN standard errors later on.
    if (!information.allFinite()) return Eigen::MatrixXd::Zero(m, m);
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(information, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // An absolute cutoff, not relative to the largest singular value, so it depends on the scale
    // of the parameters. With m = 4 it is 4e-10: a singular value of 1e-10 adds nothing instead of
    // 1e10.
    const double cutoff = static_cast<double>(m) * kPseudoInverseTolerance;
    Eigen::VectorXd inverse_values = Eigen::VectorXd::Zero(m);
    const Eigen::VectorXd& values = svd.singularValues();
    for (Eigen::Index i = 0; i < m; ++i)
        if (values(i) > cutoff) inverse_values(i) = 1.0 / values(i);
    Eigen::MatrixXd result = svd.matrixV() * inverse_values.asDiagonal() * svd.matrixU().transpose();
    if (!result.allFinite()) return Eigen::MatrixXd::Zero(m, m);
    return result;
}

Covariance invert_information(const Eigen::MatrixXd& information) {
    if (information.allFinite()) {
        const Eigen::FullPivLU<Eigen::MatrixXd> lu(information);
        // An indefinite matrix passes this test too; its negative variances are caught when the
        // standard errors are taken.
        if (lu.isInvertible()) {
            Eigen::MatrixXd inverse = lu.inverse();
            if (inverse.allFinite()) return {std::move(inverse), false};
        }
    }
    return {pseudo_inverse(information), true};
}

// The status word and message from the count of non-finite standard errors.
void set_status(InferenceResult& result, std::size_t non_finite, bool near_singular) {
    const std::size_t m = result.n_params;
    // The count is tested before near_singular, so a pseudo-inverse that leaves some errors NaN is
    // reported by their number.
    if (non_finite == m) {
        result.status = "failed";
        result.message = "all standard errors are non-finite; information matrix may be singular";
    } else if (non_finite > 0) {
        result.status = "partial";
        result.message =
            fmt::format("{} of {} parameters have non-finite SE (singular information matrix)", non_finite, m);
    } else if (near_singular) {
        result.status = "partial";
        result.message =
            "information matrix is near-singular; standard errors may be unreliable. Consider inference='opg'.";
    } else {
        result.status = "ok";
    }
}

}  // namespace

InferenceResult inference_from_information(const Eigen::MatrixXd& information, std::span<const double> params,
                                           double alpha, const std::string& method) {
    const std::size_t m = params.size();
    const Covariance covariance = invert_information(information);
    const Eigen::MatrixXd& c = covariance.matrix;
    const double q = normal_interval_quantile(alpha);

    InferenceResult result;
    result.method = method;
    result.n_params = m;
    result.std_err.resize(m);
    result.z_stat.resize(m);
    result.p_value.resize(m);
    result.ci_lower.resize(m);
    result.ci_upper.resize(m);
    std::size_t non_finite = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const auto k = static_cast<Eigen::Index>(i);
        const double variance = c(k, k);
        // A zero or negative variance has no standard error. The NaN carries on into z, the
        // p-value and both interval ends, and is counted below.
        const double se = variance > 0.0 ? std::sqrt(variance) : kNaN;
        const bool usable = std::isfinite(se) && se > 0.0;
        const double z = usable ? params[i] / se : kNaN;
        result.std_err[i] = se;
        result.z_stat[i] = z;
        // A tiny error can overflow z to infinity, which gets a NaN p-value although the error
        // itself is finite.
        result.p_value[i] = std::isfinite(z) ? normal_two_sided_pvalue(z) : kNaN;
        // For an estimate of 2 with error 0.5 and q = 1.96, the interval runs from 1.02 to 2.98.
        result.ci_lower[i] = params[i] - q * se;
        result.ci_upper[i] = params[i] + q * se;
        if (!std::isfinite(se)) ++non_finite;
    }
    result.cov_params.reserve(m * m);
    // Copied entry by entry because Eigen stores matrices by column unless told otherwise, while
    // cov_params is laid out by row.
    for (Eigen::Index i = 0; i < c.rows(); ++i)
        for (Eigen::Index j = 0; j < c.cols(); ++j) result.cov_params.push_back(c(i, j));
    set_status(result, non_finite, covariance.near_singular);
    return result;
}

}  // namespace velkora::inference
