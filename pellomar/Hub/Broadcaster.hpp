#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <utility>

#include "platform/Concurrency/Channel.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace pellomar::hub {

// One subscriber's end of a Broadcaster: every value broadcast after it
// subscribed, in order, after the replayed latest value. Unbounded: the
// broadcaster never waits for a slow reader. Dropping the stream ends the
// subscription.
template <class T>
class BroadcastStream {
public:
    BroadcastStream() = default;
    BroadcastStream(std::shared_ptr<orvanta::platform::Channel<T>> channel, std::function<void()> onTermination)
        : channel_(std::move(channel)), onTermination_(std::move(onTermination)) {}
    ~BroadcastStream() { terminate(); }
    BroadcastStream(BroadcastStream&& other) noexcept
        : channel_(std::move(other.channel_)), onTermination_(std::exchange(other.onTermination_, nullptr)) {}
    BroadcastStream& operator=(BroadcastStream&& other) noexcept {
        if (this != &other) {
            terminate();
            channel_ = std::move(other.channel_);
            onTermination_ = std::exchange(other.onTermination_, nullptr);
        }
        return *this;
    }
    BroadcastStream(const BroadcastStream&) = delete;
    BroadcastStream& operator=(const BroadcastStream&) = delete;

    // The next value; blocks until there is one. Nothing once the
    // broadcaster is gone and every value has been read.
    std::optional<T> next() { return channel_ ? channel_->pop() : std::nullopt; }
    // The same, but nothing as soon as `stop` is requested.
    std::optional<T> next(std::stop_token stop) { return channel_ ? channel_->pop(std::move(stop)) : std::nullopt; }
    // A value already waiting, without blocking.
    std::optional<T> tryNext() { return channel_ ? channel_->tryPop() : std::nullopt; }

private:
    void terminate() {
        if (auto done = std::exchange(onTermination_, nullptr)) done();
    }

    std::shared_ptr<orvanta::platform::Channel<T>> channel_;
    std::function<void()> onTermination_;
};

// Fans a sequence of states out to any number of subscribers and replays the
// latest one (or the initial state, before any broadcast) to each newcomer.
// No value closes the streams; they end when the broadcaster is destroyed.
template <class T>
class Broadcaster {
public:
    using InitialState = std::function<std::optional<T>()>;

    // `initialState` is called under the broadcaster's lock: it must not
    // call back into it.
    explicit Broadcaster(InitialState initialState) : shared_(std::make_shared<Shared>()) {
        shared_->initialState = std::move(initialState);
    }
    ~Broadcaster() {
        std::lock_guard lock(shared_->mutex);
        for (auto& [id, channel] : shared_->continuations) channel->close();
        shared_->continuations.clear();
    }
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    void broadcast(T state) {
        std::lock_guard lock(shared_->mutex);
        shared_->latestState = state;
        for (auto& [id, channel] : shared_->continuations) channel->push(state);
    }

    BroadcastStream<T> subscribe() {
        auto channel = std::make_shared<orvanta::platform::Channel<T>>();
        const auto id = orvanta::platform::Uuid::random();
        {
            std::lock_guard lock(shared_->mutex);
            shared_->continuations.emplace(id, channel);
            // Replayed under the same lock as the registration, so a value
            // broadcast meanwhile is never seen twice.
            if (shared_->latestState) {
                channel->push(*shared_->latestState);
            } else if (shared_->initialState) {
                if (auto initial = shared_->initialState()) channel->push(std::move(*initial));
            }
        }
        std::weak_ptr<Shared> weak = shared_;
        return BroadcastStream<T>(channel, [weak, id] {
            if (auto shared = weak.lock()) {
                std::lock_guard lock(shared->mutex);
                shared->continuations.erase(id);
            }
        });
    }

    std::optional<T> latestState() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->latestState;
    }
    std::size_t subscriberCount() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->continuations.size();
    }

private:
    struct Shared {
        std::mutex mutex;
        InitialState initialState;
        std::optional<T> latestState;
        std::unordered_map<orvanta::platform::Uuid, std::shared_ptr<orvanta::platform::Channel<T>>> continuations;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace pellomar::hub
