#pragma once
// Stopping a computation on its caller's request (Ctrl-C in the calling program): the
// caller installs a StopRequest for the computation's duration, and the computation asks
// stop_requested() at coarse points (every likelihood evaluation of an optimiser), where a
// stop makes the evaluation fail so that every search ends within a few steps. The
// computation's result is then the caller's to discard.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace velkora::interruption {

class StopRequest {
public:
    // `poll` answers whether to stop; it runs only on the thread that creates the request,
    // at most once per poll interval.
    explicit StopRequest(std::function<bool()> poll);
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // True once a poll has asked to stop; polls first when called on the creating thread and
    // the interval has passed.
    [[nodiscard]] bool requested() const;
    // Whether a poll has asked to stop, without polling.
    [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

private:
    std::function<bool()> poll_;
    std::thread::id owner_;
    mutable std::atomic<bool> stopped_{false};
    mutable std::chrono::steady_clock::time_point next_poll_;
};

// Makes `request` (or none) the current one of this thread while the scope lives. Tasks of
// the worker pool open a scope with the request of the thread that started them.
class Scope {
public:
    explicit Scope(const StopRequest* request);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

private:
    const StopRequest* previous_;
};

// The request current on this thread, if any.
[[nodiscard]] const StopRequest* current();

// True when the computation running on this thread has been asked to stop.
[[nodiscard]] bool stop_requested();

// The text of the failure that ends a computation asked to stop.
inline constexpr const char* kStopMessage = "the computation was asked to stop";

}  // namespace velkora::interruption
