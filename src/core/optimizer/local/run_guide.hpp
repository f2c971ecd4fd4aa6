#pragma once
// What a caller may know of a local run before it starts.

#include <Eigen/Dense>

#include "optimizer/local/give_up.hpp"
#include "optimizer/local/lbfgsb_wrapper.hpp"

namespace velkora::optimizer {

struct RunGuide {
    // Ends the run early (see GiveUp); empty never does.
    GiveUp give_up;
    // An estimate of the objective's Hessian at the start, in the solver's coordinates,
    // that the run walks in (runners::run_lbfgsb_preconditioned); empty when unknown.
    Eigen::MatrixXd curvature;
    // The relative reduction of the objective at which an iteration ends the run, in units
    // of the machine epsilon (L-BFGS-B's factr).
    double factr = lbfgsb_wrapper::LbfgsbSettings{}.factr;

    [[nodiscard]] lbfgsb_wrapper::LbfgsbSettings settings() const {
        lbfgsb_wrapper::LbfgsbSettings out;
        out.factr = factr;
        return out;
    }
};

}  // namespace velkora::optimizer
