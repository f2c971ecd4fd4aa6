#pragma once
// States that the observations fix exactly once the diffuse start is over.
//
// The differencing states hold sums of past observations. With T block upper triangular
// (the other states never read them), each of their rows reading the other states only
// through a multiple of Z's part there (the observed ARMA output), and no observation
// noise, the predicted covariance has zero rows and columns for them from the end of the
// diffuse start on. The filter on increments then carries no increment in those rows: W
// and P Z' stay zero there, and their state follows T and the gain alone.

#include <Eigen/Dense>
#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/system/state_space.hpp"

namespace velkora {

// The leading rows (k_diff of them) whose covariance stays zero after the diffuse start
// under the structure above, or 0 when T or Z do not have it.
std::size_t rows_known_after_start(const KalmanStrategy& strategy, std::size_t k_diff);

// For known rows: rho with T_ux = rho Z_x, the multiples of the ARMA output they read.
Eigen::VectorXd known_row_reads(const KalmanStrategy& strategy, std::size_t k_diff);

// The known states follow the observations: with e_t = y_t - d_t,
//   u_(t+1) = T_uu u_t + rho (e_t - Z_u u_t) + c_u,t.
// Whether that recursion forgets its start within k_diff steps (it does for differencing).
bool known_recursion_forgets(const KalmanStrategy& strategy, const Eigen::VectorXd& rho);
// The known part Z_u u_t = sum_j pi_j e_(t-j) of the observation, j = 1 .. k_diff, as the
// pairs (j, pi_j) with pi_j != 0: pi_j = Z_u A^(j-1) rho with A = T_uu - rho Z_u. With
// e_t = y_t - d_t, w_t = e_t - sum_j pi_j e_(t-j) is the differenced series.
std::vector<std::pair<std::size_t, double>> known_part_lags(const KalmanStrategy& strategy, const Eigen::VectorXd& rho);
// w_t = e_t - sum_j pi_j e_(t-j), e = y - d (d may be empty), for t >= the largest lag.
class DifferencedSeries {
public:
    DifferencedSeries(std::span<const double> y, const std::vector<double>& d,
                      const std::vector<std::pair<std::size_t, double>>& lags)
        : y_(y), d_(d), lags_(lags) {}

    double operator()(std::size_t t) const {
        double known_part = 0.0;
        for (const auto& [lag, pi] : lags_) known_part += pi * e(t - lag);
        return e(t) - known_part;
    }

private:
    double e(std::size_t t) const { return y_[t] - (t < d_.size() ? d_[t] : 0.0); }

    std::span<const double> y_;
    const std::vector<double>& d_;
    const std::vector<std::pair<std::size_t, double>>& lags_;
};

// The known states at time `to` >= k_diff, by the recursion over the k_diff steps before it.
Eigen::VectorXd known_states_at(std::span<const double> y, const StateSpace& ss, const KalmanStrategy& strategy,
                                const Eigen::VectorXd& rho, std::size_t to);
// The known states u at time `from` carried to `to` >= from by the recursion.
void carry_known_states(std::span<const double> y, const StateSpace& ss, const KalmanStrategy& strategy,
                        const Eigen::VectorXd& rho, Eigen::VectorXd& u, std::size_t from, std::size_t to);

// The known states at ascending times k_diff <= t_1 <= t_2 ..., each carried from the one
// before when that is fewer than k_diff steps back. Keeps references to its arguments.
class KnownStatesAlong {
public:
    KnownStatesAlong(std::span<const double> y, const StateSpace& ss, const KalmanStrategy& strategy,
                     std::size_t k_diff);
    const Eigen::VectorXd& at(std::size_t t);

private:
    std::span<const double> y_;
    const StateSpace& ss_;
    const KalmanStrategy& strategy_;
    Eigen::VectorXd rho_;
    Eigen::VectorXd u_;
    std::size_t t_ = 0;
    bool started_ = false;
};
// The same recursion driven by e_t for y_t - d_t and c_t for the state intercept at t (k
// values, null for none): linear in them, so it also carries their derivatives.
Eigen::VectorXd known_states_driven(const KalmanStrategy& strategy, const Eigen::VectorXd& rho, std::size_t to,
                                    const std::function<double(std::size_t)>& e,
                                    const std::function<const double*(std::size_t)>& c);

}  // namespace velkora
