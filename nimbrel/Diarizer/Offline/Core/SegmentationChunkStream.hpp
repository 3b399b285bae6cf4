#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "nimbrel/Diarizer/Offline/Core/SegmentationOutput.hpp"

namespace nimbrel {

// The unbounded channel from the segmentation worker to the embedding
// worker: one producer, one consumer. The producer never waits; it ends the
// stream normally or with an error, and learns on each delivery whether the
// consumer has gone away. Thread-safe.
class SegmentationChunkStream {
public:
    SegmentationChunkStream() = default;
    SegmentationChunkStream(const SegmentationChunkStream&) = delete;
    SegmentationChunkStream& operator=(const SegmentationChunkStream&) = delete;

    // A stream already holding every window of a finished segmentation
    // (windows without speaker weights left out), and ended.
    static std::unique_ptr<SegmentationChunkStream> fromOutput(const SegmentationOutput& output, double windowDurationSeconds);

    // Producer. False, dropping the chunk, when the consumer has gone away or
    // the stream has ended.
    bool yield(SegmentationChunk chunk);
    // Ends the stream; chunks already delivered are still handed out, then
    // the consumer gets `error` (when given) or the end. Only the first call
    // counts.
    void finish(std::exception_ptr error = nullptr);

    // Consumer. The next chunk, or nothing at the normal end; rethrows the
    // producer's error once the delivered chunks are taken. Blocks until one
    // of those; throws orvanta::platform::CancellationError when `stop` is
    // requested first.
    std::optional<SegmentationChunk> next(std::stop_token stop = {});
    // The consumer stops listening: later deliveries are refused and what is
    // buffered is dropped.
    void terminate();

private:
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<SegmentationChunk> chunks_;
    std::exception_ptr error_;
    bool finished_ = false;
    bool terminated_ = false;
};

}  // namespace nimbrel
