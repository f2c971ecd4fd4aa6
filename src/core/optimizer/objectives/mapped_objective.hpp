#pragma once
// An objective seen through other coordinates z of the same point: the map gives the model
// coordinates of z (`to_model`) and carries a gradient in model coordinates back to z
// (`pull_back`). The likelihood is unchanged; only the surface a solver walks is.

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "optimizer/objective.hpp"

namespace velkora::optimizer {

template <class Map>
class MappedObjective final : public SolverObjective {
public:
    MappedObjective(std::unique_ptr<SolverObjective> inner, Map map) : inner_(std::move(inner)), map_(std::move(map)) {}
    MappedObjective(const MappedObjective& other) : inner_(other.inner_->clone()), map_(other.map_) {}
    MappedObjective& operator=(const MappedObjective&) = delete;

    [[nodiscard]] std::unique_ptr<SolverObjective> clone() const override {
        return std::make_unique<MappedObjective>(*this);
    }

    [[nodiscard]] TextResult<double> eval_loglike(std::span<const double> z) const override {
        return inner_->eval_loglike(map_.to_model(z));
    }

    [[nodiscard]] TextResult<ValueAndGradient> eval_negloglike_with_gradient(
        std::span<const double> z) const override {
        auto result = inner_->eval_negloglike_with_gradient(map_.to_model(z));
        if (result) result->gradient = map_.pull_back(z, result->gradient);
        return result;
    }

    [[nodiscard]] TextResult<std::vector<double>> analytical_gradient_negloglike(
        std::span<const double> z) const override {
        auto result = inner_->analytical_gradient_negloglike(map_.to_model(z));
        if (result) *result = map_.pull_back(z, *result);
        return result;
    }

    [[nodiscard]] double cost(std::span<const double> z) const override { return inner_->cost(map_.to_model(z)); }

    [[nodiscard]] std::vector<double> gradient(std::span<const double> z) const override {
        return map_.pull_back(z, inner_->gradient(map_.to_model(z)));
    }

private:
    std::unique_ptr<SolverObjective> inner_;
    Map map_;
};

}  // namespace velkora::optimizer
