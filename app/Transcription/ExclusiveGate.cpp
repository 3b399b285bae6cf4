/*
 * Admits one caller at a time with a busy flag and numbered tickets; release admits the oldest
 * ticket, and that waiter wakes already holding the gate.
 */
#include "app/Transcription/ExclusiveGate.hpp"

namespace orvanta {

bool ExclusiveGate::acquire(bool wait) {
    std::unique_lock lock(mutex_);
    if (!busy_) {
        busy_ = true;
        return true;
    }
    if (!wait) return false;
    const std::uint64_t ticket = nextTicket_++;
    waiters_.push_back(ticket);
    // All waiters are woken together, so each checks for its own ticket and the rest sleep on.
    turn_.wait(lock, [&] { return admitted_ == ticket; });
    admitted_ = UINT64_MAX;
    return true;
}

void ExclusiveGate::release() {
    std::lock_guard lock(mutex_);
    if (!waiters_.empty()) {
        // busy_ stays true: the gate passes straight to the waiter.
        admitted_ = waiters_.front();
        waiters_.pop_front();
        turn_.notify_all();
        return;
    }
    busy_ = false;
}

bool ExclusiveGate::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

std::size_t ExclusiveGate::waiterCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace orvanta
