/*
 * Computes the likelihood sums of a state space model together with the derivatives of the
 * innovations and their variances, which go to a sink. tlkf_pass tries a pass on increments where
 * one applies and otherwise runs covariance_tangent_pass, which drives a TangentFilter:
 * observe(t), record, advance(t). Once the covariance settles, the filter hands the steps up to
 * the next missing observation to SteadyTangentSteps and then resumes full steps. observe and
 * advance share the buffers for P Z', dv and df, so they must alternate in time order.
 */
#include "score/tlkf_pass.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/interruption.hpp"
#include "model/missing.hpp"
#include "score/cov_tangents.hpp"
#include "score/gap_score_pass.hpp"
#include "score/increment_score_pass.hpp"
#include "score/initial_tangents.hpp"
#include "score/steady_tangent_steps.hpp"
#include "statespace/kalman/kalman.hpp"
#include "statespace/kalman/kalman_kernels.hpp"
#include "statespace/steady/steady_state.hpp"

namespace velkora::score {

namespace {

// Full tangent steps between two looks at a stop request.
constexpr std::size_t kTangentStopSpacing = 64;

// Stands in for 1 / F when F is zero or negative, so the likelihood term stays finite.
constexpr double kDegenerateInverseVariance = 1.0 / kDegenerateVariance;

// Normal updates and predicts; Degenerate (F <= 0) and Missing predict without an update.
// Degenerate still counts in the likelihood, Missing does not.
enum class StepKind { Normal, Degenerate, Missing };

struct Observation {
    double v = 0.0;
    double finv = 0.0;      // the inverse variance the likelihood uses
    double f = 0.0;         // the innovation variance
    StepKind kind = StepKind::Normal;
};

void require(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

// Runs before any filtering because the kernels index by k_states and n. The intercept derivatives
// of the observation are not checked for length, as a short list reads as zero past its end; those
// of the state are read at t * k without a bound, so they need n * k values or none.
void check_shapes(std::span<const double> y, std::size_t n, const StateSpace& ss, const KalmanInit& init,
                  const SystemDerivatives& sd) {
    const auto k = static_cast<Eigen::Index>(ss.k_states);
    require(y.size() >= n, "tlkf_pass: series shorter than n");
    require(ss.transition.rows() == k && ss.transition.cols() == k && ss.design.size() == k &&
                ss.selection.rows() == k && ss.state_cov.size() >= 1,
            "tlkf_pass: system matrices do not match k_states");
    require(init.initial_state.size() == k && init.initial_cov.rows() == k && init.initial_cov.cols() == k &&
                init.k_diffuse + init.k_stationary <= ss.k_states,
            "tlkf_pass: initialisation does not match k_states");
    const std::size_t m = sd.n_params;
    require(sd.d_transition.size() == m && sd.drqr.size() == m && sd.d_obs_intercept.size() == m &&
                sd.d_state_intercept.size() == m,
            "tlkf_pass: derivative lists do not match n_params");
    for (std::size_t i = 0; i < m; ++i) {
        for (const SparseEntry& e : sd.d_transition[i])
            require(e.row < ss.k_states && e.col < ss.k_states, "tlkf_pass: transition derivative out of range");
        require(!sd.drqr[i] || (sd.drqr[i]->a.size() == k && sd.drqr[i]->b.size() == k),
                "tlkf_pass: d(RQR) does not match k_states");
        require(sd.d_state_intercept[i].empty() || sd.d_state_intercept[i].size() >= n * ss.k_states,
                "tlkf_pass: state intercept derivative shorter than n*k");
    }
}

// The filter state and, per parameter i, its tangents da_i, dP_i and dPZ_i = dP_i Z'.
// Parameters that only enter the intercepts never move the covariance: their dP_i and
// dPZ_i stay zero and are not carried.
class TangentFilter {
public:
    // Members are initialised in the order of their declaration, not of this list: strategy_ and
    // k_ must be declared before the buffers and dP_ that are built from them.
    TangentFilter(std::span<const double> y, const StateSpace& ss, const KalmanInit& init,
                  const SystemDerivatives& derivatives)
        : y_(y),
          ss_(ss),
          sd_(derivatives),
          strategy_(ss.transition, ss.design),
          rqr_(ss.selection * ss.state_cov * ss.selection.transpose()),
          k_(static_cast<Eigen::Index>(ss.k_states)),
          m_(derivatives.n_params),
          burn_(init.burn),
          a_(init.initial_state),
          a_next_(k_),
          P_(init.initial_cov),
          work_(k_, k_),
          pz_(k_),
          warmup_pz_(k_),
          detector_(k_),
          dP_(strategy_, derivatives, initial_cov_tangents(ss, init, derivatives), k_),
          moves_(m_),
          da_(m_, Eigen::VectorXd::Zero(k_)),
          dpz_(m_, Eigen::VectorXd::Zero(k_)),
          dv_(m_, 0.0),
          df_(m_, 0.0) {
        for (std::size_t i = 0; i < m_; ++i) moves_[i] = derivatives.moves_covariance(i);
        // The tangents start at zero, and this adds what the initial state itself contributes.
        add_initial_state_derivatives(ss, init, derivatives, da_);
    }

    [[nodiscard]] bool steady() const { return steady_; }
    [[nodiscard]] std::span<const double> dv() const { return dv_; }
    [[nodiscard]] std::span<const double> df() const { return df_; }

    // Innovation and inverse variance at t, with their derivatives in dv() and df().
    Observation observe(std::size_t t) {
        // dv_ and df_ keep the values of an earlier step here, so a Missing step must not be
        // recorded.
        if (is_missing(y_[t])) return {y_[t], 0.0, 0.0, StepKind::Missing};
        const std::vector<double>& d = ss_.obs_intercept;
        const double v = (y_[t] - strategy_.observe(a_)) - (t < d.size() ? d[t] : 0.0);
        for (std::size_t i = 0; i < m_; ++i) {
            const std::vector<double>& dd = sd_.d_obs_intercept[i];
            dv_[i] = -(t < dd.size() ? dd[t] : 0.0) - strategy_.observe(da_[i]);
        }

        // Fills pz_ as well as returning F; the update in advance(t) relies on that pz_.
        const double F = strategy_.compute_pz_and_f(P_, pz_);
        // The variance is replaced by a constant, whose derivative is zero for every parameter.
        if (F <= 0.0) {
            std::fill(df_.begin(), df_.end(), 0.0);
            return {v, kDegenerateInverseVariance, F, StepKind::Degenerate};
        }
        dP_.observe(dpz_, df_);
        return {v, 1.0 / F, F, StepKind::Normal};
    }

    // Every remaining step once the covariance is frozen.
    template <TlkfSink Sink>
    void run_steady(std::size_t from, std::size_t n, Sink& sink, LikelihoodSums& sums) {
        // Holds references to pz_, dpz_ and df_, which stay untouched during the run; a_ and da_
        // are moved on to the predicted values at n.
        const FrozenCovariance frozen{pz_, steady_f_, dpz_, df_};
        SteadyTangentSteps(strategy_, ss_, sd_, frozen).run(y_, from, n, burn_, a_, da_, sink, sums);
    }

    // Back to full steps before a gap, from the frozen covariance and its tangents.
    void leave_steady() {
        // P_ and dP_ were not moved during the steady steps, so the full steps pick up from them
        // as they stood at the switch.
        steady_ = false;
        forget_settling();
    }

    void advance(std::size_t t, const Observation& obs) {
        switch (obs.kind) {
            case StepKind::Normal: normal_step(t, obs); break;
            case StepKind::Degenerate: degenerate_step(t); break;
            case StepKind::Missing:
                degenerate_step(t);
                forget_settling();
                break;
        }
    }

private:
    // The order matters. The mean tangents are updated with the pz_ and dpz_ of observe(t); they
    // are predicted from the filtered a_, before predict_mean replaces it; the covariance tangents
    // need the downdated P_, before predict_cov replaces that. test_steady comes last because it
    // overwrites pz_, dpz_ and df_ with values for the next step.
    void normal_step(std::size_t t, const Observation& obs) {
        const double finv = obs.finv;
        update_mean_tangents(obs.v, finv);
        a_ += pz_ * (obs.v * finv);
        KalmanStrategy::downdate(P_, pz_, obs.f);
        predict_mean_tangents(t);
        dP_.predict_updated(P_, pz_, finv, df_, dpz_);
        predict_mean(t);
        strategy_.predict_cov(P_, rqr_, work_);
        test_steady(t);
    }

    // No measurement update: the observation carries no information.
    void degenerate_step(std::size_t t) {
        // As in normal_step, the tangents go first, while a_ and P_ still hold the values before
        // prediction.
        predict_mean_tangents(t);
        dP_.predict_unfiltered(P_);
        predict_mean(t);
        strategy_.predict_cov(P_, rqr_, work_);
    }

    // The covariance moves away from any steady value through a gap: settling starts over.
    void forget_settling() {
        detector_.restart();
        // Without this, a P Z' from before the gap could serve as the reference for a test after
        // it.
        has_warmup_pz_ = false;
    }

    // da_i += d(v finv)_i PZ + (v finv) dPZ_i
    void update_mean_tangents(double v, double finv) {
        const double gain = v * finv;
        for (std::size_t i = 0; i < m_; ++i) {
            const double c = finv * dv_[i] - finv * finv * (v * df_[i]);
            da_[i] += c * pz_;
            // dpz_[i] is zero for parameters that leave the covariance alone, so skipping them
            // saves work without changing the sum.
            if (moves_[i]) da_[i] += gain * dpz_[i];
        }
    }

    // da_i <- T da_i + dT_i a + dc_i(t), with a the state being predicted.
    void predict_mean_tangents(std::size_t t) {
        for (std::size_t i = 0; i < m_; ++i) {
            // a_next_ is scratch: it receives T da_i, collects the other terms, and is swapped in.
            // The old tangent it then holds is overwritten for the next parameter.
            strategy_.transition_times(da_[i], a_next_);
            for (const SparseEntry& e : sd_.d_transition[i])
                a_next_(static_cast<Eigen::Index>(e.row)) += e.value * a_(static_cast<Eigen::Index>(e.col));
            const std::vector<double>& dc = sd_.d_state_intercept[i];
            if (!dc.empty())
                a_next_ += Eigen::Map<const Eigen::VectorXd>(dc.data() + t * static_cast<std::size_t>(k_), k_);
            da_[i].swap(a_next_);
        }
    }

    void predict_mean(std::size_t t) {
        strategy_.predict_state(a_, ss_.state_intercept, t, a_next_);
        a_.swap(a_next_);
    }

    // The last P Z' of the warm-up steps is the reference of the first test, so the pass
    // may turn steady one step before the filter does.
    void test_steady(std::size_t t) {
        if (t < burn_) return;
        // Each warm-up step overwrites warmup_pz_, so the one from step burn_ + kSteadyWarmup - 1
        // remains. It goes to its own vector and no test is made yet.
        if (t < burn_ + kSteadyWarmup) {
            strategy_.compute_pz_and_f(P_, warmup_pz_);
            has_warmup_pz_ = true;
            return;
        }
        // P_ is already the prediction for t + 1, so pz_ and f_ss belong to that step. If the
        // filter stays unsettled, observe(t + 1) computes them again.
        const double f_ss = strategy_.compute_pz_and_f(P_, pz_);
        if (has_warmup_pz_) {
            // The result is ignored: this call just gives the detector its reference, and the call
            // below decides.
            detector_.converged_after(warmup_pz_, P_);
            has_warmup_pz_ = false;
        }
        // The detector is asked first, so it sees every step even when F is unusable. F must be
        // finite and positive because the frozen steps divide by it and take its logarithm.
        if (!detector_.converged_after(pz_, P_) || !std::isfinite(f_ss) || f_ss <= 0.0) return;
        steady_ = true;
        steady_f_ = f_ss;
        // The frozen variance derivatives belong to the frozen covariance.
        dP_.observe(dpz_, df_);
    }

    std::span<const double> y_;
    // Held by reference, so the system and its derivatives must outlive the filter.
    const StateSpace& ss_;
    const SystemDerivatives& sd_;
    const KalmanStrategy strategy_;
    const Eigen::MatrixXd rqr_;
    const Eigen::Index k_;
    const std::size_t m_;
    const std::size_t burn_;

    // The predicted mean between steps; filtered for a moment inside normal_step, between update
    // and prediction. P_ follows the same cycle.
    Eigen::VectorXd a_;
    Eigen::VectorXd a_next_;
    Eigen::MatrixXd P_;
    Eigen::MatrixXd work_;
    // P Z' for the step being observed, and after test_steady for the step to come.
    Eigen::VectorXd pz_;
    Eigen::VectorXd warmup_pz_;
    bool has_warmup_pz_ = false;
    SteadyStateDetector detector_;
    bool steady_ = false;
    double steady_f_ = 0.0;
    CovTangents dP_;

    // One flag per parameter, cached from moves_covariance. char gives plain bytes, where
    // vector<bool> would pack bits.
    std::vector<char> moves_;
    std::vector<Eigen::VectorXd> da_;
    std::vector<Eigen::VectorXd> dpz_;
    std::vector<double> dv_;
    std::vector<double> df_;
};

// F is zero or negative in the degenerate case and has no finite logarithm, so the constant that
// matches the replaced variance is used.
double log_variance(const Observation& obs) {
    return obs.kind == StepKind::Degenerate ? kLnDegenerateVariance : std::log(obs.f);
}

}  // namespace

template <TlkfSink Sink>
LikelihoodSums tlkf_pass(std::span<const double> y, std::size_t n, const StateSpace& ss, const KalmanInit& init,
                         const SystemDerivatives& derivatives, Sink& sink) {
    check_shapes(y, n, ss, init, derivatives);
    // The increments when they apply; otherwise the full covariance tangents, from a sink
    // without the records of the attempt.
    const Sink untouched = sink;
    // The gaps choose the attempt: a complete series tries the increments, one with gaps tries
    // gap_score_pass if that pays. An empty sums afterwards means that no attempt was made or that
    // it gave up.
    const bool gaps = has_missing(y.first(n));
    std::optional<LikelihoodSums> sums;
    if (!gaps) sums = increment_score_pass(y, n, ss, init, derivatives, sink);
    else if (gap_tangents_pay(ss.k_states, derivatives)) sums = gap_score_pass(y, n, ss, init, derivatives, sink);
    if (sums) return *sums;
    // An attempt that gave up may already have written to the sink; without this reset those
    // observations would be counted twice.
    sink = untouched;
    return covariance_tangent_pass(y, n, ss, init, derivatives, sink);
}

template <TlkfSink Sink>
LikelihoodSums covariance_tangent_pass(std::span<const double> y, std::size_t n, const StateSpace& ss,
                                       const KalmanInit& init, const SystemDerivatives& derivatives, Sink& sink) {
    // Checked again because this function is also an entry point of its own.
    check_shapes(y, n, ss, init, derivatives);
    TangentFilter filter(y, ss, init, derivatives);
    LikelihoodSums sums;
    for (std::size_t t = 0; t < n; ++t) {
        // A stop request ends the pass early; the caller discards its sums.
        if (t % kTangentStopSpacing == 0 && interruption::stop_requested()) break;
        const Observation obs = filter.observe(t);
        // Recording comes before advance, which may overwrite the df_ that the span refers to.
        if (t >= init.burn && obs.kind != StepKind::Missing) {
            sink.record(filter.dv(), filter.df(), obs.v, obs.finv);
            sums.v2_over_f += obs.v * obs.v * obs.finv;
            sums.log_f += log_variance(obs);
        }
        filter.advance(t, obs);
        if (filter.steady()) {
            // Frozen steps up to the next gap, full steps again from there.
            const std::size_t until = next_missing(y.first(n), t + 1);
            // If the filter settles at t = 40 and the next gap is at 55, this covers 41 to 54. t
            // is then set to 54, and the loop increment brings it to 55, which is observed as
            // Missing. With a gap directly at t + 1 the range is empty and t stays as it is.
            filter.run_steady(t + 1, until, sink, sums);
            if (until == n) break;
            filter.leave_steady();
            t = until - 1;
        }
    }
    return sums;
}

// The templates are defined in this file, so each pairing of pass and sink used elsewhere must be
// instantiated here; the header declares the same four extern.
template LikelihoodSums tlkf_pass<ScoreSums>(std::span<const double>, std::size_t, const StateSpace&,
                                             const KalmanInit&, const SystemDerivatives&, ScoreSums&);
template LikelihoodSums tlkf_pass<ObsRecords>(std::span<const double>, std::size_t, const StateSpace&,
                                              const KalmanInit&, const SystemDerivatives&, ObsRecords&);
template LikelihoodSums covariance_tangent_pass<ScoreSums>(std::span<const double>, std::size_t, const StateSpace&,
                                                           const KalmanInit&, const SystemDerivatives&, ScoreSums&);
template LikelihoodSums covariance_tangent_pass<ObsRecords>(std::span<const double>, std::size_t, const StateSpace&,
                                                            const KalmanInit&, const SystemDerivatives&, ObsRecords&);

}  // namespace velkora::score
