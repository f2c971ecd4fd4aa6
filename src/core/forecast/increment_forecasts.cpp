#include "forecast/increment_forecasts.hpp"

#include "statespace/increments/increment_algebra.hpp"
#include "statespace/increments/run_products.hpp"

namespace velkora {

namespace {

// Z P Z' along the horizon from F = Z P Z' of the first period and the change W M W' that
// observing it would make. Unobserved, the covariance changes by
//   D_0 = T P T' + RQR' - P = W M W' + g g' / F   (g = T P Z'),
// and then by D_(i+1) = T D_i T', so that
//   Z P_i Z' = F + sum over j < i of (Z T^j X) N (Z T^j X)',   X = [W, g], N = diag(M, 1/F):
// a step is a product of T with the few columns of X.
std::vector<double> variances_from_change(const KalmanStrategy& strategy, const IncrementsAt& at, std::size_t steps) {
    const Eigen::Index k = at.a.size();
    const Eigen::Index r = at.w.cols();
    const Eigen::Index c = r + 1;
    RowMatrix<double> x(k, c);
    RowMatrix<double> next(k, c);
    x.leftCols(r) = at.w;
    Eigen::VectorXd g(k);
    strategy.transition_times(at.pz, g);
    x.col(r) = g;
    Eigen::MatrixXd n = Eigen::MatrixXd::Zero(c, c);
    n.topLeftCorner(r, r) = at.m;
    n(r, r) = 1.0 / at.f;
    Eigen::VectorXd z(c);
    Eigen::VectorXd nz(c);
    const std::span<const SparseRun> runs(strategy.sparse_t().runs);

    std::vector<double> variances;
    variances.reserve(steps);
    double f = at.f;
    for (std::size_t i = 0; i < steps; ++i) {
        variances.push_back(f);
        if (i + 1 == steps) break;
        f += observe_increment(strategy.sparse_z(), x.data(), c, n.data(), c, z.data(), nz.data());
        runs_times_rows(runs, x.data(), next.data(), static_cast<std::size_t>(k), static_cast<std::size_t>(c));
        x.swap(next);
    }
    return variances;
}

}  // namespace

IncrementForecaster::IncrementForecaster(const StateSpace& ss) : ss_(ss), strategy_(ss.transition, ss.design) {}

std::vector<double> IncrementForecaster::variances(const IncrementsAt& at, std::size_t steps) {
    const bool settled = at.w.cols() == 0;
    if (settled && settled_variances_.size() >= steps && at.f == settled_f_ && at.pz == settled_pz_)
        return {settled_variances_.begin(), settled_variances_.begin() + static_cast<std::ptrdiff_t>(steps)};
    std::vector<double> variances = variances_from_change(strategy_, at, steps);
    if (settled) {
        settled_variances_ = variances;
        settled_pz_ = at.pz;
        settled_f_ = at.f;
    }
    return variances;
}

Result<ForecastResult> IncrementForecaster::forecast(const IncrementsAt& at, const ForecastTerms& terms) {
    return forecast_with_variances(ss_, strategy_, at.a, at.from, terms,
                                   [&](std::size_t count) { return variances(at, count); });
}

}  // namespace velkora
