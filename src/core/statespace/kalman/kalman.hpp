#pragma once
// The univariate Kalman filter with its exact Gaussian log-likelihood.

#include <Eigen/Dense>
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "model/error.hpp"
#include "statespace/increments/increment_records.hpp"
#include "statespace/system/initialization.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora {

inline constexpr double kLn2Pi = 1.8378770664093453;
inline constexpr double kDegenerateVariance = 1e10;
inline constexpr double kLnDegenerateVariance = 23.025850929940457;
// Steady-state switch: the relative change of P Z', times its settling_factor, below this
// three times in a row.
inline constexpr double kSteadyTolerance = 1e-11;
inline constexpr std::size_t kSteadyRepeats = 3;
inline constexpr std::size_t kSteadyWarmup = 5;
// The slowest rate of settling the steady-state tests extrapolate: 1 - (change / previous
// change) is taken as at least this.
inline constexpr double kSlowestSettling = 1e-3;

// The factor that turns the last change of a recursion, `now` after `before`, into the
// change it still has to make if it goes on shrinking at that rate: 1 / (1 - now / before),
// the tail of a geometric series (1 when nothing changed). A covariance that settles slowly
// (a moving average near the unit circle) moves hundreds of times its last change before
// it stops; freezing it on the last change alone leaves likelihoods off by 1e-8 to 1e-6.
inline double settling_factor(double now, double before) {
    if (now == 0.0) return 1.0;
    return 1.0 / std::max(1.0 - now / before, kSlowestSettling);
}

struct KalmanFilterOutput {
    std::vector<double> innovations;
    std::vector<double> innovation_variances;
    Eigen::VectorXd filtered_state;
    Eigen::MatrixXd filtered_cov;
    Eigen::VectorXd predicted_state;
    Eigen::MatrixXd predicted_cov;
    double loglike = 0.0;
    double scale = 0.0;
    std::size_t nobs = 0;
};

struct KalmanOutput {
    std::vector<double> innovations;
    double loglike = 0.0;
    double scale = 0.0;
    std::size_t nobs = 0;
};

// Predicted state a_(t|t-1) and covariance P_(t|t-1) at time t.
struct StateSnapshot {
    Eigen::VectorXd state;
    Eigen::MatrixXd cov;
    std::size_t time = 0;
};

struct SnapshotRequest {
    std::span<const std::size_t> origins;   // ascending, at most n
    std::vector<StateSnapshot>* out = nullptr;
};

Result<KalmanFilterOutput> kalman_core(std::span<const double> y, const StateSpace& ss,
                                       const KalmanInit& init, bool concentrate_scale,
                                       bool store_series, const SnapshotRequest* snapshots = nullptr);

// The filter on covariance increments (covariance_increments.hpp), keeping what `records`
// asks for; nothing where it does not apply, and the caller then runs the full recursion.
std::optional<Result<KalmanOutput>> kalman_on_increments(std::span<const double> y, const StateSpace& ss,
                                                         const KalmanInit& init, bool concentrate_scale,
                                                         const IncrementRecords* records = nullptr);

// The covariance runs on its increments when their start has a low-rank form, otherwise
// through the full recursion.
Result<KalmanOutput> kalman_loglike(std::span<const double> y, const StateSpace& ss,
                                    const KalmanInit& init, bool concentrate_scale);

}  // namespace velkora
