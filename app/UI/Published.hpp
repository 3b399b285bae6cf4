#pragma once

#include <utility>

#include "platform/Concurrency/Signal.hpp"

namespace orvanta::ui {

// One published field of a view's state: every assignment is announced to
// its observers (also an assignment of the same value), after it took effect.
// Main thread.
template <class T>
class Published {
public:
    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const noexcept { return value_; }
    operator const T&() const noexcept { return value_; }
    void set(T value) {
        value_ = std::move(value);
        changed.emit(value_);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Observers may connect through a const reference: reading views do.
    mutable platform::Signal<const T&> changed;

private:
    T value_{};
};

}  // namespace orvanta::ui
