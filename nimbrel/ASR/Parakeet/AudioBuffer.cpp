/*
 * Keeps a bounded first-in, first-out ring of audio samples, with one mutex held through each
 * operation. Appending and taking move separate positions that wrap at the capacity, and the count
 * tells a full ring from an empty one, as the positions coincide in both. Each take also records
 * its sample range and time.
 */
#include "nimbrel/ASR/Parakeet/AudioBuffer.hpp"

#include <algorithm>

namespace nimbrel {

AudioBufferError::AudioBufferError(std::int64_t requested, std::int64_t free)
    : message_("Audio buffer overflow: " + std::to_string(requested) + " samples, room for " + std::to_string(free)) {}

// A capacity below 1 becomes 1 in both places, so the modulo and division by capacity_ never meet
// zero.
AudioBuffer::AudioBuffer(std::int64_t capacity)
    : buffer_(static_cast<std::size_t>(std::max<std::int64_t>(capacity, 1)), 0.0f), capacity_(std::max<std::int64_t>(capacity, 1)) {}

void AudioBuffer::append(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    const auto size = static_cast<std::int64_t>(samples.size());
    // Checked before any write, so a block is stored whole or not at all: with room for 2,
    // appending 3 throws and changes nothing.
    if (size > capacity_ - count_) {
        logger_.warning("Dropping " + std::to_string(size) + " samples: buffer full");
        throw AudioBufferError(size, capacity_ - count_);
    }
    for (const float sample : samples) {
        buffer_[static_cast<std::size_t>(writePosition_)] = sample;
        writePosition_ = (writePosition_ + 1) % capacity_;
    }
    count_ += size;
}

// The caller must hold mutex_ and pass a size from 1 to count_; neither is checked here.
std::vector<float> AudioBuffer::takeLocked(std::int64_t size) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) {
        out.push_back(buffer_[static_cast<std::size_t>(readPosition_)]);
        readPosition_ = (readPosition_ + 1) % capacity_;
    }
    count_ -= size;
    // Both ends are inclusive: after 100 consumed samples, taking 50 records 100 to 149.
    processedChunks_.push_back({consumed_, consumed_ + size - 1, std::chrono::system_clock::now()});
    if (processedChunks_.size() > kChunkRecords) processedChunks_.pop_front();
    consumed_ += size;
    return out;
}

std::optional<std::vector<float>> AudioBuffer::getChunk(std::int64_t size) { return getChunkWithPartial(size, false); }

std::optional<std::vector<float>> AudioBuffer::getChunkWithPartial(std::int64_t requestedSize, bool allowPartial) {
    std::lock_guard lock(mutex_);
    if (requestedSize <= 0) return std::nullopt;
    if (count_ >= requestedSize) return takeLocked(requestedSize);
    // With 30 samples held and 50 requested, this returns the 30; without allowPartial they stay
    // in the buffer.
    if (allowPartial && count_ > 0) return takeLocked(count_);
    return std::nullopt;
}

std::vector<float> AudioBuffer::peekAvailable() const {
    std::lock_guard lock(mutex_);
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(count_));
    for (std::int64_t i = 0; i < count_; ++i) out.push_back(buffer_[static_cast<std::size_t>((readPosition_ + i) % capacity_)]);
    return out;
}

std::int64_t AudioBuffer::availableSamples() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void AudioBuffer::clear() {
    std::lock_guard lock(mutex_);
    // Old samples remain in buffer_, but a zero count keeps them from being read.
    writePosition_ = readPosition_ = count_ = consumed_ = 0;
    processedChunks_.clear();
}

float AudioBuffer::utilization() const {
    std::lock_guard lock(mutex_);
    return static_cast<float>(count_) / static_cast<float>(capacity_);
}

}  // namespace nimbrel
