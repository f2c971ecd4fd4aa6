/*
 * Runs the selection, the forecast and the optional combination for each series, with one result
 * slot per series. The pool and the serial loop share one `work` closure, so both treat a series
 * alike, and the index alone ties a series to its regressors and their future values.
 */
#include "batch/item_map.hpp"
#include "forecast/forecast_pipeline.hpp"
#include "model/interruption.hpp"
#include "model/params.hpp"
#include "pool/fork_guard.hpp"
#include "selection/select.hpp"

namespace velkora::selection {

namespace {

using ColumnsList = std::optional<std::span<const std::vector<std::vector<double>>>>;

// No list, or one too short for i, reads as no regressors.
std::span<const std::vector<double>> entry_of(ColumnsList list, std::size_t i) {
    if (list && i < list->size()) return (*list)[i];
    return {};
}

Result<SelectedForecast> select_and_forecast(std::span<const double> y, std::span<const std::vector<double>> exog,
                                             const SelectionOptions& options, std::optional<std::size_t> steps,
                                             double alpha, ColumnsList future_exog, bool combine, std::size_t i) {
    auto selection = select_model(y, exog, options);
    if (!selection) return fail(selection.error());
    SelectedForecast item{std::move(*selection), std::nullopt};
    if (!steps) return item;
    SarimaxConfig config;
    // The order, trend and regressor count must be those of the fit, since `from_flat` reads the
    // flat parameters by this config.
    config.order = item.selection.order;
    config.trend = item.selection.trend;
    config.n_exog = exog.size();
    auto params = SarimaxParams::from_flat(item.selection.fit.params, config);
    if (!params) return fail(params.error());
    FutureExog future;
    if (future_exog && i < future_exog->size()) future = FutureExog((*future_exog)[i]);
    auto forecast = forecast_pipeline(y, config, *params, *steps, exog, future, alpha);
    // A failed forecast drops the selection too: the slot then holds only the error.
    if (!forecast) return fail(forecast.error());
    item.forecast = std::move(*forecast);
    // Changes `item.forecast` in place; a combination that cannot be made is a message in
    // `combination`, not a failure of the item.
    if (combine)
        item.combination = combine_with_fixed_model(y, exog, options.season_length, *steps, future, alpha, *item.forecast);
    return item;
}

}  // namespace

std::vector<Result<SelectedForecast>> select_many(std::span<const std::vector<double>> series, ColumnsList exog,
                                                  const SelectionOptions& options, std::optional<std::size_t> steps,
                                                  double alpha, ColumnsList future_exog, bool combine) {
    auto work = [&](std::size_t i) {
        return select_and_forecast(series[i], entry_of(exog, i), options, steps, alpha, future_exog, combine, i);
    };
    if (pool::guard_pool_fork()) return batch::map_items<SelectedForecast>(series.size(), work);
    // A forked child has no pool: the same work, one series after the other.
    std::vector<Result<SelectedForecast>> outcomes;
    outcomes.reserve(series.size());
    for (std::size_t i = 0; i < series.size(); ++i) {
        // Series left after a stop request get an error slot, so index i of the outcome still
        // belongs to series i.
        if (interruption::stop_requested()) {
            outcomes.push_back(fail(SarimaxError::invalid_input("the computation was asked to stop")));
            continue;
        }
        outcomes.push_back(work(i));
    }
    return outcomes;
}

}  // namespace velkora::selection
