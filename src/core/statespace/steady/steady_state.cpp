#include "statespace/steady/steady_state.hpp"

#include "statespace/kalman/kalman.hpp"

namespace velkora {

namespace {
double relative_change(double diff, double reference) {
    return diff / (reference <= 1e-15 ? 1e-15 : reference);
}

// Relative change of `current` against `previous`, which then takes its value.
template <class Current, class Previous>
double change_and_store(const Current& current, Previous& previous) {
    const double r = relative_change((current - previous).norm(), previous.norm());
    previous = current;
    return r;
}
}  // namespace

bool SteadyStateDetector::converged_after(const Eigen::VectorXd& pz, const Eigen::MatrixXd& P) {
    const double r_pz = change_and_store(pz, previous_pz_);
    const double r_diag = change_and_store(P.diagonal(), previous_diag_);
    // The changes still to come at the rate of the last two steps.
    const double settling_pz = settling_factor(r_pz, previous_r_pz_);
    const double settling_diag = settling_factor(r_diag, previous_r_diag_);
    previous_r_pz_ = r_pz;
    previous_r_diag_ = r_diag;
    const bool small = r_pz * settling_pz < kSteadyTolerance && r_diag * settling_diag < kSteadyTolerance;
    count_ = small ? count_ + 1 : 0;
    bool converged = false;
    if (small && count_ >= kSteadyRepeats && has_previous_p_)
        converged =
            relative_change((P - previous_p_).norm(), previous_p_.norm()) * settling_diag < kSteadyTolerance;
    // P is kept only while a switch may be one step away.
    has_previous_p_ = small && count_ + 1 >= kSteadyRepeats;
    if (has_previous_p_) previous_p_ = P;
    return converged;
}

}  // namespace velkora
