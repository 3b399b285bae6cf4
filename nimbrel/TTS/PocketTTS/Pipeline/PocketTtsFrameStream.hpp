#pragma once
// The frame stream of PocketTTS synthesis: a producer thread writes frames
// through the continuation, one reader takes them in order. The buffer holds
// at most `capacity` frames; a producer that gets that far ahead of its reader
// waits, so an abandoned or slow reader cannot make memory grow without end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "nimbrel/TTS/PocketTTS/PocketTtsResults.hpp"

namespace nimbrel {

namespace detail {
struct PocketTtsFrameStreamState;
}

// The writing end. Copies write to the same stream.
class PocketTtsFrameContinuation {
public:
    // Blocks while the buffer is full. False, dropping the frame, once the
    // stream has ended (finished, or the reader is gone).
    bool yield(PocketTtsAudioFrame frame) const;
    // Ends the stream normally; the reader still gets what is buffered.
    void finish() const;
    // Ends the stream with the error after the buffered frames.
    void finish(std::exception_ptr error) const;
    // Runs once, on whichever thread ends the stream, for any reason: the
    // producer finished, the reader stopped waiting, or the reader was
    // released. Runs at once when the stream has already ended.
    void onTermination(std::function<void()> handler) const;
    bool isTerminated() const;

private:
    friend class PocketTtsFrameStream;
    explicit PocketTtsFrameContinuation(std::shared_ptr<detail::PocketTtsFrameStreamState> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::PocketTtsFrameStreamState> state_;
};

// The reading end: move-only, one reader. Releasing it ends the stream
// (running the termination handler) and waits for an attached producer.
class PocketTtsFrameStream {
public:
    // About 20 s of audio.
    static constexpr std::size_t defaultCapacity = 256;

    struct Pair;
    static Pair make(std::size_t capacity = defaultCapacity);

    PocketTtsFrameStream(PocketTtsFrameStream&&) noexcept = default;
    PocketTtsFrameStream& operator=(PocketTtsFrameStream&& other) noexcept;
    PocketTtsFrameStream(const PocketTtsFrameStream&) = delete;
    PocketTtsFrameStream& operator=(const PocketTtsFrameStream&) = delete;
    ~PocketTtsFrameStream();

    // Blocks for the next frame. Nothing at a normal end; at an end with an
    // error, rethrows it (every later call too).
    std::optional<PocketTtsAudioFrame> next();
    // As next(), but a stop request ends the stream (as a reader that stops
    // iterating) and returns nothing.
    std::optional<PocketTtsAudioFrame> next(std::stop_token stop);

    // Hands over the thread producing the frames: it is asked to stop when
    // the stream ends early and joined when the reader is released.
    void attachProducer(std::jthread producer);

private:
    explicit PocketTtsFrameStream(std::shared_ptr<detail::PocketTtsFrameStreamState> state)
        : state_(std::move(state)) {}
    void release() noexcept;
    std::shared_ptr<detail::PocketTtsFrameStreamState> state_;
};

struct PocketTtsFrameStream::Pair {
    PocketTtsFrameStream stream;
    PocketTtsFrameContinuation continuation;
};

}  // namespace nimbrel
