// Stop requests: polled on the creating thread only, at most once per interval, seen by
// every thread that opens a scope with them, and failing the objective's evaluations.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "inference/compute_inference.hpp"
#include "model/interruption.hpp"
#include "optimizer/objectives/sarimax_objective.hpp"
#include "test_support.hpp"

using namespace velkora;
using namespace velkora::interruption;

TEST(Interruption, PollsOnTheCreatingThreadAndStopsEveryScope) {
    int polls = 0;
    bool answer = false;
    const StopRequest request([&] {
        ++polls;
        return answer;
    });
    EXPECT_FALSE(stop_requested());
    const Scope scope(&request);
    EXPECT_FALSE(stop_requested());  // the first poll waits for the interval
    EXPECT_EQ(polls, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(stop_requested());
    EXPECT_EQ(polls, 1);
    EXPECT_FALSE(stop_requested());  // within the interval: no second poll
    EXPECT_EQ(polls, 1);

    answer = true;
    bool seen_by_worker = true;
    std::thread worker([&] {
        const Scope inherited(&request);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        seen_by_worker = stop_requested();  // another thread never polls
    });
    worker.join();
    EXPECT_FALSE(seen_by_worker);
    EXPECT_EQ(polls, 1);

    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(stop_requested());
    std::thread later([&] {
        const Scope inherited(&request);
        seen_by_worker = stop_requested();
    });
    later.join();
    EXPECT_TRUE(seen_by_worker);
    {
        const Scope none(nullptr);
        EXPECT_FALSE(stop_requested());
    }
    EXPECT_TRUE(stop_requested());
}

TEST(Interruption, AStoppedComputationFailsItsEvaluations) {
    const optimizer::SarimaxObjective objective(test_support::white_noise(60, 4), {},
                                                test_support::make_config({1, 0, 0, 0, 0, 0, 0}));
    const std::vector<double> x{0.3, 0.0};
    EXPECT_TRUE(objective.eval_loglike(x));
    const StopRequest request([] { return true; });
    const Scope scope(&request);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(objective.eval_loglike(x));
    EXPECT_EQ(objective.cost(x), optimizer::kPenaltyValue);
}

// Inference, by either method, ends with the stop failure: neither a Hessian of failed
// evaluations nor the sums of a pass cut short reach a result.
TEST(Interruption, AStoppedInferenceFails) {
    const std::vector<double> y = test_support::white_noise(2000, 9);
    const SarimaxConfig config = test_support::make_config({1, 0, 1, 0, 0, 0, 0});
    const std::vector<double> params{0.4, 0.2, 1.0};
    for (const char* method : {"hessian", "opg"}) {
        ASSERT_TRUE(inference::compute_inference(y, config, params, {}, method, 0.05)) << method;
        const StopRequest request([] { return true; });
        const Scope scope(&request);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        auto stopped = inference::compute_inference(y, config, params, {}, method, 0.05);
        ASSERT_FALSE(stopped) << method;
        EXPECT_NE(stopped.error().display().find(kStopMessage), std::string::npos) << stopped.error().display();
    }
}
