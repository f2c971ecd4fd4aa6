/*
 * Runs the same evaluation over many independent items and hands each outcome back in its own
 * slot. The batch functions first compare the lengths of the given lists with the number of
 * series, then pass a per-item lambda to map_items, which runs it on the worker pool. Inside the
 * lambda, entry_of and future_entry_of pick the regressors of that one item. The lambdas capture
 * the callers' data by reference and only read it, which works because map_items returns after its
 * parallel loop has ended.
 */
#include "batch/runners.hpp"

#include <fmt/format.h>

#include "batch/item_map.hpp"
#include "forecast/forecast_pipeline.hpp"
#include "model/value_checks.hpp"
#include "optimizer/fit/fit.hpp"
#include "optimizer/fit/fit_methods.hpp"
#include "statespace/system/pipeline.hpp"

namespace velkora::batch {

namespace {

// "{name} length ({}) must match series length ({})" when a given list does not line up
// with the series.
std::optional<std::string> length_mismatch(std::string_view name, ExogList list, std::size_t n_series) {
    // An absent list fits any number of series; a list that is present but empty fits only zero
    // series.
    if (!list || list->size() == n_series) return std::nullopt;
    return fmt::format("{} length ({}) must match series length ({})", name, list->size(), n_series);
}

// The span views the columns inside the caller's list, so that list has to outlive it. Without a
// list the result is an empty span, meaning no regressors.
std::span<const std::vector<double>> entry_of(ExogList list, std::size_t i) {
    if (list && i < list->size()) return (*list)[i];
    return {};
}

// Absence stays distinct from a list entry without columns: the first gives an empty FutureExog,
// the second one that holds a value.
FutureExog future_entry_of(ExogList list, std::size_t i) {
    if (list && i < list->size()) return FutureExog((*list)[i]);
    return FutureExog();
}

Result<ForecastResult> forecast_item(std::span<const double> y, const SarimaxConfig& config,
                                     std::span<const double> flat, std::size_t steps, double alpha,
                                     std::span<const std::vector<double>> exog, const FutureExog& future) {
    // The flat vector is checked before from_flat splits it, so a bad vector fails with an error
    // for its own series and no filtering is done for it.
    if (auto finite = check_finite_values(flat, "params"); !finite) return fail(finite.error());
    if (auto variance = check_variance(flat, config); !variance) return fail(variance.error());
    auto params = SarimaxParams::from_flat(flat, config);
    if (!params) return fail(params.error());
    return forecast_pipeline(y, config, *params, steps, exog, future, alpha);
}

}  // namespace

std::vector<Result<double>> batch_loglike(SeriesList series, const SarimaxConfig& config,
                                          const SarimaxParams& params, ExogList exog) {
    if (auto mismatch = length_mismatch("exog_list", exog, series.size()))
        return length_mismatch_results<double>(*mismatch, series.size());
    // The parameters are shared by all series, so only the observations and regressors change with
    // i.
    return map_items<double>(series.size(), [&](std::size_t i) -> Result<double> {
        auto output = pipeline::kalman_eval(series[i], params, config, entry_of(exog, i));
        if (!output) return fail(output.error());
        return output->loglike;
    });
}

std::vector<Result<ForecastResult>> batch_forecast(SeriesList series, const SarimaxConfig& config,
                                                   std::span<const std::vector<double>> params, std::size_t steps,
                                                   double alpha, ExogList exog, ExogList future_exog) {
    const std::size_t n = series.size();
    // Only the first mismatch is reported, in the order params, exog, future exog. With 3
    // parameter vectors for 2 series, both outcomes read "params_list length (3) must match series
    // length (2)".
    std::optional<std::string> mismatch;
    if (params.size() != n)
        mismatch = fmt::format("params_list length ({}) must match series length ({})", params.size(), n);
    if (!mismatch) mismatch = length_mismatch("exog_list", exog, n);
    if (!mismatch) mismatch = length_mismatch("future_exog_list", future_exog, n);
    if (mismatch) return length_mismatch_results<ForecastResult>(*mismatch, n);
    return map_items<ForecastResult>(n, [&](std::size_t i) {
        return forecast_item(series[i], config, params[i], steps, alpha, entry_of(exog, i),
                             future_entry_of(future_exog, i));
    });
}

std::vector<Result<optimizer::FitResult>> batch_fit(SeriesList series, const SarimaxConfig& config,
                                                    const std::optional<std::string>& method,
                                                    std::optional<std::uint64_t> maxiter, ExogList exog) {
    if (auto mismatch = length_mismatch("exog_list", exog, series.size()))
        return length_mismatch_results<optimizer::FitResult>(*mismatch, series.size());
    // The defaults are resolved once, before the parallel loop, so every series is fitted with the
    // same method and evaluation cap.
    const std::optional<std::string> name = method.value_or(std::string(optimizer::kDefaultMethod));
    const std::optional<std::uint64_t> cap = maxiter.value_or(optimizer::kDefaultMaxiter);
    return map_items<optimizer::FitResult>(series.size(), [&](std::size_t i) {
        return optimizer::fit(series[i], config, std::nullopt, name, cap, entry_of(exog, i));
    });
}

std::vector<Result<optimizer::FitResult>> grid_search_fit(std::span<const double> y,
                                                          std::span<const SarimaxConfig> configs,
                                                          const std::optional<std::string>& method,
                                                          std::optional<std::uint64_t> maxiter,
                                                          std::span<const std::vector<double>> exog) {
    const std::optional<std::string> name = method.value_or(std::string(optimizer::kDefaultMethod));
    const std::optional<std::uint64_t> cap = maxiter.value_or(optimizer::kDefaultMaxiter);
    // Here the items are configurations: slot j belongs to configs[j], and y and exog are shared.
    // No list runs alongside the configurations, so there is no length to compare. The fits are
    // returned unranked.
    return map_items<optimizer::FitResult>(configs.size(), [&](std::size_t j) {
        return optimizer::fit(y, configs[j], std::nullopt, name, cap, exog);
    });
}

}  // namespace velkora::batch
