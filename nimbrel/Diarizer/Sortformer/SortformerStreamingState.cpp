/*
 * Refuses configurations and states whose sizes would not fit together. The constructor runs
 * checkConfiguration before it reserves anything, so a bad size reaches neither the arithmetic nor
 * the allocations. checkConsistent measures a live state against a configuration that has already
 * passed that check, because it multiplies lengths without guarding the products itself. Both
 * throw at the first violation and change nothing.
 */
#include "nimbrel/Diarizer/Sortformer/SortformerStreamingState.hpp"

#include <string>

#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"

namespace nimbrel {

namespace {

// Generous against every preset (512 values), small enough that no product
// of it with a frame count below maxIndex can overflow.
constexpr std::int64_t maxEmbeddingDims = 1 << 16;

[[noreturn]] void refuseConfiguration(const std::string& detail) {
    throw SortformerError(SortformerError::ConfigurationError{detail});
}

void checkRange(const char* field, std::int64_t value, std::int64_t low, std::int64_t high) {
    if (value < low || value > high) {
        refuseConfiguration(std::string(field) + " is " + std::to_string(value) + ", expected " + std::to_string(low) + " to " +
                            std::to_string(high));
    }
}

[[noreturn]] void refuseState(const std::string& detail) { throw SortformerError(SortformerError::InvalidState{detail}); }

// Compares a flat array with frames x width, so 3 frames of 4 values need exactly 12; a longer
// array is refused like a shorter one. The product is unguarded, so callers pass only lengths and
// widths already known to be bounded.
void checkSize(const char* field, std::size_t size, std::int64_t frames, std::int64_t width) {
    if (size != static_cast<std::size_t>(frames * width)) {
        refuseState(std::string(field) + " holds " + std::to_string(size) + " values, expected " + std::to_string(frames * width));
    }
}

}  // namespace

void SortformerStreamingState::checkConfiguration(const SortformerConfig& config) {
    const std::int64_t limit = config.maxIndex;
    // Checked first because the limit is the upper bound of most ranges below. The cap of 2^40
    // keeps a sum of four sizes within 2^42, which times 2^16 embedding values still fits in 64
    // bits.
    checkRange("maxIndex", limit, 1, std::int64_t{1} << 40);
    checkRange("numSpeakers", config.numSpeakers, 1, limit);
    checkRange("preEncoderDims", config.preEncoderDims, 1, maxEmbeddingDims);
    checkRange("chunkLen", config.chunkLen, 1, limit);
    checkRange("chunkLeftContext", config.chunkLeftContext, 0, limit);
    checkRange("chunkRightContext", config.chunkRightContext, 0, limit);
    checkRange("fifoLen", config.fifoLen, 0, limit);
    // Unlike the FIFO, which may have no capacity at all, the cache must hold at least one frame.
    checkRange("spkcacheLen", config.spkcacheLen, 1, limit);
    checkRange("spkcacheUpdatePeriod", config.spkcacheUpdatePeriod, 0, limit);
    checkRange("spkcacheSilFramesPerSpk", config.spkcacheSilFramesPerSpk, 0, limit);
    // A compression sees at most the full cache, the full FIFO, one core and
    // the silence candidates, numSpeakers scores each; the flat index of every
    // score must stay below the marker of a disabled entry.
    const std::int64_t frames = config.spkcacheLen + config.fifoLen + config.chunkLen + config.spkcacheSilFramesPerSpk;
    // Dividing avoids the overflow that multiplying two large sizes could cause, and rounding down
    // loses nothing for whole frames. With maxIndex 100 and 3 speakers, 33 frames pass (highest
    // flat index 98) and 34 are refused.
    if (frames > limit / config.numSpeakers) {
        refuseConfiguration("numSpeakers x (spkcacheLen + fifoLen + chunkLen + spkcacheSilFramesPerSpk) is " +
                            std::to_string(config.numSpeakers) + " x " + std::to_string(frames) + ", above maxIndex " +
                            std::to_string(limit));
    }
}

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config) {
    checkConfiguration(config);
    const auto dims = static_cast<std::size_t>(config.preEncoderDims);
    // Reserves capacity only; the arrays stay empty and so agree with the zero lengths.
    spkcache.reserve(static_cast<std::size_t>(config.spkcacheLen + config.spkcacheUpdatePeriod) * dims);
    fifo.reserve(static_cast<std::size_t>(config.fifoLen + config.chunkLen) * dims);
    // Sized rather than reserved, because checkConsistent expects exactly preEncoderDims values
    // even before a silent frame was seen.
    meanSilenceEmbedding.assign(dims, 0.0f);
}

void SortformerStreamingState::cleanup() {
    spkcache.clear();
    spkcacheLength = 0;
    spkcachePreds.reset();
    fifo.clear();
    fifoLength = 0;
    fifoPreds.reset();
    // Emptied, not zeroed: since preEncoderDims is at least 1, checkConsistent refuses the state
    // from here on.
    meanSilenceEmbedding.clear();
    silenceFrameCount = 0;
}

void SortformerStreamingState::checkConsistent(const SortformerConfig& config) const {
    if (spkcacheLength < 0 || spkcacheLength > config.spkcacheLen) {
        refuseState("spkcacheLength is " + std::to_string(spkcacheLength) + ", expected 0 to " + std::to_string(config.spkcacheLen));
    }
    if (fifoLength < 0 || fifoLength > config.fifoLen) {
        refuseState("fifoLength is " + std::to_string(fifoLength) + ", expected 0 to " + std::to_string(config.fifoLen));
    }
    // The lengths were bounded above, so these products cannot be negative or overflow.
    checkSize("spkcache", spkcache.size(), spkcacheLength, config.preEncoderDims);
    checkSize("fifo", fifo.size(), fifoLength, config.preEncoderDims);
    // Missing probabilities are accepted whatever the length; only present ones must match it.
    if (spkcachePreds) checkSize("spkcachePreds", spkcachePreds->size(), spkcacheLength, config.numSpeakers);
    if (fifoPreds) checkSize("fifoPreds", fifoPreds->size(), fifoLength, config.numSpeakers);
    if (silenceFrameCount < 0) refuseState("silenceFrameCount is " + std::to_string(silenceFrameCount));
    checkSize("meanSilenceEmbedding", meanSilenceEmbedding.size(), 1, config.preEncoderDims);
}

}  // namespace nimbrel
