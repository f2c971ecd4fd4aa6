#pragma once
// Cheaper problems solved before the main optimisation to offer a better start. Neither
// stage reports errors: a failure simply offers nothing.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Dense>

#include "model/sample_differences.hpp"
#include "model/types.hpp"

namespace velkora::optimizer {

// Minimises the CSS objective from `start` (constrained values): bounded L-BFGS-B with a
// central-difference gradient, then Nelder-Mead if that fails. `budget` counts evaluation
// requests (Nelder-Mead: iterations). Returns constrained parameters. The sample's
// differences were taken with config's order, as in both functions here. With the CSS
// objective's `curvature` at the start (unconstrained coordinates), L-BFGS-B walks the
// coordinates in which it is the identity (runners::Preconditioner).
std::optional<std::vector<double>> run_css_optimization(const differencing::SampleDifferences& sample,
                                                        const SarimaxConfig& config, std::span<const double> start,
                                                        std::size_t budget, const Eigen::MatrixXd& curvature = {});

// Fits the model with the differencing moved out of the state vector and offers that
// estimate (constrained) as a start for the full model.
std::optional<std::vector<double>> run_sd_warm_start(const differencing::SampleDifferences& sample,
                                                     const SarimaxConfig& config);

}  // namespace velkora::optimizer
