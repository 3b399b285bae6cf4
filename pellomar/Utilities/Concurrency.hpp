#pragma once

#include "platform/Foundation/Uuid.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace pellomar {

// A plain non-recursive lock. The function given to withLock must not take
// the same lock again.
class UnfairLock {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    // Runs `body` under the lock and returns its result; an exception leaves
    // the lock free and passes on.
    template <typename Body>
    decltype(auto) withLock(Body&& body) {
        std::lock_guard guard(mutex_);
        return std::forward<Body>(body)();
    }

private:
    std::mutex mutex_;
};

// A value read and written under its own lock. Copies share the lock but
// hold their own value. A read-modify-write through wrappedValue() and
// setWrappedValue() is two critical sections, not one.
template <typename Value>
class PropertyLock {
public:
    PropertyLock() : lock_(std::make_shared<UnfairLock>()) {}
    PropertyLock(Value wrappedValue) : lock_(std::make_shared<UnfairLock>()), value_(std::move(wrappedValue)) {}

    Value wrappedValue() const {
        return lock_->withLock([&] { return value_; });
    }
    void setWrappedValue(Value value) {
        lock_->withLock([&] { value_ = std::move(value); });
    }
    // Read under the lock, modify a copy, write back under the lock.
    template <typename Modify>
    void modify(Modify&& change) {
        Value copy = wrappedValue();
        std::forward<Modify>(change)(copy);
        setWrappedValue(std::move(copy));
    }

    // JSON coding writes and reads the bare value, with nothing of its own.
    template <typename Json>
    friend void to_json(Json& json, const PropertyLock& wrapper) {
        wrapper.lock_->withLock([&] { json = wrapper.value_; });
    }
    template <typename Json>
    friend void from_json(const Json& json, PropertyLock& wrapper) {
        Value decoded = json.template get<Value>();
        wrapper.lock_ = std::make_shared<UnfairLock>();
        wrapper.value_ = std::move(decoded);
    }

private:
    std::shared_ptr<UnfairLock> lock_;
    Value value_{};
};

// A value held inside its lock's own storage. Copies share that storage.
template <typename Value>
class Protected {
public:
    Protected() requires std::is_default_constructible_v<Value> : state_(std::make_shared<State>()) {}
    Protected(Value wrappedValue) : state_(std::make_shared<State>(std::move(wrappedValue))) {}

    Value wrappedValue() const {
        std::lock_guard guard(state_->mutex);
        return state_->value;
    }
    void setWrappedValue(Value value) {
        std::lock_guard guard(state_->mutex);
        state_->value = std::move(value);
    }
    template <typename Modify>
    void modify(Modify&& change) {
        Value copy = wrappedValue();
        std::forward<Modify>(change)(copy);
        setWrappedValue(std::move(copy));
    }

private:
    struct State {
        State() = default;
        explicit State(Value v) : value(std::move(v)) {}
        std::mutex mutex;
        Value value{};
    };
    std::shared_ptr<State> state_;
};

// A weak reference that can be handed to other threads.
template <typename T>
class WeakSendableWrapper {
public:
    explicit WeakSendableWrapper(const std::shared_ptr<T>& value) : value_(value) {}
    std::shared_ptr<T> value() const { return value_.lock(); }
    void setValue(const std::shared_ptr<T>& value) { value_ = value; }

private:
    std::weak_ptr<T> value_;
};

// Early-stop flags of decoding runs, by run identifier.
class EarlyStopActor {
public:
    void set(bool shouldStop, const orvanta::platform::Uuid& id);
    bool get(const orvanta::platform::Uuid& id) const;
    std::optional<bool> remove(const orvanta::platform::Uuid& id);

private:
    mutable std::mutex mutex_;
    std::unordered_map<orvanta::platform::Uuid, bool> shouldStop_;
};

struct ConcurrencyUtilities {
    // Processors currently online.
    static int activeProcessorCount();
};

}  // namespace pellomar
