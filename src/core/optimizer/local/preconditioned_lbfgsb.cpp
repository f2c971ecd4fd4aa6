#include "optimizer/local/preconditioned_lbfgsb.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "optimizer/local/run_lbfgsb.hpp"
#include "optimizer/objectives/mapped_objective.hpp"

namespace velkora::runners {

namespace {

// x = x0 + S z.
struct LinearMap {
    Eigen::VectorXd x0;
    Eigen::MatrixXd S;

    [[nodiscard]] std::vector<double> to_model(std::span<const double> z) const {
        const Eigen::VectorXd x = x0 + S * Eigen::Map<const Eigen::VectorXd>(z.data(), static_cast<Eigen::Index>(z.size()));
        return {x.data(), x.data() + x.size()};
    }
    [[nodiscard]] std::vector<double> pull_back(std::span<const double>, const std::vector<double>& g) const {
        const Eigen::VectorXd out =
            S.transpose() * Eigen::Map<const Eigen::VectorXd>(g.data(), static_cast<Eigen::Index>(g.size()));
        return {out.data(), out.data() + out.size()};
    }
};

bool bounded(const lbfgsb_wrapper::Bound& b) { return b.lower.has_value() || b.upper.has_value(); }

// The bounds in z, or nothing where a bounded coordinate of x moves with other coordinates
// of z (its bound would not be a box in z).
std::optional<lbfgsb_wrapper::BoundList> bounds_in_z(const LinearMap& map, const lbfgsb_wrapper::BoundList& bounds) {
    lbfgsb_wrapper::BoundList out(bounds.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        if (!bounded(bounds[i])) continue;
        const auto row = static_cast<Eigen::Index>(i);
        const double scale = map.S(row, row);
        if (!(scale > 0.0) || map.S.row(row).cwiseAbs().sum() != scale) return std::nullopt;
        const double origin = map.x0(row);
        if (bounds[i].lower) out[i].lower = (*bounds[i].lower - origin) / scale;
        if (bounds[i].upper) out[i].upper = (*bounds[i].upper - origin) / scale;
    }
    return out;
}

}  // namespace

optimizer::SolverResult run_lbfgsb_preconditioned(const optimizer::SolverObjective& objective,
                                                  std::span<const double> x0, const Eigen::MatrixXd& curvature,
                                                  const lbfgsb_wrapper::BoundList& bounds, std::size_t budget,
                                                  const optimizer::GiveUp& give_up) {
    const auto n = static_cast<Eigen::Index>(x0.size());
    if (curvature.rows() != n || curvature.cols() != n || !curvature.allFinite())
        return run_lbfgsb(objective, x0, bounds, budget, give_up);
    const Eigen::LLT<Eigen::MatrixXd> llt(curvature);
    if (llt.info() != Eigen::Success) return run_lbfgsb(objective, x0, bounds, budget, give_up);
    LinearMap map{Eigen::Map<const Eigen::VectorXd>(x0.data(), n),
                  llt.matrixU().solve(Eigen::MatrixXd::Identity(n, n))};
    auto z_bounds = bounds_in_z(map, bounds);
    if (!z_bounds || !map.S.allFinite()) return run_lbfgsb(objective, x0, bounds, budget, give_up);
    optimizer::GiveUp give_up_in_z;
    if (give_up) give_up_in_z = [&](std::span<const double> z) { return give_up(map.to_model(z)); };
    const optimizer::MappedObjective<LinearMap> mapped(objective.clone(), map);
    const std::vector<double> z0(x0.size(), 0.0);
    auto run = run_lbfgsb(mapped, z0, *z_bounds, budget, give_up_in_z);
    if (run) run->params = map.to_model(run->params);
    return run;
}

}  // namespace velkora::runners
