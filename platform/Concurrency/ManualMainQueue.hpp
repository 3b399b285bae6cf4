#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Foundation/Clock.hpp"

namespace orvanta::platform {

// A main queue pumped by hand: by tests (runPending, runUntil) and by
// command-line tools (run/stop). The thread that creates it is the main thread.
// Delayed items fall due by the injected clock's uptime, so a ManualClock
// drives timers in tests.
class ManualMainQueue final : public MainQueue {
public:
    explicit ManualMainQueue(const Clock& clock = SystemClock::shared());
    ManualMainQueue(const ManualMainQueue&) = delete;
    ManualMainQueue& operator=(const ManualMainQueue&) = delete;

    void post(std::function<void()> fn) override;
    void postDelayed(std::chrono::nanoseconds delay, std::function<void()> fn) override;
    bool isMainThread() const override;

    // Runs, in order, the items that were ready when called: posted items and
    // delayed items whose time has come, earliest first. Items posted while it
    // runs wait for the next call. Returns how many ran. An exception from an
    // item propagates; the items after it stay queued.
    std::size_t runPending();

    // Pumps until `predicate` holds or `timeout` (real time) has passed;
    // returns the predicate's last answer.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::nanoseconds timeout);

    // Pumps until stop() (from any thread, or from an item). A stop requested
    // before run() starts makes it return at once.
    void run();
    void stop();

    // Items waiting, delayed ones included.
    std::size_t pendingCount() const;

private:
    using Key = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

    std::size_t pump(bool untilStop);
    // Waits until something may be ready, a stop, or `deadline`, whichever first.
    void waitForWork(std::chrono::steady_clock::time_point deadline);

    const Clock& clock_;
    const std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Key, std::function<void()>> items_;  // by due time, then posting order
    std::uint64_t nextSequence_ = 0;
    bool stopRequested_ = false;
};

}  // namespace orvanta::platform
