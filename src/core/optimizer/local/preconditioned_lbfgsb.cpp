/*
 * Changes variables so that L-BFGS-B starts at z = 0 with a curvature close to the identity, then
 * maps its answer back. Preconditioner::of factors the curvature once, and the resulting x0_ and
 * s_ serve points, gradients and bounds alike, which keeps the three consistent.
 * run_lbfgsb_preconditioned builds the map, translates the bounds and only then wraps a clone of
 * the objective for run_lbfgsb. A missing map or untranslatable bounds lead to the plain run, not
 * to an error.
 */
#include "optimizer/local/preconditioned_lbfgsb.hpp"

#include <memory>

#include "optimizer/local/run_lbfgsb.hpp"
#include "optimizer/objectives/mapped_objective.hpp"

namespace velkora::runners {

namespace {

bool bounded(const lbfgsb_wrapper::Bound& b) { return b.lower.has_value() || b.upper.has_value(); }

Eigen::Map<const Eigen::VectorXd> as_vector(std::span<const double> v) {
    return {v.data(), static_cast<Eigen::Index>(v.size())};
}

// Below this share of the largest eigenvalue an eigenvalue counts as flat.
constexpr double kEigenvalueFloor = 1e-4;

}  // namespace

std::optional<Eigen::MatrixXd> positive_definite_curvature(const Eigen::MatrixXd& h) {
    if (Eigen::LLT<Eigen::MatrixXd>(h).info() == Eigen::Success) return h;
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(h);
    if (eigen.info() != Eigen::Success) return std::nullopt;
    const Eigen::VectorXd moduli = eigen.eigenvalues().cwiseAbs();
    const double largest = moduli.maxCoeff();
    if (!(largest > 0.0)) return std::nullopt;
    // Eigenvalues 4, -2 and 0 become 4, 2 and 0.0004; the floor keeps flat directions invertible.
    const Eigen::VectorXd raised = moduli.cwiseMax(kEigenvalueFloor * largest);
    return eigen.eigenvectors() * raised.asDiagonal() * eigen.eigenvectors().transpose();
}

std::optional<Preconditioner> Preconditioner::of(std::span<const double> x0, const Eigen::MatrixXd& curvature) {
    const auto n = static_cast<Eigen::Index>(x0.size());
    if (n == 0 || curvature.rows() != n || curvature.cols() != n || !curvature.allFinite()) return std::nullopt;
    const Eigen::LLT<Eigen::MatrixXd> llt(curvature);
    if (llt.info() != Eigen::Success) return std::nullopt;
    // With H = U'U, S is the inverse of U and so upper triangular: H = 4 gives U = 2 and S = 0.5.
    Eigen::MatrixXd s = llt.matrixU().solve(Eigen::MatrixXd::Identity(n, n));
    if (!s.allFinite()) return std::nullopt;
    return Preconditioner(as_vector(x0), std::move(s));
}

std::vector<double> Preconditioner::to_model(std::span<const double> z) const {
    const Eigen::VectorXd x = x0_ + s_ * as_vector(z);
    return {x.data(), x.data() + x.size()};
}

std::vector<double> Preconditioner::pull_back(std::span<const double>, std::span<const double> gradient) const {
    // The chain rule for a linear map: S is the same everywhere, so the point z is not needed.
    const Eigen::VectorXd out = s_.transpose() * as_vector(gradient);
    return {out.data(), out.data() + out.size()};
}

std::optional<lbfgsb_wrapper::BoundList> Preconditioner::bounds_in_z(const lbfgsb_wrapper::BoundList& bounds) const {
    lbfgsb_wrapper::BoundList out(bounds.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        if (!bounded(bounds[i])) continue;
        const auto row = static_cast<Eigen::Index>(i);
        const double scale = s_(row, row);
        // The row's moduli sum to its diagonal when the other entries are zero, so that x_i
        // depends on z_i alone. A positive scale also keeps lower below upper; with x0 = 3 and
        // scale 0.5 a lower bound of 1 becomes -4.
        if (!(scale > 0.0) || s_.row(row).cwiseAbs().sum() != scale) return std::nullopt;
        const double origin = x0_(row);
        if (bounds[i].lower) out[i].lower = (*bounds[i].lower - origin) / scale;
        if (bounds[i].upper) out[i].upper = (*bounds[i].upper - origin) / scale;
    }
    return out;
}

optimizer::SolverResult run_lbfgsb_preconditioned(const optimizer::SolverObjective& objective,
                                                  std::span<const double> x0, const Eigen::MatrixXd& curvature,
                                                  const lbfgsb_wrapper::BoundList& bounds, std::size_t budget,
                                                  const optimizer::GiveUp& give_up,
                                                  const lbfgsb_wrapper::LbfgsbSettings& settings) {
    const auto map = Preconditioner::of(x0, curvature);
    const auto z_bounds = map ? map->bounds_in_z(bounds) : std::nullopt;
    if (!z_bounds) return run_lbfgsb(objective, x0, bounds, budget, give_up, settings);
    optimizer::GiveUp give_up_in_z;
    // Wrapped only when set: run_lbfgsb tests the function for emptiness, and a lambda around an
    // empty one would pass that test and throw when called.
    if (give_up) give_up_in_z = [&](std::span<const double> z) { return give_up(map->to_model(z)); };
    const optimizer::MappedObjective<Preconditioner> mapped(objective.clone(), *map);
    const std::vector<double> z0(x0.size(), 0.0);
    auto run = run_lbfgsb(mapped, z0, *z_bounds, budget, give_up_in_z, settings);
    if (run) run->params = map->to_model(run->params);
    return run;
}

}  // namespace velkora::runners
