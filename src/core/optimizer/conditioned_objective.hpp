/*
 * Lets a solver work in mean-form coordinates through the ordinary objective interface: the class
 * implements that interface and owns another objective behind it. Points come in, and gradients go
 * out, in terms of z.
 */
#pragma once
// An objective seen through the mean-form coordinates of MeanFormMap.

#include <memory>

#include "optimizer/mean_form.hpp"
#include "optimizer/objective.hpp"

namespace velkora::optimizer {

class ConditionedObjective final : public SolverObjective {
public:
    // inner must not be null, since copying and every evaluation dereference it.
    ConditionedObjective(std::unique_ptr<SolverObjective> inner, MeanFormMap map);
    ConditionedObjective(const ConditionedObjective& other);
    // The declared copy constructor also suppresses the implicit move, so moving an object clones
    // its inner objective.
    ConditionedObjective& operator=(const ConditionedObjective&) = delete;

    [[nodiscard]] std::unique_ptr<SolverObjective> clone() const override;

    [[nodiscard]] TextResult<double> eval_loglike(std::span<const double> z) const override;
    [[nodiscard]] TextResult<ValueAndGradient> eval_negloglike_with_gradient(
        std::span<const double> z) const override;
    [[nodiscard]] TextResult<std::vector<double>> analytical_gradient_negloglike(
        std::span<const double> z) const override;
    [[nodiscard]] double cost(std::span<const double> z) const override;
    [[nodiscard]] std::vector<double> gradient(std::span<const double> z) const override;

private:
    std::unique_ptr<SolverObjective> inner_;
    MeanFormMap map_;
};

}  // namespace velkora::optimizer
