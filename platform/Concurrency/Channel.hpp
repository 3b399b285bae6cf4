#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace orvanta::platform {

// An unbounded queue between threads, any number of producers and consumers.
// Once closed it takes nothing new but still hands out what it holds, so a
// consumer loop `while (auto v = channel.pop())` ends when closed and drained.
template <class T>
class Channel {
public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Returns false, dropping the value, when the channel is closed.
    // Wake-ups are sent under the lock: a consumer that sees the item (or the
    // close) may destroy the channel at once, so nothing may touch it after.
    bool push(T value) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        items_.push_back(std::move(value));
        ready_.notify_one();
        return true;
    }

    // Idempotent; wakes every waiting consumer.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    // Blocks until an item is there (returns it) or the channel is closed and
    // drained (returns nothing).
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        return takeLocked();
    }

    // As pop(), but returns nothing once a stop is requested, even when items
    // remain (they stay for other consumers).
    std::optional<T> pop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, stop, [&] { return !items_.empty() || closed_; });
        if (stop.stop_requested()) {
            // This wake-up may have been meant for an item; hand it on.
            if (!items_.empty()) ready_.notify_one();
            return std::nullopt;
        }
        return takeLocked();
    }

    // As pop(), but gives up after `timeout` (returns nothing; isClosed() tells the cases apart).
    template <class Rep, class Period>
    std::optional<T> popFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; })) return std::nullopt;
        return takeLocked();
    }

    // Never blocks.
    std::optional<T> tryPop() {
        std::lock_guard lock(mutex_);
        return takeLocked();
    }

private:
    std::optional<T> takeLocked() {
        if (items_.empty()) return std::nullopt;
        std::optional<T> value(std::move(items_.front()));
        items_.pop_front();
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace orvanta::platform
