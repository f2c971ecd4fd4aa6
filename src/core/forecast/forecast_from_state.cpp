#include "forecast/forecast_from_state.hpp"

#include <fmt/format.h>

#include "forecast/future_exog_checks.hpp"
#include "forecast/z_score.hpp"
#include "statespace/increment_algebra.hpp"
#include "statespace/kalman_kernels.hpp"

namespace velkora {

namespace {

// Deterministic trend added to the first ARMA state when moving into period `time` + 1.
double trend_value(Trend trend, std::span<const double> coefs, double time) {
    switch (trend) {
        case Trend::TrendConstant: return coefs[0];
        case Trend::TrendLinear: return coefs[0] * time;
        case Trend::TrendConstantLinear: return coefs.size() > 1 ? coefs[0] + coefs[1] * time : coefs[0];
        case Trend::TrendNone: break;
    }
    return 0.0;
}

// Z P Z' along the horizon by the covariance recursion P <- T P T' + RQR'.
class CovarianceRecursion {
public:
    CovarianceRecursion(const KalmanStrategy& strategy, const StateSpace& ss, const Eigen::MatrixXd& cov)
        : strategy_(strategy), rqr_(ss.selection * ss.state_cov * ss.selection.transpose()), p_(cov),
          pz_(cov.rows()), work_(cov.rows(), cov.cols()) {}

    double variance() { return strategy_.compute_pz_and_f(p_, pz_); }
    void advance() { strategy_.predict_cov(p_, rqr_, work_); }

private:
    const KalmanStrategy& strategy_;
    Eigen::MatrixXd rqr_;
    Eigen::MatrixXd p_;
    Eigen::VectorXd pz_;
    Eigen::MatrixXd work_;
};

// Z P Z' along the horizon from F = Z P Z' of the first period and the change W M W' that
// observing it would make. Unobserved, the covariance changes by
//   D_0 = T P T' + RQR' - P = W M W' + g g' / F   (g = T P Z'),
// and then by D_(i+1) = T D_i T', so that
//   Z P_i Z' = F + sum over j < i of (Z T^j X) N (Z T^j X)',   X = [W, g], N = diag(M, 1/F):
// a step is a product of T with the few columns of X.
class IncrementVariances {
public:
    IncrementVariances(const KalmanStrategy& strategy, const IncrementsAt& at)
        : strategy_(strategy), f_(at.f), x_(at.a.size(), at.w.cols() + 1), next_(x_.rows(), x_.cols()),
          n_(Eigen::MatrixXd::Zero(x_.cols(), x_.cols())), z_(x_.cols()), nz_(x_.cols()) {
        const Eigen::Index r = at.w.cols();
        x_.leftCols(r) = at.w;
        Eigen::VectorXd g(at.pz.size());
        strategy.transition_times(at.pz, g);
        x_.col(r) = g;
        n_.topLeftCorner(r, r) = at.m;
        n_(r, r) = 1.0 / at.f;
    }

    [[nodiscard]] double variance() const { return f_; }
    void advance() {
        const Eigen::Index c = x_.cols();
        f_ += observe_increment(strategy_.sparse_z(), x_.data(), c, n_.data(), c, z_.data(), nz_.data());
        const CompressedRows& rows = strategy_.rows();
        for (Eigen::Index i = 0; i < x_.rows(); ++i) {
            const auto row = static_cast<std::size_t>(i);
            double* out = next_.data() + i * c;
            std::fill_n(out, c, 0.0);
            for (std::size_t e = rows.row_start[row]; e < rows.row_start[row + 1]; ++e) {
                const double* from = x_.data() + static_cast<Eigen::Index>(rows.cols[e]) * c;
                for (Eigen::Index l = 0; l < c; ++l) out[l] += rows.values[e] * from[l];
            }
        }
        x_.swap(next_);
    }

private:
    const KalmanStrategy& strategy_;
    double f_;
    RowMatrix<double> x_;
    RowMatrix<double> next_;
    Eigen::MatrixXd n_;
    Eigen::VectorXd z_;
    Eigen::VectorXd nz_;
};

// The recursion from the predicted state of period n, with the variances of `variances_of`
// (strategy) along the horizon.
template <class MakeVariances>
Result<ForecastResult> forecast_along(const StateSpace& ss, const Eigen::VectorXd& state, std::size_t steps,
                                      const FutureExog& future_exog, std::span<const double> exog_coefs, Trend trend,
                                      bool concentrate_scale, std::span<const double> trend_coefs, std::size_t n,
                                      double scale, double alpha, MakeVariances variances_of) {
    if (auto checked = check_future_exog(future_exog, exog_coefs.size(), steps); !checked)
        return fail(checked.error());
    ForecastResult result;
    if (steps == 0) return result;

    const auto k = state.size();
    const bool has_trend = trend != Trend::TrendNone && !trend_coefs.empty();
    if (has_trend && static_cast<Eigen::Index>(ss.k_diff) >= k)
        return fail(SarimaxError::state_space_build(
            fmt::format("trend state index {} out of bounds (state dim={})", ss.k_diff, k)));

    const KalmanStrategy strategy(ss.transition, ss.design);
    auto variances = variances_of(strategy);
    const auto trend_index = static_cast<Eigen::Index>(ss.k_diff);
    Eigen::VectorXd a = state;
    Eigen::VectorXd a_next(k);
    result.mean.reserve(steps);
    result.variance.reserve(steps);

    for (std::size_t i = 0; i < steps; ++i) {
        double y_hat = strategy.observe(a);
        if (future_exog)
            for (std::size_t j = 0; j < exog_coefs.size(); ++j) y_hat += exog_coefs[j] * (*future_exog)[j][i];
        result.mean.push_back(y_hat);
        result.variance.push_back(variances.variance());
        if (i + 1 == steps) break;

        strategy.transition_times(a, a_next);
        if (has_trend) a_next(trend_index) += trend_value(trend, trend_coefs, static_cast<double>(n + i));
        a.swap(a_next);
        variances.advance();
    }
    scale_variances(result, concentrate_scale ? scale : 1.0);
    set_interval_bounds(result, interval_z(alpha));
    return result;
}

}  // namespace

Result<ForecastResult> forecast_from_state(const StateSpace& ss, const Eigen::VectorXd& state,
                                           const Eigen::MatrixXd& cov, std::size_t steps,
                                           const FutureExog& future_exog,
                                           std::span<const double> exog_coefs, Trend trend,
                                           bool concentrate_scale, std::span<const double> trend_coefs,
                                           std::size_t n, double scale, double alpha) {
    return forecast_along(ss, state, steps, future_exog, exog_coefs, trend, concentrate_scale, trend_coefs, n, scale,
                          alpha, [&](const KalmanStrategy& strategy) { return CovarianceRecursion(strategy, ss, cov); });
}

Result<ForecastResult> forecast_from_increments(const StateSpace& ss, const IncrementsAt& at, std::size_t steps,
                                                const FutureExog& future_exog, std::span<const double> exog_coefs,
                                                Trend trend, bool concentrate_scale,
                                                std::span<const double> trend_coefs, double scale, double alpha) {
    return forecast_along(ss, at.a, steps, future_exog, exog_coefs, trend, concentrate_scale, trend_coefs, at.from,
                          scale, alpha,
                          [&](const KalmanStrategy& strategy) { return IncrementVariances(strategy, at); });
}

}  // namespace velkora
