/*
 * Cuts incoming audio blocks of varying length into timed chunks that may overlap. A write
 * converts the audio if needed, places it on the timeline under the lock, and then hands out
 * chunks to the bound callback until too few samples remain; without a callback they wait to be
 * read on request. The buffer, its fill index, its start time and the current chunk size change
 * together under one mutex. Sample i of the buffer lies at the start time plus i divided by the
 * sample rate, so whatever drops old samples must advance the start time too.
 */
#include "nimbrel/Shared/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/Concurrency/WorkerPool.hpp"

namespace nimbrel {

namespace {

long long rounded(double value) { return std::llround(value); }

}  // namespace

const char* AudioStreamError::what() const noexcept {
    switch (kind_) {
        case Kind::bufferTooSmall: return "bufferTooSmall";
        case Kind::invalidChunkSkip: return "invalidChunkSkip";
        case Kind::invalidChunkDuration: return "invalidChunkDuration";
    }
    // Reached only for a value outside the enumerators.
    return "AudioStreamError";
}

// Durations become whole sample counts, and a product that is not finite becomes 0 so that the
// checks below refuse it. The skip defaults to the chunk length, which gives chunks without
// overlap. The initialisers run before those checks, so the converter gets 16000 Hz in place of a
// rate that is not positive and finite.
AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(std::isfinite(chunkDuration * sampleRate) ? rounded(chunkDuration * sampleRate) : 0),
      skipSize_(std::isfinite(chunkSkip_ * sampleRate) ? rounded(chunkSkip_ * sampleRate) : 0),
      chunkingStrategy_(chunkingStrategy),
      converter_(PcmFormat::standard(sampleRate > 0 && std::isfinite(sampleRate) ? sampleRate : 16000, 1)) {
    if (chunkSize_ < 1) throw AudioStreamError(AudioStreamError::Kind::invalidChunkDuration);
    if (skipSize_ < 1) throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
    // A skip longer than the chunk would leave samples that belong to no chunk.
    if (chunkSize_ < skipSize_) throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
    // The default holds one chunk plus one skip: 10 s and 2 s at 16000 Hz make 192000 samples.
    const double seconds = bufferCapacitySeconds.value_or(chunkSkip_ + chunkDuration);
    const double capacity = seconds * sampleRate;
    // A buffer is allocated whole: refuse sizes no process could hold.
    if (!std::isfinite(capacity) || rounded(capacity) < chunkSize_ || capacity > 1e10)
        throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
    buffer_.assign(static_cast<std::size_t>(rounded(capacity)), 0.0f);
    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            // Counts the zeros already in the buffer as past audio, so one skip of real samples
            // completes the first chunk. With a 10 s chunk and a 2 s skip, 8 s of silence start 8
            // s before the stream.
            writeIndex_ = chunkSize_ - skipSize_;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            // Chunks start at one skip and grow by a skip each time up to full size: for a chunk
            // of 5 and a skip of 2 the sizes are 2, 4, 5.
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

void AudioStream::bind(Callback callback) {
    std::unique_lock lock(mutex_);
    callback_ = std::move(callback);
}

void AudioStream::bindAsync(Callback callback) {
    bind([callback = std::move(callback)](const std::vector<float>& chunk, double start) {
        // The job gets its own copies, since the chunk reference ends with this call. unbind()
        // does not withdraw jobs already posted.
        orvanta::platform::WorkerPool::shared().post([callback, chunk, start] { callback(chunk, start); });
    });
}

// A delivery that has already copied the callback may still call it once after this returns.
void AudioStream::unbind() {
    std::unique_lock lock(mutex_);
    callback_ = nullptr;
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(mutex_);
    return writeIndex_ >= temporaryChunkSize_;
}

// How many samples to keep when the buffer overflows: just the next chunk's worth for
// useMostRecent, otherwise as many as fit.
long long AudioStream::limit() const noexcept {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_
                                                                          : static_cast<long long>(buffer_.size());
}

// Drops samples from the front. The count may exceed what is stored; the index then turns
// negative, meaning that many samples still to come must be dropped as well, and prepareToAppend
// settles this.
void AudioStream::forgetOldest(long long count) {
    if (count < writeIndex_)
        std::memmove(buffer_.data(), buffer_.data() + count, static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

// Makes room for count samples and returns how many of the last ones to store at the write index.
// If the end would pass cap, old samples go until the end falls on shiftTarget. With both at 10,
// an index of 4 and 13 new samples, the end is 17, so 7 are forgotten, the index becomes -3, and
// the last 10 samples are stored from index 0.
long long AudioStream::prepareToAppend(long long count, long long cap, long long shiftTarget) {
    long long end = writeIndex_ + count;
    if (end > cap) {
        forgetOldest(end - shiftTarget);
        end = shiftTarget;
    }
    if (end <= 0) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0) return count;
    const long long dropped = -writeIndex_;
    writeIndex_ = 0;
    return count - dropped;
}

void AudioStream::append(std::span<const float> samples) {
    const long long count = static_cast<long long>(samples.size());
    const long long added = prepareToAppend(count, static_cast<long long>(buffer_.size()), limit());
    if (added <= 0) return;
    // When samples were dropped, the tail of the input is what is kept.
    std::memcpy(buffer_.data() + writeIndex_, samples.data() + (count - added), static_cast<std::size_t>(added) * sizeof(float));
    writeIndex_ += added;
}

void AudioStream::appendZeros(long long count, long long blockLength) {
    const long long capacity = static_cast<long long>(buffer_.size());
    // A block longer than the buffer (or the limit) keeps only its own last
    // samples, so the silence ahead of it could not stay either.
    if (blockLength > limit() || blockLength > capacity) return;
    // Room for the block that follows is reserved, so appending it shifts nothing more. Capacity
    // and limit 100, index 80, 30 zeros and a block of 20: the data shifts by 30, the zeros fill
    // 50 to 79 and the block 80 to 99.
    const long long added = prepareToAppend(count, capacity - blockLength, limit() - blockLength);
    if (added <= 0) return;
    std::fill_n(buffer_.data() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

// The time given is that of the end of the samples, not their start. The caller must hold the
// mutex exclusively.
void AudioStream::appendLocked(std::span<const float> samples, std::optional<double> atTime) {
    if (atTime) {
        const double target = sampleRate_ * *atTime;
        const double start = bufferStartTime_ * sampleRate_;
        // Below about 9e15 a double still holds whole sample numbers exactly, and the rounding
        // fits a long long. The check precedes any change, so a refused write leaves the stream as
        // it was.
        if (!std::isfinite(target) || std::fabs(target) > 9e15 || !std::isfinite(start) || std::fabs(start) > 9e15)
            throw std::invalid_argument("AudioStream: a write time outside the stream's timeline");
        const long long currentEnd = rounded(start) + writeIndex_ + static_cast<long long>(samples.size());
        // With the start at 0, an index of 1000 and 500 new samples, a target of 1600 leaves a gap
        // of 100 to fill with silence. A target of 1400 gives -100: the index steps back to 900
        // and the new samples overwrite the newest stored ones.
        const long long gap = rounded(target) - currentEnd;
        if (gap > 0) {
            appendZeros(gap, static_cast<long long>(samples.size()));
        } else if (gap < 0) {
            writeIndex_ += gap;
            if (writeIndex_ < 0) {
                // The block begins before the buffer does, so the start time moves back by the
                // excess and the stored samples are given up.
                bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                writeIndex_ = 0;
            }
        }
    }
    append(samples);
}

// Needs the mutex held exclusively, as taking a chunk alters the stream. A full-size chunk removes
// samples, while a ramp-up chunk removes none and only raises the size needed next.
std::optional<std::pair<std::vector<float>, double>> AudioStream::takeChunkLocked() {
    const long long size = temporaryChunkSize_;
    if (writeIndex_ < size) return std::nullopt;
    std::pair<std::vector<float>, double> chunk;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        chunk.first.assign(buffer_.begin(), buffer_.begin() + size);
        chunk.second = bufferStartTime_;
        if (size == chunkSize_) {
            // Advances by one skip and keeps the rest as overlap: a chunk of 10 and a skip of 4
            // give chunks from samples 0, 4 and 8.
            forgetOldest(skipSize_);
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, size + skipSize_);
        }
    } else {
        // Takes the newest samples and passes over older ones: with 25 stored and a size of 10,
        // samples 15 to 24, timed 15 samples after the buffer's start.
        chunk.first.assign(buffer_.begin() + (writeIndex_ - size), buffer_.begin() + writeIndex_);
        chunk.second = bufferStartTime_ + static_cast<double>(writeIndex_ - size) / sampleRate_;
        if (size == chunkSize_) {
            forgetOldest(writeIndex_ - overlapSize());
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, size + skipSize_);
        }
    }
    return chunk;
}

std::optional<std::pair<std::vector<float>, double>> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(mutex_);
    return takeChunkLocked();
}

// Loops because one write can complete several chunks. The callback is looked up again every
// round, so it can be replaced or unbound in between, and before a chunk is taken, so that without
// one the audio stays for readChunkIfAvailable.
void AudioStream::deliver() {
    for (;;) {
        Callback callback;
        {
            std::shared_lock lock(mutex_);
            callback = callback_;
        }
        if (!callback) return;
        std::optional<std::pair<std::vector<float>, double>> chunk;
        {
            std::unique_lock lock(mutex_);
            chunk = takeChunkLocked();
        }
        if (!chunk) return;
        callback(chunk->first, chunk->second);  // outside the lock: it may use the stream
    }
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    // An empty block changes nothing, even with a time: no silence is added and nothing is
    // rewound.
    if (samples.empty()) return;
    {
        std::unique_lock lock(mutex_);
        appendLocked(samples, atTime);
    }
    // Runs after the lock is released, since deliver() takes the mutex itself.
    deliver();
}

// The time still refers to the end of the audio, now counted in converted samples. If the
// conversion yields none, the write has no effect.
void AudioStream::write(const PcmBuffer& buffer, std::optional<double> atTime) {
    const auto samples = converter_.resampleBuffer(buffer);
    write(samples, atTime);
}

void AudioStream::write(const SampleBuffer& buffer, std::optional<double> atTime) {
    const auto samples = converter_.resampleSampleBuffer(buffer);
    write(samples, atTime);
}

}  // namespace nimbrel
