#pragma once
// One candidate model of a selection: its configuration, its fit (optionally warm-started
// from a neighbour's estimate) and its criterion value, or why it cannot be chosen.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <new>

#include <Eigen/Dense>

#include "batch/item_map.hpp"
#include "model/interruption.hpp"
#include "model/sample_differences.hpp"
#include "model/types.hpp"
#include "model/error.hpp"
#include "optimizer/fit/fit_result.hpp"
#include "optimizer/local/run_guide.hpp"
#include "pool/fork_guard.hpp"
#include "selection/selection_types.hpp"

namespace velkora::selection {

// Inverse roots this close to the unit circle (in modulus of the roots) bar a candidate.
inline constexpr double kUnitRootMargin = 1e-3;

// What every candidate of one search shares.
struct SearchContext {
    std::span<const double> y;
    std::span<const std::vector<double>> exog;
    std::size_t d = 0;
    std::size_t D = 0;
    std::size_t s = 0;  // 0 for a non-seasonal search
    Criterion criterion = Criterion::Aicc;
    bool constant_allowed = false;
    // y with its gaps filled, for the screening's conditional sums of squares; empty when y
    // has none. Fits read y itself.
    std::span<const double> filled;

    [[nodiscard]] std::span<const double> screened_series() const { return filled.empty() ? y : filled; }
};

struct Evaluated {
    Spec spec;
    double ic = 0.0;  // NaN when the candidate cannot be chosen
    std::vector<double> params;
    std::optional<std::string> error;
    std::optional<optimizer::FitResult> fit;  // the full fit's result, kept for the chosen model
    // The curvature at the screening estimate its refit started from, which the fit with
    // the default flags reads too; empty before the refit.
    Eigen::MatrixXd curvature;
    [[nodiscard]] bool usable() const { return !error.has_value(); }
};

// The candidate's model. `screening` fits the ARMA part to the differenced series (the
// same estimates, a cheaper likelihood); the chosen model is refitted without it.
[[nodiscard]] SarimaxConfig candidate_config(const SearchContext& context, const Spec& spec, bool screening);

// The criterion from a log-likelihood with k parameters on n effective observations; NaN
// for AICc when n <= k + 1.
[[nodiscard]] double criterion_value(Criterion criterion, double loglike, std::size_t k, std::size_t n);

// Observations after differencing, the n of the criterion.
[[nodiscard]] std::size_t effective_length(const SearchContext& context);

// The reason the estimate's AR or MA roots bar the candidate, if they do.
[[nodiscard]] std::optional<std::string> near_unit_root(std::span<const double> params, const SarimaxConfig& config);

// `to`'s start from `from`'s estimate: shared coefficients copied, new ones zero.
[[nodiscard]] std::vector<double> warm_start_for(const Spec& from, std::span<const double> params, const Spec& to,
                                                 std::size_t n_exog);

// One L-BFGS-B run from `warm`, or from the computed start (with its conditional-sum-of-
// squares stage) without one; the default search where that run fails or ends at a
// non-finite log-likelihood. The run follows `guide` (see optimizer::RunGuide).
[[nodiscard]] Result<optimizer::FitResult> single_run_fit(std::span<const double> y, const SarimaxConfig& config,
                                                          std::optional<std::span<const double>> warm,
                                                          std::span<const std::vector<double>> exog,
                                                          const optimizer::RunGuide& guide = {});

// For each coordinate of `to`'s parameters, the coordinate of `from`'s that warm_start_for
// copies into it; none for a coefficient `from` lacks, which starts at zero.
[[nodiscard]] std::vector<std::optional<std::size_t>> warm_start_sources(const Spec& from, const Spec& to,
                                                                       std::size_t n_exog);

// The CSS objective's curvature (config's, on the sample's differences) at `to`'s warm start
// from `from`'s estimate, x in the unconstrained coordinates, given `from_curvature` at
// that estimate: `from`'s for the coordinates the start copies (the same point of the same
// function where `to` only adds MA terms, which start at zero; close to it where an added
// AR term starts the residuals' recursion a period later), central differences at x for
// the others, 1 for the
// variance (the last coordinate), which the objective does not read; made positive definite
// (runners::positive_definite_curvature), since a term added at zero can meet a direction
// the objective curves down along. Empty where `from_curvature` is or the differences
// cannot be taken.
[[nodiscard]] Eigen::MatrixXd warm_start_curvature(const differencing::SampleDifferences& sample,
                                                   const SarimaxConfig& config, const Spec& from,
                                                   const Eigen::MatrixXd& from_curvature, const Spec& to,
                                                   std::size_t n_exog, std::span<const double> x);

// Screening fit of one candidate: conditional sum of squares, scored by the exact
// likelihood at that estimate (the scale profiled out); warm-started from `parent`'s
// estimate when given (and from the computed start if that fails), the minimisation in the
// coordinates of the CSS objective's curvature there when `parent_curvature` (the
// curvature at the parent's estimate) is known. The finalists are refitted by maximum
// likelihood.
[[nodiscard]] Evaluated screen_candidate(const SearchContext& context, const Spec& spec, const Evaluated* parent,
                                         const Eigen::MatrixXd& parent_curvature);

// Maximum-likelihood fit of one candidate, on the differenced series when `screening`, else
// with the default flags; from `warm` when given (and from the computed start if that fails),
// walking the coordinates of `curvature` there when that is known (see optimizer::RunGuide).
[[nodiscard]] Evaluated fit_candidate(const SearchContext& context, const Spec& spec,
                                      std::optional<std::span<const double>> warm, bool screening,
                                      const Eigen::MatrixXd& curvature = {});

// A finalist refitted by maximum likelihood on the differenced series from its screening
// estimate, with the curvature of the CSS objective there (optimizer::css_curvature); the
// result keeps that curvature.
[[nodiscard]] Evaluated refit_finalist(const SearchContext& context, const Evaluated& screened);

// The candidates screened on the worker pool (serially where it cannot be used), in order;
// each warm-started from `parent` when given.
[[nodiscard]] std::vector<Evaluated> fit_candidates(const SearchContext& context, std::span<const Spec> specs,
                                                    const Evaluated* parent);

// work(i) for i < count on the worker pool, or one after the other in a forked child (which
// has no pool); outcome i in slot i either way.
template <class Work>
std::vector<Result<Evaluated>> map_candidates(std::size_t count, const Work& work) {
    if (pool::guard_pool_fork()) return batch::map_items<Evaluated>(count, work);
    std::vector<Result<Evaluated>> outcomes;
    outcomes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (interruption::stop_requested()) {
            outcomes.push_back(fail(SarimaxError::invalid_input("the computation was asked to stop")));
            continue;
        }
        try {
            outcomes.push_back(work(i));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            outcomes.push_back(fail(SarimaxError::invalid_input(batch::kIsolationMessage)));
        }
    }
    return outcomes;
}

}  // namespace velkora::selection
