#pragma once

#include <cstdint>
#include <string>

namespace nimbrel {

// Geometry of the unified transducer model and of one streaming window
// (left context, new chunk, look-ahead, all in 80 ms encoder frames).
struct UnifiedConfig {
    std::int64_t leftFrames = 0;
    std::int64_t chunkFrames = 0;
    std::int64_t rightFrames = 0;
    std::int64_t sampleRate = 0;
    std::int64_t frameSamples = 0;
    std::int64_t melFeatures = 0;
    std::int64_t decoderLayers = 0;
    std::int64_t decoderHidden = 0;
    std::int64_t blankIdx = 0;
    std::int64_t maxSymbolsPerFrame = 0;

    std::int64_t chunkSamples() const noexcept { return chunkFrames * frameSamples; }
    std::int64_t rightSamples() const noexcept { return rightFrames * frameSamples; }
    // Samples one streaming encoder pass sees.
    std::int64_t windowSamples() const noexcept { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    // Audio that must arrive before a chunk can be committed.
    std::int64_t latencyMs() const noexcept { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }
    // Names the streaming encoder file, e.g. "70_13_13".
    std::string contextSuffix() const {
        return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
    }

    // ASRError when the geometry cannot work: no chunk, a negative context,
    // a rate, frame, feature or decoder size below 1 (latencyMs divides by
    // the rate), a negative blank id or no symbol per frame.
    void validate() const;

    bool operator==(const UnifiedConfig&) const = default;
};

}  // namespace nimbrel
