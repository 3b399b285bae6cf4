#pragma once

#include <cstdint>
#include <optional>

#include "nimbrel/ModelNames+Sortformer.hpp"

namespace nimbrel {

// Settings of the streaming Sortformer diariser. The fixed fields never take
// other values; the others may be changed after construction.
struct SortformerConfig {
    std::optional<ModelNames::Sortformer::Variant> modelVariant = ModelNames::Sortformer::Variant::fastV2_1;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    std::int64_t numSpeakers = 4;
    std::int64_t preEncoderDims = 512;
    std::int64_t subsamplingFactor = 8;
    std::int64_t chunkLen = 6;
    std::int64_t chunkLeftContext = 1;
    std::int64_t chunkRightContext = 7;
    std::int64_t fifoLen = 40;
    std::int64_t spkcacheLen = 188;
    std::int64_t spkcacheUpdatePeriod = 31;
    std::int64_t spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;
    std::int64_t sampleRate = 16000;
    std::int64_t melWindow = 400;
    std::int64_t melStride = 160;
    std::int64_t melFeatures = 128;
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    std::int64_t maxIndex = 99999;

    // Every changeable field and the variant; corrects chunkLen (at least 1),
    // spkcacheLen (at least (spkcacheSilFramesPerSpk + 1) x 4) and
    // spkcacheUpdatePeriod (between chunkLen and fifoLen + chunkLen).
    static SortformerConfig make(std::optional<ModelNames::Sortformer::Variant> modelVariant,
                                 ModelNames::Sortformer::ModelPrecision precision, std::int64_t chunkLen,
                                 std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                                 std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                 std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                 float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                 float minPosScoresRate, bool debugMode);

    static const SortformerConfig& defaultConfig();
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();

    float frameDurationSeconds() const noexcept;
    std::int64_t chunkMelFrames() const noexcept;  // (chunkLen + both contexts) x subsamplingFactor
    std::int64_t coreFrames() const noexcept;      // subsamplingFactor x chunkLen
    // The sizes a compiled model is built for agree: chunkMelFrames, fifoLen, spkcacheLen.
    bool isCompatible(const SortformerConfig& other) const noexcept;
    // SortformerError configurationError when a size is out of the range the
    // streaming state can hold, a front-end size is below 1, or a threshold or
    // rate is NaN or infinite. Defined with the diariser, which raises it.
    void validate() const;

    bool operator==(const SortformerConfig&) const = default;
};

}  // namespace nimbrel
