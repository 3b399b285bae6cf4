#pragma once

#include "nimbrel/Shared/AppLogger.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

class AudioBufferError : public std::exception {
public:
    AudioBufferError(std::int64_t requested, std::int64_t free);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A fixed-capacity ring of samples handed out in chunks; reads consume.
class AudioBuffer {
public:
    // A capacity below 1 becomes 1.
    explicit AudioBuffer(std::int64_t capacity);

    // All or nothing: samples that do not fit throw AudioBufferError and none is stored.
    void append(const std::vector<float>& samples);
    // Exactly `size` samples, or nothing while fewer are there.
    std::optional<std::vector<float>> getChunk(std::int64_t size);
    // As getChunk; with allowPartial, what is there (when anything) rather than nothing.
    std::optional<std::vector<float>> getChunkWithPartial(std::int64_t requestedSize, bool allowPartial);
    std::vector<float> peekAvailable() const;
    std::int64_t availableSamples() const;
    void clear();
    // Share of the capacity holding unread samples.
    float utilization() const;

private:
    struct ChunkInfo {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        std::chrono::system_clock::time_point timestamp;
    };
    static constexpr std::size_t kChunkRecords = 100;
    std::vector<float> takeLocked(std::int64_t size);

    AppLogger logger_{"AudioBuffer"};
    mutable std::mutex mutex_;
    std::vector<float> buffer_;
    const std::int64_t capacity_;
    std::int64_t writePosition_ = 0;
    std::int64_t readPosition_ = 0;
    std::int64_t count_ = 0;
    // The most recent chunks handed out, stream positions counted since clear().
    std::deque<ChunkInfo> processedChunks_;
    std::int64_t consumed_ = 0;
};

}  // namespace nimbrel
