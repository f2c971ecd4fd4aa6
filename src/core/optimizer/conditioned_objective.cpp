/*
 * Each evaluation maps z to the model's point, asks the wrapped objective there, and carries any
 * gradient back to z. Values need no conversion, because a change of coordinates does not alter
 * them.
 */
#include "optimizer/conditioned_objective.hpp"

#include <utility>

namespace velkora::optimizer {

ConditionedObjective::ConditionedObjective(std::unique_ptr<SolverObjective> inner, MeanFormMap map)
    : inner_(std::move(inner)), map_(std::move(map)) {}

// The inner objective is owned exclusively, so a copy needs its own clone.
ConditionedObjective::ConditionedObjective(const ConditionedObjective& other)
    : inner_(other.inner_->clone()), map_(other.map_) {}

std::unique_ptr<SolverObjective> ConditionedObjective::clone() const {
    return std::make_unique<ConditionedObjective>(*this);
}

TextResult<double> ConditionedObjective::eval_loglike(std::span<const double> z) const {
    return inner_->eval_loglike(map_.to_model(z));
}

TextResult<ValueAndGradient> ConditionedObjective::eval_negloglike_with_gradient(std::span<const double> z) const {
    auto result = inner_->eval_negloglike_with_gradient(map_.to_model(z));
    // pull_back also takes z, the point at which the gradient was evaluated. A failed result is
    // returned untouched, with the inner error text.
    if (result) result->gradient = map_.pull_back(z, result->gradient);
    return result;
}

TextResult<std::vector<double>> ConditionedObjective::analytical_gradient_negloglike(std::span<const double> z) const {
    auto result = inner_->analytical_gradient_negloglike(map_.to_model(z));
    if (result) *result = map_.pull_back(z, *result);
    return result;
}

double ConditionedObjective::cost(std::span<const double> z) const { return inner_->cost(map_.to_model(z)); }

std::vector<double> ConditionedObjective::gradient(std::span<const double> z) const {
    // No error check is possible here, as the inner call returns a plain vector.
    return map_.pull_back(z, inner_->gradient(map_.to_model(z)));
}

}  // namespace velkora::optimizer
