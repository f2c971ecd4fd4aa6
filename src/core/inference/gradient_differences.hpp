#pragma once
// The Hessian of a function from central differences of its gradient.

#include <Eigen/Dense>
#include <functional>
#include <span>
#include <vector>

namespace velkora::inference {

// The gradient at a point, empty where it cannot be evaluated.
using GradientFunction = std::function<std::vector<double>(std::span<const double>)>;

struct DifferencedHessian {
    Eigen::MatrixXd hessian;  // symmetrised; NaN rows and columns where a gradient failed
    // False when the forward and backward differences of some column, or the two halves of
    // the matrix, disagree by more than a smooth function allows at these steps.
    bool smooth = true;
};

// Column j from g(x + h_j e_j) and g(x - h_j e_j), g0 = g(x): 2m gradients besides g0.
DifferencedHessian hessian_from_gradients(std::span<const double> x, std::span<const double> steps,
                                          std::span<const double> g0, const GradientFunction& gradient);

}  // namespace velkora::inference
