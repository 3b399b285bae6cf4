#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace tarrowind {

// Bounds the chunks an incremental load has handed out and not yet seen
// completed. Producers wait, oldest first, for a free slot; once terminated
// nobody waits any more.
class IncrementalLoadController {
public:
    explicit IncrementalLoadController(int maxBufferedChunks) : maxBufferedChunks_(maxBufferedChunks) {}

    // Returns with a slot taken, or at once (no slot) once terminated.
    void requestChunkSlot();
    void signalChunkConsumed();
    void resumeWaitingProducers();

    int activeChunks() const;
    std::size_t waitingProducers() const;

private:
    struct Waiter {
        bool resumed = false;
    };
    const int maxBufferedChunks_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    int activeChunks_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiting_;
    bool isTerminated_ = false;
};

}  // namespace tarrowind
