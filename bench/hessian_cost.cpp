// Cost of the observed information from differences of the analytic score in the model's
// own parameters (what sarimax_inference's "hessian" computes) against the way it was
// computed before: second differences of the log-likelihood in the unconstrained space
// (1 + 2m^2 filter runs) mapped back by the inverse Jacobian of the transform.
//
// Cases come on standard input, each as "p d q P D Q s m n" then m parameters and n
// observations; for each the program prints one line: the fastest thread CPU seconds per
// call of the old and of the new computation, then the old and the new standard errors.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <time.h>
#include <utility>
#include <vector>

#include "inference/observed_information.hpp"
#include "model/params.hpp"
#include "model/transforms.hpp"
#include "statespace/system/pipeline.hpp"

using namespace velkora;

namespace {

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Calls making up one sample of about 20 ms, from the time of a first call.
int calls_per_sample(const std::function<void()>& computation) {
    const double start = thread_cpu_seconds();
    computation();
    const double once = std::max(thread_cpu_seconds() - start, 1e-9);
    return static_cast<int>(std::clamp(std::ceil(0.02 / once), 1.0, 1e6));
}

double seconds_per_call(const std::function<void()>& computation, int calls) {
    const double start = thread_cpu_seconds();
    for (int call = 0; call < calls; ++call) computation();
    return (thread_cpu_seconds() - start) / calls;
}

// The fastest per-call CPU time of each computation over samples taken in alternation, at
// least five each and more until together they have taken about `budget` seconds: other
// work on a shared machine disturbs both sides alike, and the fastest sample least.
std::pair<double, double> fastest_alternating(const std::function<void()>& first,
                                              const std::function<void()>& second, double budget) {
    const int first_calls = calls_per_sample(first);
    const int second_calls = calls_per_sample(second);
    double best_first = INFINITY;
    double best_second = INFINITY;
    double total = 0.0;
    for (int sample = 0; sample < 5 || (total < budget && sample < 200); ++sample) {
        const double a = seconds_per_call(first, first_calls);
        const double b = seconds_per_call(second, second_calls);
        best_first = std::min(best_first, a);
        best_second = std::min(best_second, b);
        total += a * first_calls + b * second_calls;
    }
    return {best_first, best_second};
}

double loglike_at_unconstrained(std::span<const double> x, const SarimaxConfig& config, std::span<const double> y) {
    auto constrained = transform_params_inner(x, config, true);
    if (!constrained) return std::numeric_limits<double>::quiet_NaN();
    auto params = SarimaxParams::from_flat(*constrained, config);
    if (!params) return std::numeric_limits<double>::quiet_NaN();
    auto output = pipeline::kalman_eval(y, *params, config, {});
    return output ? output->loglike : std::numeric_limits<double>::quiet_NaN();
}

// The former computation: central second differences at steps max(1e-4 max(|x_i|, 1), 1e-5)
// in the unconstrained space, the Hessian mapped by J^-T H J^-1.
Eigen::MatrixXd unconstrained_information(std::span<const double> params, const SarimaxConfig& config,
                                          std::span<const double> y) {
    const std::vector<double> x = *transform_params_inner(params, config, false);
    const std::size_t m = x.size();
    const auto size = static_cast<Eigen::Index>(m);
    std::vector<double> h(m);
    for (std::size_t i = 0; i < m; ++i) h[i] = std::fmax(1e-4 * std::fmax(std::fabs(x[i]), 1.0), 1e-5);
    std::vector<double> point = x;
    auto moved = [&](std::size_t i, double a, std::size_t j, double b) {
        point[i] += a * h[i];
        point[j] += b * h[j];
        const double value = loglike_at_unconstrained(point, config, y);
        point = x;
        return value;
    };
    const double f0 = loglike_at_unconstrained(x, config, y);
    Eigen::MatrixXd hessian(size, size);
    for (std::size_t i = 0; i < m; ++i) {
        const auto k = static_cast<Eigen::Index>(i);
        hessian(k, k) = (moved(i, 1.0, i, 0.0) - 2.0 * f0 + moved(i, -1.0, i, 0.0)) / (h[i] * h[i]);
        for (std::size_t j = 0; j < i; ++j) {
            const auto l = static_cast<Eigen::Index>(j);
            const double corners = moved(i, 1.0, j, 1.0) - moved(i, 1.0, j, -1.0) - moved(i, -1.0, j, 1.0) +
                                   moved(i, -1.0, j, -1.0);
            hessian(k, l) = hessian(l, k) = corners / (4.0 * h[i] * h[j]);
        }
    }
    Eigen::MatrixXd jacobian(size, size);
    std::vector<double> unit(m, 0.0);
    for (std::size_t k = 0; k < m; ++k) {
        unit[k] = 1.0;
        const std::vector<double> row = *transform_jacobian_t_vec(x, config, unit);
        unit[k] = 0.0;
        jacobian.row(static_cast<Eigen::Index>(k)) = Eigen::Map<const Eigen::VectorXd>(row.data(), size).transpose();
    }
    const Eigen::MatrixXd inverse = jacobian.fullPivLu().inverse();
    return -(inverse.transpose() * hessian * inverse);
}

void print_standard_errors(const Eigen::MatrixXd& information) {
    const Eigen::MatrixXd covariance = information.inverse();
    for (Eigen::Index i = 0; i < covariance.rows(); ++i) std::printf(" %.6g", std::sqrt(covariance(i, i)));
}

}  // namespace

int main() {
    SarimaxConfig config;
    SarimaxOrder& o = config.order;
    std::size_t m = 0;
    std::size_t n = 0;
    while (std::cin >> o.p >> o.d >> o.q >> o.P >> o.D >> o.Q >> o.s >> m >> n) {
        std::vector<double> params(m);
        std::vector<double> y(n);
        for (double& v : params) std::cin >> v;
        for (double& v : y) std::cin >> v;
        if (!std::cin || config.param_count() != m) {
            std::fprintf(stderr, "malformed case\n");
            return 1;
        }
        Eigen::MatrixXd old_information;
        Eigen::MatrixXd new_information;
        const auto [old_seconds, new_seconds] = fastest_alternating(
            [&] { old_information = unconstrained_information(params, config, y); },
            [&] { new_information = inference::hessian_information(y, config, params, {})->information; }, 2.0);
        std::printf("%.9g %.9g", old_seconds, new_seconds);
        print_standard_errors(old_information);
        print_standard_errors(new_information);
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
