// The batch runners: outcomes in item order, list checks before any work, and one item's
// unexpected failure kept to its own slot.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "batch/item_map.hpp"
#include "batch/runners.hpp"
#include "statespace/system/pipeline.hpp"
#include "test_support.hpp"

using namespace velkora;
using velkora::test_support::make_config;
using velkora::test_support::white_noise;

namespace {

// Lengths run from 30 to 46 and then repeat, while the seed differs for each item. Two series of
// equal length, such as items 0 and 17, thus still differ, and an outcome stored in the wrong slot
// would show.
std::vector<std::vector<double>> noise_panel(std::size_t count) {
    std::vector<std::vector<double>> series;
    for (std::size_t i = 0; i < count; ++i) series.push_back(white_noise(30 + i % 17, static_cast<unsigned>(i)));
    return series;
}

// The flat order is AR coefficient, then variance. The result is dereferenced unchecked, so
// `config` must have exactly these two parameters.
SarimaxParams ar1_params(const SarimaxConfig& config) { return *SarimaxParams::from_flat(std::vector{0.4, 1.3}, config); }

TEST(BatchRunner, AnUnexpectedFailureIsIsolatedToItsItem) {
    const auto series = noise_panel(100);
    const SarimaxConfig config = make_config({.p = 1});
    const SarimaxParams params = ar1_params(config);
    // An allocation failure and an ordinary exception must end in the same error, so both are
    // thrown from the same item.
    for (const bool out_of_memory : {false, true}) {
        const auto outcomes = batch::map_items<double>(series.size(), [&](std::size_t i) -> Result<double> {
            if (i == 7) {
                if (out_of_memory) throw std::bad_alloc();
                throw std::runtime_error("unexpected");
            }
            return pipeline::kalman_eval(series[i], params, config)->loglike;
        });
        ASSERT_EQ(outcomes.size(), series.size());
        for (std::size_t i = 0; i < series.size(); ++i) {
            if (i == 7) {
                ASSERT_FALSE(outcomes[i]);
                // The text is fixed: what() of the thrown exception does not appear in it.
                EXPECT_EQ(outcomes[i].error().display(),
                          "invalid input: internal panic in batch worker (isolated to this series)");
                continue;
            }
            ASSERT_TRUE(outcomes[i]) << outcomes[i].error().display();
            // Exact equality with a direct evaluation: going through the batch may change neither
            // the order nor a single bit.
            EXPECT_EQ(*outcomes[i], pipeline::kalman_eval(series[i], params, config)->loglike) << "item " << i;
        }
    }
}

// A wrong list length is reported once per series, so callers still get as many outcomes as they
// passed series.
TEST(BatchRunner, MismatchedListsFailEveryItemWithoutWork) {
    const auto series = noise_panel(3);
    // The regressor adds one coefficient, hence three values in the flat vectors below instead of
    // two.
    const SarimaxConfig config = make_config({.p = 1}, Trend::TrendNone, 1);
    const std::vector<ExogColumns> exog(2, ExogColumns{std::vector<double>(30, 1.0)});
    const auto params = *SarimaxParams::from_flat(std::vector{0.1, 0.4, 1.3}, config);

    for (const auto& outcome : batch::batch_loglike(series, config, params, exog))
        EXPECT_EQ(outcome.error().display(), "invalid input: exog_list length (2) must match series length (3)");
    for (const auto& outcome : batch::batch_fit(series, config, std::nullopt, std::nullopt, exog))
        EXPECT_EQ(outcome.error().display(), "invalid input: exog_list length (2) must match series length (3)");

    const std::vector<std::vector<double>> params_list(3, std::vector{0.1, 0.4, 1.3});
    const struct {
        std::size_t n_params, n_exog, n_future;
        const char* message;
    } forecast_cases[] = {
        {2, 3, 3, "invalid input: params_list length (2) must match series length (3)"},
        {3, 2, 3, "invalid input: exog_list length (2) must match series length (3)"},
        {3, 3, 4, "invalid input: future_exog_list length (4) must match series length (3)"},
    };
    for (const auto& c : forecast_cases) {
        const std::vector<ExogColumns> sample(c.n_exog, ExogColumns{std::vector<double>(30, 1.0)});
        // Five future rows match the five forecast steps requested below.
        const std::vector<ExogColumns> future(c.n_future, ExogColumns{std::vector<double>(5, 1.0)});
        const auto outcomes = batch::batch_forecast(series, config, std::span(params_list).first(c.n_params), 5, 0.05,
                                                    sample, future);
        // The count follows the series and not the faulty list: three outcomes even where that
        // list has two or four entries.
        ASSERT_EQ(outcomes.size(), 3u);
        for (const auto& outcome : outcomes) EXPECT_EQ(outcome.error().display(), c.message);
    }
}

// Nothing to do is not an error. For grid_search_fit the empty list is the one of configurations;
// its series is an ordinary one.
TEST(BatchRunner, EmptyListsGiveNoOutcomes) {
    const SarimaxConfig config = make_config({.p = 1});
    EXPECT_TRUE(batch::batch_loglike({}, config, ar1_params(config), std::nullopt).empty());
    EXPECT_TRUE(batch::batch_fit({}, config, std::nullopt, std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(batch::grid_search_fit(white_noise(30, 1), {}, std::nullopt, std::nullopt).empty());
}

}  // namespace
