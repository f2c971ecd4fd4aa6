/*
 * Keeps a per-thread pointer to the current stop request and rations calls of its poll function.
 * Scopes nest: each saves the previous pointer and restores it on exit, so the request must
 * outlive its scope.
 */
#include "model/interruption.hpp"

#include <utility>

namespace velkora::interruption {

namespace {

constexpr std::chrono::milliseconds kPollInterval{50};

thread_local const StopRequest* current_request = nullptr;

}  // namespace

StopRequest::StopRequest(std::function<bool()> poll)
    : poll_(std::move(poll)),
      owner_(std::this_thread::get_id()),
      next_poll_(std::chrono::steady_clock::now() + kPollInterval) {}

bool StopRequest::requested() const {
    if (stopped()) return true;
    // Other threads leave here, before next_poll_, which is not atomic and belongs to the owner;
    // they see a stop only through the atomic flag.
    if (std::this_thread::get_id() != owner_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return false;
    next_poll_ = now + kPollInterval;
    if (!poll_()) return false;
    stopped_.store(true, std::memory_order_relaxed);
    return true;
}

Scope::Scope(const StopRequest* request) : previous_(std::exchange(current_request, request)) {}

Scope::~Scope() { current_request = previous_; }

const StopRequest* current() { return current_request; }

bool stop_requested() { return current_request != nullptr && current_request->requested(); }

}  // namespace velkora::interruption
