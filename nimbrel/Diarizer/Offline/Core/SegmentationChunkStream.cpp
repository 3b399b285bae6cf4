/*
 * Passes chunks through a queue in delivery order. One mutex guards the queue, the error and both
 * end flags, and yield, finish and terminate wake a waiting next after changing them.
 */
#include "nimbrel/Diarizer/Offline/Core/SegmentationChunkStream.hpp"

#include <cmath>

#include "platform/Foundation/Cancellation.hpp"

namespace nimbrel {

std::unique_ptr<SegmentationChunkStream> SegmentationChunkStream::fromOutput(const SegmentationOutput& output,
                                                            double windowDurationSeconds) {
    auto stream = std::make_unique<SegmentationChunkStream>();
    // No lock is needed, as nobody else has the stream yet. Skipped windows leave gaps in
    // chunkIndex, which keeps the original window number.
    for (std::int64_t i = 0; i < output.numChunks; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (index >= output.speakerWeights.size() || output.speakerWeights[index].empty()) continue;
        SegmentationChunk chunk;
        chunk.chunkIndex = i;
        chunk.chunkOffsetSeconds = index < output.chunkOffsets.size() ? output.chunkOffsets[index]
                                                                       : static_cast<double>(i) * windowDurationSeconds;
        chunk.frameDuration = output.frameDuration;
        if (index < output.logProbs.size()) chunk.logProbs = output.logProbs[index];
        chunk.speakerWeights = output.speakerWeights[index];
        stream->chunks_.push_back(std::move(chunk));
    }
    stream->finished_ = true;
    return stream;
}

bool SegmentationChunkStream::yield(SegmentationChunk chunk) {
    std::lock_guard lock(mutex_);
    if (terminated_ || finished_) return false;
    chunks_.push_back(std::move(chunk));
    ready_.notify_one();
    return true;
}

void SegmentationChunkStream::finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
    ready_.notify_all();
}

std::optional<SegmentationChunk> SegmentationChunkStream::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [&] { return !chunks_.empty() || finished_ || terminated_; });
    // Checked before the queue, so a requested stop wins even while chunks are buffered.
    if (stop.stop_requested()) throw orvanta::platform::CancellationError();
    if (!chunks_.empty()) {
        SegmentationChunk chunk = std::move(chunks_.front());
        chunks_.pop_front();
        return chunk;
    }
    // Reached only with an empty queue, so delivered chunks come before the error. After terminate
    // the error is withheld and the stream simply ends. The error stays stored, so a further call
    // throws it again.
    if (error_ && !terminated_) std::rethrow_exception(error_);
    return std::nullopt;
}

void SegmentationChunkStream::terminate() {
    std::lock_guard lock(mutex_);
    terminated_ = true;
    chunks_.clear();
    ready_.notify_all();
}

}  // namespace nimbrel
