#pragma once
// Central-difference Hessian of a scalar function.

#include <Eigen/Dense>
#include <functional>
#include <span>

namespace velkora::inference {

// The function's value at a point, NaN where it cannot be evaluated.
using ScalarFunction = std::function<double(std::span<const double>)>;

// Step of coordinate i: max(1e-4 max(|x_i|, 1), 1e-5) (1e-4 for a NaN x_i).
double hessian_step(double x);

// The Hessian of f at x, f0 = f(x): diagonal from f(x +- h_i e_i), off-diagonal from the
// four corners f(x +- h_i e_i +- h_j e_j); 1 + 2m^2 values in all with f0. Failed
// evaluations (NaN) give NaN entries.
Eigen::MatrixXd numerical_hessian(std::span<const double> x, double f0, const ScalarFunction& f);

}  // namespace velkora::inference
