/*
 * Chooses a model for a series and returns its fit with a record of the candidates tried.
 * select_model first settles the differencing orders on the series with its regressors' effect
 * removed, then runs the stepwise or the exhaustive search with those orders fixed. The search's
 * outcome goes to refit_best, which refits the leading candidates in groups and overwrites their
 * entries in the shared list, so the records mix screening and refitted values. Constant series
 * without regressors, short series and searches that yield no fit end in fallback_model instead.
 */
#include "selection/select.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "model/missing.hpp"
#include "model/sample_scale.hpp"
#include "optimizer/fit/fit.hpp"
#include "optimizer/local/least_squares.hpp"
#include "selection/candidate.hpp"
#include "selection/differencing_choice.hpp"
#include "selection/search.hpp"
#include "selection/short_series.hpp"

namespace velkora::selection {

namespace {

// The residuals of y regressed on the columns and an intercept; y itself when the solve fails.
std::vector<double> regression_residuals(std::span<const double> y, std::span<const std::vector<double>> exog) {
    std::vector<double> out(y.begin(), y.end());
    if (exog.empty()) return out;
    // Column 0 holds the intercept and regressor j goes to column j + 1. Each regressor must have
    // at least as many values as y, since it is indexed by y's length.
    const auto n = static_cast<Eigen::Index>(y.size());
    Eigen::MatrixXd a(n, static_cast<Eigen::Index>(exog.size()) + 1);
    Eigen::VectorXd b(n);
    for (Eigen::Index t = 0; t < n; ++t) {
        a(t, 0) = 1.0;
        for (std::size_t j = 0; j < exog.size(); ++j) a(t, static_cast<Eigen::Index>(j) + 1) = exog[j][static_cast<std::size_t>(t)];
        b(t) = y[static_cast<std::size_t>(t)];
    }
    auto beta = svd_least_squares(a, b);
    if (!beta) return out;
    const Eigen::VectorXd residual = b - a * *beta;
    for (Eigen::Index t = 0; t < n; ++t) out[static_cast<std::size_t>(t)] = residual(t);
    return out;
}

CandidateRecord record_of(const Evaluated& e, const SearchContext& context) {
    CandidateRecord record;
    record.order = {e.spec.p, context.d, e.spec.q, e.spec.P, context.D, e.spec.Q, context.s};
    record.trend = e.spec.constant ? Trend::TrendConstant : Trend::TrendNone;
    record.ic = e.ic;
    record.params = e.params;
    record.error = e.error;
    return record;
}

// How many of the screened candidates ranked from `first` on are refitted together: those
// within the window of the first one's criterion value, at least one and at most
// `finalists`.
std::size_t finalist_count(const SearchOutcome& outcome, std::span<const std::size_t> ranked, std::size_t first,
                           std::size_t finalists, double window) {
    // Zero finalists counts as one, so the caller's loop over groups advances each time. `first`
    // must lie below ranked.size(), or the unsigned subtraction wraps around.
    const std::size_t most = std::min(std::max<std::size_t>(finalists, 1), ranked.size() - first);
    // The candidates are sorted by criterion, so the count can stop at the first one past the
    // limit. With values 100, 101 and 103, a window of 2 and 3 finalists, the limit is 102 and two
    // are refitted.
    const double limit = outcome.tried[ranked[first]].ic + window;
    std::size_t count = 1;
    while (count < most && outcome.tried[ranked[first + count]].ic <= limit) ++count;
    return count;
}

// The best screened candidates (see `finalist_count`) refitted by maximum likelihood on
// the differenced series from their screening estimates, on the pool; the best of them by
// the criterion is then fitted with the default flags from that estimate and chosen. The
// finalists' records carry the refitted values. Where every finalist fails, the next ones
// are tried.
Result<SelectionResult> refit_best(const SearchContext& context, SearchOutcome& outcome, std::size_t finalists,
                                   double window) {
    std::vector<std::size_t> order;
    // Failed candidates carry a NaN criterion, which would break the ordering the sort below
    // relies on, so they are dropped first. Ties keep the order in which they were tried.
    for (std::size_t i = 0; i < outcome.tried.size(); ++i)
        if (outcome.tried[i].usable()) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return outcome.tried[a].ic < outcome.tried[b].ic; });
    std::optional<std::string> last;
    for (std::size_t first = 0, count = 0; first < order.size(); first += count) {
        count = finalist_count(outcome, order, first, finalists, window);
        // The refits may run in parallel and read outcome.tried, so its entries are replaced only
        // after the whole group has returned.
        auto refits = map_candidates(count, [&](std::size_t k) -> Result<Evaluated> {
            return refit_finalist(context, outcome.tried[order[first + k]]);
        });
        std::vector<std::size_t> ranked;
        for (std::size_t k = 0; k < count; ++k) {
            if (!refits[k]) {
                last = refits[k].error().display();
                continue;
            }
            if (!refits[k]->usable()) {
                last = refits[k]->error;
                continue;
            }
            // The refitted entry also brings the curvature that the final fit reads below. A
            // finalist whose refit failed keeps its screening values.
            outcome.tried[order[first + k]] = *refits[k];
            ranked.push_back(order[first + k]);
        }
        // Ranked anew, because the refitted criterion values can order the group differently from
        // the screening.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [&](std::size_t a, std::size_t b) { return outcome.tried[a].ic < outcome.tried[b].ic; });
        std::optional<std::size_t> chosen_index;
        for (std::size_t index : ranked) {
            // Candidates are taken in rank order until one fits, so usually one full fit is
            // enough. With screening off, a usable result holds its FitResult, which is moved out
            // below.
            Evaluated full = fit_candidate(context, outcome.tried[index].spec,
                                           std::span<const double>(outcome.tried[index].params), false,
                                           outcome.tried[index].curvature);
            if (!full.usable()) {
                last = full.error;
                continue;
            }
            outcome.tried[index] = std::move(full);
            chosen_index = index;
            break;
        }
        // No finalist of this group survived: the loop goes on with the candidates ranked after
        // it.
        if (!chosen_index) continue;
        Evaluated& chosen = outcome.tried[*chosen_index];
        const SarimaxConfig config = candidate_config(context, chosen.spec, false);
        SelectionResult result;
        // Moving the fit out leaves the records whole, since record_of reads the specification,
        // criterion, parameters and error but not the fit.
        result.fit = std::move(*chosen.fit);
        result.order = config.order;
        result.trend = config.trend;
        result.criterion = context.criterion;
        result.ic = chosen.ic;
        result.candidates.reserve(outcome.tried.size());
        for (const Evaluated& e : outcome.tried) result.candidates.push_back(record_of(e, context));
        return result;
    }
    return fail(SarimaxError::optimization(last.value_or("no candidate model could be fitted")));
}

}  // namespace

