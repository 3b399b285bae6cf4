#include "platform/Concurrency/ManualMainQueue.hpp"

#include <algorithm>

namespace orvanta::platform {

using namespace std::chrono_literals;

ManualMainQueue::ManualMainQueue(const Clock& clock) : clock_(clock), mainThread_(std::this_thread::get_id()) {}

void ManualMainQueue::post(std::function<void()> fn) { postDelayed(0ns, std::move(fn)); }

void ManualMainQueue::postDelayed(std::chrono::nanoseconds delay, std::function<void()> fn) {
    if (!fn) return;
    // Notified under the lock: once the pumping thread can see the item, it
    // may run it and destroy this queue, so nothing here may touch it after.
    std::lock_guard lock(mutex_);
    const auto due = clock_.uptime() + std::max(delay, std::chrono::nanoseconds::zero());
    items_.emplace(Key{due, nextSequence_++}, std::move(fn));
    changed_.notify_all();
}

bool ManualMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

std::size_t ManualMainQueue::runPending() { return pump(false); }

std::size_t ManualMainQueue::pump(bool untilStop) {
    std::chrono::steady_clock::time_point now;
    std::uint64_t limit = 0;
    {
        std::lock_guard lock(mutex_);
        now = clock_.uptime();
        limit = nextSequence_;
    }
    // Items posted from now on have a due time of at least `now` and a higher
    // sequence, so they sort after every item that is ready at this point.
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (untilStop && stopRequested_) break;
            if (items_.empty()) break;
            auto first = items_.begin();
            if (first->first.first > now || first->first.second >= limit) break;
            fn = std::move(first->second);
            items_.erase(first);
        }
        fn();
        ++ran;
    }
    return ran;
}

void ManualMainQueue::waitForWork(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (stopRequested_) return;
    auto wakeAt = deadline;
    if (!items_.empty()) {
        const auto untilDue = items_.begin()->first.first - clock_.uptime();
        if (untilDue <= 0ns) return;
        const auto realNow = std::chrono::steady_clock::now();
        wakeAt = std::min(wakeAt, realNow + untilDue);
        // A test clock moves when another thread says so, without telling us:
        // look again shortly.
        if (dynamic_cast<const SystemClock*>(&clock_) == nullptr) wakeAt = std::min(wakeAt, realNow + 10ms);
    }
    const auto seen = nextSequence_;
    changed_.wait_until(lock, wakeAt, [&] { return stopRequested_ || nextSequence_ != seen; });
}

bool ManualMainQueue::runUntil(const std::function<bool()>& predicate, std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate()) return true;
        runPending();
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        waitForWork(deadline);
    }
}

void ManualMainQueue::run() {
    for (;;) {
        pump(true);
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
        }
        waitForWork(std::chrono::steady_clock::now() + 1h);
    }
}

void ManualMainQueue::stop() {
    std::lock_guard lock(mutex_);  // notified under the lock, as in postDelayed
    stopRequested_ = true;
    changed_.notify_all();
}

std::size_t ManualMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace orvanta::platform
