#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Concurrency/MainQueue.hpp"

namespace orvanta::platform {

// Runs the last scheduled action once, `delay` after the last schedule() of a
// burst, on a main queue. Rescheduling cancels what was pending; so does
// cancel() and the debouncer's destruction. The queue must outlive it.
class Debouncer {
public:
    Debouncer(MainQueue& queue, std::chrono::nanoseconds delay);
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    // Callable from any thread; the action runs on the queue's thread.
    void schedule(std::function<void()> action);
    void cancel();
    bool isPending() const;

private:
    struct State;
    MainQueue& queue_;
    std::chrono::nanoseconds delay_;
    std::shared_ptr<State> state_;
};

}  // namespace orvanta::platform
