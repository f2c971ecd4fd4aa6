#pragma once
// Coordinates in which the variance entry is the innovations' standard deviation sigma
// instead of log sigma^2; every other entry is the model's own.
//
// The log coordinate is the better conditioned one: there the variance settles within the
// first steps. In sigma (on a series of large scale) the variance moves slowly and the
// ARMA coefficients move first, so a search from the same start walks another path and,
// on a surface with several maxima, may end on another one. Statsmodels' SARIMAX and
// tools built like it search in these coordinates.

#include <span>
#include <vector>

#include "optimizer/local/lbfgsb_wrapper.hpp"
#include "optimizer/objectives/mapped_objective.hpp"

namespace velkora::optimizer {

struct SigmaCoordinates {
    // Model coordinates of the point z, and the point z of model coordinates x.
    [[nodiscard]] std::vector<double> to_model(std::span<const double> z) const;
    [[nodiscard]] std::vector<double> to_sigma(std::span<const double> x) const;
    // The gradient at z of a function whose gradient in model coordinates is g_x.
    [[nodiscard]] std::vector<double> pull_back(std::span<const double> z, std::span<const double> g_x) const;
    // The model's bounds with the log-variance bound carried over to sigma.
    [[nodiscard]] lbfgsb_wrapper::BoundList bounds(lbfgsb_wrapper::BoundList model_bounds) const;
};

using SigmaCoordinateObjective = MappedObjective<SigmaCoordinates>;

}  // namespace velkora::optimizer
