#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nimbrel {

// The numbers of the Parakeet recogniser family.
struct ASRConstants {
    static constexpr int sampleRate = 16000;
    static constexpr double maxDurationSeconds = 15.0;
    static constexpr int maxModelSamples = 240000;
    static constexpr double minimumAudioDurationSeconds = 0.3;
    static constexpr int melHopSize = 160;
    static constexpr int encoderSubsampling = 8;
    static constexpr int samplesPerEncoderFrame = 1280;
    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr int encoderHiddenSize = 1024;
    static constexpr int decoderHiddenSize = 640;
    static constexpr int standardOverlapFrames = 25;
    static constexpr int duplicateFrameTolerance = 25;
    static constexpr double highWERThreshold = 0.15;
    static constexpr float minConfidence = 0.1f;
    static constexpr float maxConfidence = 1.0f;
    // The SentencePiece word-start marker, U+2581.
    static constexpr std::string_view sentencePieceWordBoundary = "\u2581";
    static const std::vector<int>& punctuationTokens();
    static const std::set<std::string>& sentenceFinalPunctuation();

    // ceil(samples / 1280).
    static std::int64_t calculateEncoderFrames(std::int64_t samples) noexcept;
    // The rate times 0.3, truncated.
    static int minimumRequiredSamples(int sampleRate) noexcept;
    // Ids whose piece, less one leading marker or space, is sentence-final punctuation.
    static std::set<int> punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary);
};

}  // namespace nimbrel
