#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "nimbrel/Shared/AudioConverter.hpp"

namespace nimbrel {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public std::exception {
public:
    enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    explicit AudioStreamError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

private:
    Kind kind_;
};

// Turns audio that arrives in blocks of any size into chunks of a fixed
// duration at a fixed spacing, each with its start time on the stream's
// timeline. Blocks given a time are placed on the timeline (gaps padded with
// silence, overlaps overwritten). Chunks go to a bound callback on the
// writer's thread as soon as they are complete, or wait for a reader.
// Writers and readers on several threads are safe.
class AudioStream {
public:
    // A chunk and its start time; may throw (the writer sees the error).
    using Callback = std::function<void(const std::vector<float>& chunk, double startTime)>;

    // Throws AudioStreamError. `chunkSkip` defaults to `chunkDuration`, the
    // capacity to chunkSkip + chunkDuration seconds.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                double sampleRate, std::optional<double> bufferCapacitySeconds = std::nullopt);

    // Replaces the callback.
    void bind(Callback callback);
    // A callback taking another float collection (built from the chunk's samples).
    template <typename Collection>
    void bind(std::function<void(const Collection&, double)> callback) {
        bind(Callback([callback = std::move(callback)](const std::vector<float>& chunk, double start) {
            callback(Collection(chunk.begin(), chunk.end()), start);
        }));
    }
    // Each chunk is handed to the callback on a worker of the shared pool;
    // the writer does not wait and nothing orders the calls.
    void bindAsync(Callback callback);
    void unbind();

    // An empty block changes nothing. With `atTime` (the stream time just
    // after the block's last sample) the block is placed on the timeline.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    void write(const PcmBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const SampleBuffer& buffer, std::optional<double> atTime = std::nullopt);

    std::optional<std::pair<std::vector<float>, double>> readChunkIfAvailable();
    template <typename R>
    std::optional<R> withChunkIfAvailable(const std::function<R(const std::vector<float>&, double)>& body) {
        auto chunk = readChunkIfAvailable();
        if (!chunk) return std::nullopt;
        return body(chunk->first, chunk->second);
    }

    double sampleRate() const noexcept { return sampleRate_; }
    double chunkDuration() const noexcept { return chunkDuration_; }
    double chunkSkip() const noexcept { return chunkSkip_; }
    long long chunkSize() const noexcept { return chunkSize_; }
    long long skipSize() const noexcept { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const noexcept { return chunkingStrategy_; }
    double chunkOverlap() const noexcept { return chunkDuration_ - chunkSkip_; }
    long long overlapSize() const noexcept { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

private:
    void appendLocked(std::span<const float> samples, std::optional<double> atTime);
    void append(std::span<const float> samples);
    void appendZeros(long long count, long long blockLength);
    long long prepareToAppend(long long count, long long cap, long long shiftTarget);
    void forgetOldest(long long count);
    long long limit() const noexcept;
    std::optional<std::pair<std::vector<float>, double>> takeChunkLocked();
    void deliver();

    const double sampleRate_;
    const double chunkDuration_;
    const double chunkSkip_;
    const long long chunkSize_;
    const long long skipSize_;
    const AudioStreamChunkingStrategy chunkingStrategy_;
    const AudioConverter converter_;

    mutable std::shared_mutex mutex_;
    long long writeIndex_ = 0;  // negative: samples still owed by the next writes
    Callback callback_;
    long long temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
};

}  // namespace nimbrel
