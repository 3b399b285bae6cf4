#include "platform/Concurrency/Debouncer.hpp"

#include <mutex>
#include <utility>

namespace orvanta::platform {

struct Debouncer::State {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::function<void()> action;  // the pending one, if any
};

Debouncer::Debouncer(MainQueue& queue, std::chrono::nanoseconds delay)
    : queue_(queue), delay_(delay), state_(std::make_shared<State>()) {}

Debouncer::~Debouncer() { cancel(); }

void Debouncer::schedule(std::function<void()> action) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_->mutex);
        generation = ++state_->generation;
        state_->action = std::move(action);
    }
    // The queue cannot take items back, so a superseded timer fires and finds
    // its generation stale; a destroyed debouncer leaves only an expired pointer.
    std::weak_ptr<State> weak = state_;
    queue_.postDelayed(delay_, [weak, generation] {
        auto state = weak.lock();
        if (!state) return;
        std::function<void()> due;
        {
            std::lock_guard lock(state->mutex);
            if (state->generation != generation) return;
            due = std::exchange(state->action, nullptr);
        }
        if (due) due();
    });
}

void Debouncer::cancel() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->action = nullptr;
}

bool Debouncer::isPending() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<bool>(state_->action);
}

}  // namespace orvanta::platform
