#pragma once
// What a caller may know of a local run before it starts.

#include <Eigen/Dense>

#include "optimizer/local/give_up.hpp"

namespace velkora::optimizer {

struct RunGuide {
    // Ends the run early (see GiveUp); empty never does.
    GiveUp give_up;
    // An estimate of the objective's Hessian at the start, in the solver's coordinates,
    // that the run walks in (runners::run_lbfgsb_preconditioned); empty when unknown.
    Eigen::MatrixXd curvature;
};

}  // namespace velkora::optimizer