const char* criterion_name(Criterion criterion) {
    switch (criterion) {
        case Criterion::Aic:
            return "aic";
        case Criterion::Bic:
            return "bic";
        case Criterion::Aicc:
            break;
    }
    return "aicc";
}

Result<SelectionResult> select_model(std::span<const double> y, std::span<const std::vector<double>> exog,
                                     const SelectionOptions& options) {
    const std::size_t n = y.size();
    if (n < 3) return fail(SarimaxError::invalid_input(fmt::format("y needs at least 3 values, got {}", n)));
    if (auto observed = require_an_observation(y); !observed) return fail(observed.error());
    // The tests and the screening read a complete series, gaps filled; the fits read y.
    std::vector<double> filled;
    // This vector must outlive the search, because `complete` and the context's `filled` are views
    // into it. It stays empty when y has no gaps, and the screening then reads y.
    if (has_missing(y)) filled = interpolate_missing(y);
    const std::span<const double> complete = filled.empty() ? y : std::span<const double>(filled);
    if (exog.empty() && is_constant(complete)) {
        auto result = fallback_model(y, exog, 0, options, "constant series: the mean model");
        if (result) result->tests.d_reason = "constant";
        return result;
    }
    const std::size_t s = options.season_length;
    // A seasonal model needs more than two full seasons: with s = 12, 24 values are too few and 25
    // suffice. An unset D counts as possibly seasonal, while D fixed at 0 leaves the seasonal
    // terms as the only reason.
    const bool seasonal = s > 1 && n > 2 * s && (options.D.value_or(1) > 0 || options.max_P + options.max_Q > 0);
    // The tests see the residuals, so that a trend or season explained by the regressors does not
    // call for differencing.
    const std::vector<double> tested = regression_residuals(complete, exog);
    SelectionTests tests = choose_differencing(tested, options, seasonal);

    std::optional<std::string> note;
    if (s > 1 && !seasonal && n <= 2 * s)
        note = fmt::format("too short for a seasonal model ({} values, season length {}): non-seasonal", n, s);
    if (n < kMinSearchLength) {
        // The fallback takes at most one difference, so a tested d of 2 also gives the random
        // walk.
        const std::size_t d = std::min<std::size_t>(tests.d, 1);
        auto result = fallback_model(y, exog, d, options,
                                     fmt::format("too short for an ARIMA search ({} values): {}", n,
                                                 d == 0 ? "the mean model" : "the random walk"));
        if (result) result->tests = std::move(tests);
        return result;
    }
    SearchContext context{y, exog, tests.d, seasonal ? tests.D : 0, seasonal ? s : 0, options.criterion, false};
    // A constant is allowed up to one difference in total: d = 1 with D = 0 permits it, d = 1 with
    // D = 1 does not.
    context.constant_allowed = options.allow_constant && context.d + context.D <= 1;
    context.filled = filled;
    SearchOutcome outcome =
        options.stepwise ? stepwise_search(context, options) : exhaustive_search(context, options);
    Result<SelectionResult> result = fail(SarimaxError::optimization("no candidate model could be fitted"));
    // `best` only tells that some candidate is usable; refit_best does its own ranking.
    if (outcome.best) result = refit_best(context, outcome, options.finalists, options.finalist_window);
    if (!result) {
        const std::size_t d = std::min<std::size_t>(tests.d, 1);
        auto fallback = fallback_model(y, exog, d, options,
                                       fmt::format("no candidate could be fitted ({}): {}", result.error().display(),
                                                   d == 0 ? "the mean model" : "the random walk"));
        if (!fallback) return fallback;
        // The tried candidates are kept with the fallback, so the caller can see why each failed
        // one was barred.
        for (const Evaluated& e : outcome.tried) fallback->candidates.push_back(record_of(e, context));
        fallback->tests = std::move(tests);
        return fallback;
    }
    result->tests = std::move(tests);
    result->reason = std::move(note);
    return result;
}

}  // namespace velkora::selection
