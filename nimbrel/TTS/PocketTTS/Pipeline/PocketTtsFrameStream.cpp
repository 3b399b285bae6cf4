/*
 * Connects a producer thread to a reader through a bounded queue of audio frames. Both ends share
 * one state object, whose mutex guards the queue, the end flag, the error, the handler and the
 * producer thread. A full queue blocks the producer and an empty one blocks the reader, until a
 * frame moves or the stream ends. Ending happens once, from either side, and wakes all waiters;
 * the termination handler then runs after the mutex is released.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"

#include <algorithm>

namespace nimbrel {

namespace detail {

struct PocketTtsFrameStreamState {
    // A capacity of 0 would leave no room for a frame, and yield would block until the stream
    // ended.
    explicit PocketTtsFrameStreamState(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 1)) {}

    // Ends the stream once; returns the handler to run outside the lock.
    std::function<void()> endLocked() {
        if (ended) return {};
        ended = true;
        readable.notify_all();
        writable.notify_all();
        // Emptying the stored handler means it can be handed out only once.
        return std::exchange(handler, {});
    }

    // After a wait: the next frame, or the end (rethrowing its error).
    std::optional<PocketTtsAudioFrame> takeLocked() {
        // Queued frames come before the error, so audio yielded ahead of a failure is still
        // delivered. The error stays stored and is thrown again by later reads.
        if (frames.empty()) {
            if (error) std::rethrow_exception(error);
            return std::nullopt;
        }
        PocketTtsAudioFrame frame = std::move(frames.front());
        frames.pop_front();
        writable.notify_one();
        return frame;
    }

    // The reader stopped: drop what it will never read and stop the producer.
    void endByReader() {
        std::function<void()> run;
        {
            std::lock_guard lock(mutex);
            frames.clear();
            run = endLocked();
            // Stop callbacks registered on the producer's token run inside this call with the
            // mutex held, so they must not call back into the stream.
            if (producer.joinable()) producer.request_stop();
        }
        // Run without the mutex, so the handler may use the continuation.
        if (run) run();
    }

    std::mutex mutex;
    std::condition_variable_any readable;
    std::condition_variable_any writable;
    std::deque<PocketTtsAudioFrame> frames;
    std::size_t capacity;
    bool ended = false;
    std::exception_ptr error;
    std::function<void()> handler;
    std::jthread producer;
};

}  // namespace detail

PocketTtsFrameStream::Pair PocketTtsFrameStream::make(std::size_t capacity) {
    auto state = std::make_shared<detail::PocketTtsFrameStreamState>(capacity);
    return Pair{PocketTtsFrameStream(state), PocketTtsFrameContinuation(state)};
}

bool PocketTtsFrameContinuation::yield(PocketTtsAudioFrame frame) const {
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] { return state_->ended || state_->frames.size() < state_->capacity; });
    // The wait also ends when the stream does; the frame is then dropped even if there was room.
    if (state_->ended) return false;
    state_->frames.push_back(std::move(frame));
    state_->readable.notify_one();
    return true;
}

void PocketTtsFrameContinuation::finish() const {
    std::function<void()> run;
    {
        std::lock_guard lock(state_->mutex);
        run = state_->endLocked();
    }
    if (run) run();
}

void PocketTtsFrameContinuation::finish(std::exception_ptr error) const {
    std::function<void()> run;
    {
        std::lock_guard lock(state_->mutex);
        // The first ending wins: an error arriving after the end is discarded.
        if (!state_->ended) state_->error = std::move(error);
        run = state_->endLocked();
    }
    if (run) run();
}

void PocketTtsFrameContinuation::onTermination(std::function<void()> handler) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->ended) {
            // A later handler replaces an earlier one. Once the stream has ended, the handler runs
            // at once on the calling thread instead.
            state_->handler = std::move(handler);
            return;
        }
    }
    if (handler) handler();
}

bool PocketTtsFrameContinuation::isTerminated() const {
    std::lock_guard lock(state_->mutex);
    return state_->ended;
}

PocketTtsFrameStream& PocketTtsFrameStream::operator=(PocketTtsFrameStream&& other) noexcept {
    if (this != &other) {
        // Ends the old stream and normally waits for its producer before the new state is taken
        // over.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

PocketTtsFrameStream::~PocketTtsFrameStream() { release(); }

void PocketTtsFrameStream::release() noexcept {
    if (!state_) return;
    // Must precede the join: it wakes a producer blocked in yield, which would otherwise never
    // exit. A handler run from here must not throw, as this function is noexcept.
    state_->endByReader();
    std::jthread producer;
    {
        std::lock_guard lock(state_->mutex);
        // Taken out under the lock but joined outside it, because the finishing producer may need
        // the mutex.
        producer = std::move(state_->producer);
    }
    if (producer.joinable()) {
        // A thread cannot join itself, so a release on the producer's own thread detaches it.
        if (producer.get_id() == std::this_thread::get_id())
            producer.detach();
        else
            producer.join();
    }
    state_.reset();
}

std::optional<PocketTtsAudioFrame> PocketTtsFrameStream::next() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->frames.empty() || state_->ended; });
    return state_->takeLocked();
}

std::optional<PocketTtsAudioFrame> PocketTtsFrameStream::next(std::stop_token stop) {
    if (!state_) return std::nullopt;
    {
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, stop, [&] { return !state_->frames.empty() || state_->ended; });
        // A requested stop wins even when a frame is ready. The inner scope frees the mutex first,
        // as endByReader locks it again.
        if (!stop.stop_requested()) return state_->takeLocked();
    }
    state_->endByReader();
    return std::nullopt;
}

void PocketTtsFrameStream::attachProducer(std::jthread producer) {
    std::lock_guard lock(state_->mutex);
    // Attach only once: assigning over a running jthread stops and joins it, here while holding a
    // mutex it may be waiting for.
    state_->producer = std::move(producer);
}

}  // namespace nimbrel
