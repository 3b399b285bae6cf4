#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "nimbrel/TTS/PocketTTS/PocketTtsPrecision.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

namespace nimbrel {

struct PocketTtsConstants {
    static constexpr int audioSampleRate = 24000;
    // 80 ms of audio per generated frame.
    static constexpr int samplesPerFrame = 1920;
    static constexpr int latentDim = 32;
    static constexpr int transformerDim = 1024;
    static constexpr int vocabSize = 4001;
    static constexpr int embeddingDim = 1024;
    // Carried out inside the fused flow decoder model.
    static constexpr int numLsdSteps = 8;
    static constexpr int condPrefillMaxTokens = 256;
    static constexpr float temperature = 0.7f;
    // End of speech once the end-of-speech logit is above this.
    static constexpr float eosThreshold = -4.0f;
    static constexpr int shortTextPadFrames = 3;
    static constexpr int longTextExtraFrames = 1;
    static constexpr int extraFramesAfterDetection = 2;
    // Fewer words than this make a short text.
    static constexpr int shortTextWordThreshold = 5;
    static constexpr int preferredTokensPerChunk = 50;
    static constexpr int maxTokensPerChunk = 512;
    static constexpr int kvCacheMaxLen = 512;
    static constexpr std::string_view defaultVoice = "alba";
    // 10 s of audio at 12.5 frames per second.
    static constexpr int voicePromptLength = 125;
    static constexpr std::string_view defaultModelsSubdirectory = "Models";
};

// The language packs of the model repository.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

inline constexpr std::array<PocketTtsLanguage, 10> allPocketTtsLanguages{
    PocketTtsLanguage::english,    PocketTtsLanguage::french24L,     PocketTtsLanguage::german,
    PocketTtsLanguage::german24L,  PocketTtsLanguage::italian,       PocketTtsLanguage::italian24L,
    PocketTtsLanguage::portuguese, PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
    PocketTtsLanguage::spanish24L};

constexpr std::string_view toRaw(PocketTtsLanguage language) noexcept {
    switch (language) {
        case PocketTtsLanguage::english: return "english";
        case PocketTtsLanguage::french24L: return "french_24l";
        case PocketTtsLanguage::german: return "german";
        case PocketTtsLanguage::german24L: return "german_24l";
        case PocketTtsLanguage::italian: return "italian";
        case PocketTtsLanguage::italian24L: return "italian_24l";
        case PocketTtsLanguage::portuguese: return "portuguese";
        case PocketTtsLanguage::portuguese24L: return "portuguese_24l";
        case PocketTtsLanguage::spanish: return "spanish";
        case PocketTtsLanguage::spanish24L: return "spanish_24l";
    }
    return "english";
}

// Exact, case-sensitive match; there is no 6-layer French pack.
constexpr std::optional<PocketTtsLanguage> pocketTtsLanguageFromRaw(std::string_view raw) noexcept {
    for (const PocketTtsLanguage language : allPocketTtsLanguages)
        if (toRaw(language) == raw) return language;
    return std::nullopt;
}

// Layers of the pack's flow model, and so of its key-value cache.
constexpr int transformerLayers(PocketTtsLanguage language) noexcept {
    switch (language) {
        case PocketTtsLanguage::french24L:
        case PocketTtsLanguage::german24L:
        case PocketTtsLanguage::italian24L:
        case PocketTtsLanguage::portuguese24L:
        case PocketTtsLanguage::spanish24L: return 24;
        default: return 6;
    }
}

// The pack's folder inside the model repository, e.g. "v2.1/german_24l".
std::string repoSubdirectory(PocketTtsLanguage language);

inline constexpr std::array<PocketTtsModelPlacement, 3> allPocketTtsModelPlacements{
    PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState};

constexpr std::string_view toRaw(PocketTtsModelPlacement placement) noexcept {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: return "gpu";
        case PocketTtsModelPlacement::ane: return "ane";
        case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return "gpu";
}

constexpr std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRaw(std::string_view raw) noexcept {
    for (const PocketTtsModelPlacement placement : allPocketTtsModelPlacements)
        if (toRaw(placement) == raw) return placement;
    return std::nullopt;
}

// Per-stage overrides of the compute units; an absent field takes the
// placement's default.
struct PocketTtsComputeUnits {
    using Units = orvanta::platform::ml::MLComputeUnits;

    std::optional<Units> conditioner;
    std::optional<Units> flowLM;
    std::optional<Units> flowDecoder;
    std::optional<Units> mimiDecoder;
    std::optional<Units> mimiEncoder;

    // One value per stage; the encoder is chosen where it is loaded.
    struct Resolved {
        Units conditioner = Units::all;
        Units flowLM = Units::all;
        Units flowDecoder = Units::all;
        Units mimiDecoder = Units::cpuOnly;
        bool operator==(const Resolved&) const = default;
    };

    static PocketTtsComputeUnits defaultUnits() { return {}; }
    static PocketTtsComputeUnits avoidNeuralEngine() {
        return {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly, Units::cpuAndGPU};
    }
    static PocketTtsComputeUnits uniform(Units units) { return {units, units, units, units, units}; }

    Resolved resolved(PocketTtsModelPlacement placement) const;

    bool operator==(const PocketTtsComputeUnits&) const = default;
};

// Label of a compute-unit setting for log lines.
std::string pocketTtsLabel(orvanta::platform::ml::MLComputeUnits units);

}  // namespace nimbrel

template <>
struct std::hash<nimbrel::PocketTtsComputeUnits> {
    std::size_t operator()(const nimbrel::PocketTtsComputeUnits& u) const noexcept {
        std::size_t h = 0;
        for (const auto& field : {u.conditioner, u.flowLM, u.flowDecoder, u.mimiDecoder, u.mimiEncoder})
            h = h * 7 + (field ? static_cast<std::size_t>(*field) + 1 : 0);
        return h;
    }
};
