#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarrowind/Core/Audio/VoiceActivityDetector.hpp"
#include "tarrowind/Core/Models.hpp"

namespace tarrowind {

// A stretch of 16 kHz samples and where it starts in the whole audio.
struct AudioChunk {
    std::int64_t seekOffsetIndex = 0;
    std::vector<float> audioSamples;
};

class AudioChunking {
public:
    virtual ~AudioChunking() = default;
    virtual std::vector<AudioChunk> chunkAll(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                             const std::optional<DecodingOptions>& decodeOptions) = 0;

    // Moves each successful chunk's results onto the whole timeline (the
    // result objects themselves are changed and returned); failures are
    // logged and skipped. Entries without a chunk are skipped too.
    std::vector<TranscriptionResultRef> updateSeekOffsetsForResults(
        const std::vector<Outcome<std::vector<TranscriptionResultRef>>>& chunkedResults,
        const std::vector<AudioChunk>& audioChunks) const;
};

// Cuts audio longer than a window at the middle of the longest silence in
// the second half of each window.
class VADAudioChunker : public AudioChunking {
public:
    explicit VADAudioChunker(std::int64_t windowPadding = 16000, std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

    // Throws WhisperError (audioProcessingFailed, "startIndex is outside the
    // buffer size") when a clip would start a chunk past the audio. Clips
    // that end past the audio end their last chunk at the audio's end.
    std::vector<AudioChunk> chunkAll(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                     const std::optional<DecodingOptions>& decodeOptions) override;

private:
    std::int64_t splitOnMiddleOfLongestSilence(std::span<const float> audioArray, std::int64_t startIndex,
                                               std::int64_t endIndex) const;

    std::int64_t windowPadding_;
    std::shared_ptr<const VoiceActivityDetector> vad_;
};

}  // namespace tarrowind
