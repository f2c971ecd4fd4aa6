#pragma once
// L-BFGS-B from a start where an estimate of the objective's curvature is known: the run
// walks coordinates z with x = x0 + S z and S' H S = I, so that its first steps are
// nearly Newton steps instead of steps that learn the curvature.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "optimizer/local/give_up.hpp"
#include "optimizer/local/lbfgsb_wrapper.hpp"
#include "optimizer/objective.hpp"
#include "optimizer/solver_outcome.hpp"

namespace velkora::runners {

// The coordinates z of a curvature estimate H at x0: x = x0 + S z with S' H S = I.
class Preconditioner {
public:
    // Nothing where H is not a positive definite matrix of x0's size.
    [[nodiscard]] static std::optional<Preconditioner> of(std::span<const double> x0, const Eigen::MatrixXd& curvature);

    [[nodiscard]] std::vector<double> to_model(std::span<const double> z) const;
    // A gradient at x = to_model(z) as a gradient in z.
    [[nodiscard]] std::vector<double> pull_back(std::span<const double> z, std::span<const double> gradient) const;
    // The bounds in z, or nothing where a bounded coordinate of x moves with other
    // coordinates of z (its bound would not be a box in z).
    [[nodiscard]] std::optional<lbfgsb_wrapper::BoundList> bounds_in_z(const lbfgsb_wrapper::BoundList& bounds) const;

private:
    Preconditioner(Eigen::VectorXd x0, Eigen::MatrixXd s) : x0_(std::move(x0)), s_(std::move(s)) {}
    Eigen::VectorXd x0_;
    Eigen::MatrixXd s_;
};

// H where it is positive definite; otherwise H with every eigenvalue replaced by its
// modulus, and by at least a small share of the largest, as modified Newton methods treat a
// Hessian away from a minimum. Nothing where H has no positive curvature at all.
[[nodiscard]] std::optional<Eigen::MatrixXd> positive_definite_curvature(const Eigen::MatrixXd& curvature);

// run_lbfgsb in the coordinates z of `curvature` (H, the objective's Hessian estimate at x0
// in the solver's coordinates); the outcome's point is in the solver's coordinates. The plain
// run where H is empty or not positive definite, or a bounded coordinate would mix with
// others in z.
optimizer::SolverResult run_lbfgsb_preconditioned(const optimizer::SolverObjective& objective,
                                                  std::span<const double> x0, const Eigen::MatrixXd& curvature,
                                                  const lbfgsb_wrapper::BoundList& bounds, std::size_t budget,
                                                  const optimizer::GiveUp& give_up = {},
                                                  const lbfgsb_wrapper::LbfgsbSettings& settings = {});

}  // namespace velkora::runners
