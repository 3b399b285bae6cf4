#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"

namespace nimbrel {

// The seven models of the staged chain, in the order they run.
enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

inline constexpr std::array<KokoroAneStage, 7> allKokoroAneStages{
    KokoroAneStage::albert, KokoroAneStage::postAlbert, KokoroAneStage::alignment, KokoroAneStage::prosody,
    KokoroAneStage::noise,  KokoroAneStage::vocoder,    KokoroAneStage::tail};

// Also the stage word in error texts.
constexpr std::string_view toRaw(KokoroAneStage stage) noexcept {
    switch (stage) {
        case KokoroAneStage::albert: return "albert";
        case KokoroAneStage::postAlbert: return "postAlbert";
        case KokoroAneStage::alignment: return "alignment";
        case KokoroAneStage::prosody: return "prosody";
        case KokoroAneStage::noise: return "noise";
        case KokoroAneStage::vocoder: return "vocoder";
        case KokoroAneStage::tail: return "tail";
    }
    return "albert";
}

constexpr std::optional<KokoroAneStage> kokoroAneStageFromRaw(std::string_view raw) noexcept {
    for (const KokoroAneStage s : allKokoroAneStages)
        if (toRaw(s) == raw) return s;
    return std::nullopt;
}

constexpr std::string_view bundleName(KokoroAneStage stage) noexcept {
    switch (stage) {
        case KokoroAneStage::albert: return "KokoroAlbert.mlmodelc";
        case KokoroAneStage::postAlbert: return "KokoroPostAlbert.mlmodelc";
        case KokoroAneStage::alignment: return "KokoroAlignment.mlmodelc";
        case KokoroAneStage::prosody: return "KokoroProsody_v2.mlmodelc";
        case KokoroAneStage::noise: return "KokoroNoise_v2.mlmodelc";
        case KokoroAneStage::vocoder: return "KokoroVocoder.mlmodelc";
        case KokoroAneStage::tail: return "KokoroTail_v2.mlmodelc";
    }
    return "KokoroAlbert.mlmodelc";
}

// Wall-clock milliseconds of each model call. The last three are filled only
// by the version 3 road.
struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    double totalMs() const noexcept {
        return albert + postAlbert + alignment + prosody + noise + vocoder + tail + nativeSource + decoder + generator;
    }
    bool operator==(const KokoroAneStageTimings&) const = default;
};

// What every synthesis road returns for one chunk or a whole text.
struct KokoroAneSynthesisResult {
    std::vector<float> samples;  // as the last model produced them, not clamped
    std::int64_t sampleRate = KokoroAneConstants::sampleRate;
    std::int64_t encoderTokens = 0;  // boundary tokens included
    std::int64_t acousticFrames = 0;
    std::vector<std::int32_t> inputIds;
    std::vector<std::int32_t> predictedDurations;
    std::optional<std::string> normalizedText;
    std::string phonemes;
    KokoroAneStageTimings timings;
    bool usedFastVocoder = false;

    KokoroAneSynthesisResult() = default;
    KokoroAneSynthesisResult(std::vector<float> samples, std::int64_t sampleRate, std::int64_t encoderTokens,
                             std::int64_t acousticFrames, KokoroAneStageTimings timings,
                             std::vector<std::int32_t> inputIds, std::vector<std::int32_t> predictedDurations,
                             std::optional<std::string> normalizedText, std::string phonemes, bool usedFastVocoder);

    double durationSeconds() const noexcept {
        return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
    }

    // Joins consecutive chunks back to back, nothing inserted between them.
    // Text and phonemes are left empty for the caller to fill in.
    static KokoroAneSynthesisResult concatenating(const std::vector<KokoroAneSynthesisResult>& parts);

    bool operator==(const KokoroAneSynthesisResult&) const = default;
};

}  // namespace nimbrel
