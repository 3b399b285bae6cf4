/*
 * Hands out chunk slots under one mutex: a request beyond the limit parks a waiter in a queue, a
 * consumed chunk releases the front waiter, and termination releases them all.
 */
#include "tarrowind/Core/Audio/IncrementalLoadController.hpp"

namespace tarrowind {

void IncrementalLoadController::requestChunkSlot() {
    std::unique_lock lock(mutex_);
    if (isTerminated_) return;
    if (activeChunks_ < maxBufferedChunks_) {
        ++activeChunks_;
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiting_.push_back(waiter);
    // The waiter's own flag ends the wait, not the slot count: notify_all wakes all waiting
    // threads, and those whose waiter is still queued go back to sleep.
    wake_.wait(lock, [&] { return waiter->resumed; });
    if (!isTerminated_) ++activeChunks_;
}

void IncrementalLoadController::signalChunkConsumed() {
    std::lock_guard lock(mutex_);
    if (activeChunks_ == 0) return;
    --activeChunks_;
    if (!waiting_.empty() && activeChunks_ < maxBufferedChunks_) {
        waiting_.front()->resumed = true;
        waiting_.pop_front();
        wake_.notify_all();
    }
}

void IncrementalLoadController::resumeWaitingProducers() {
    std::lock_guard lock(mutex_);
    isTerminated_ = true;
    for (auto& waiter : waiting_) waiter->resumed = true;
    waiting_.clear();
    wake_.notify_all();
}

int IncrementalLoadController::activeChunks() const {
    std::lock_guard lock(mutex_);
    return activeChunks_;
}

std::size_t IncrementalLoadController::waitingProducers() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace tarrowind
