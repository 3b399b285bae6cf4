/*
 * Gathers fixed tuning numbers as compile-time constants, next to static functions for those that
 * can be overridden from the environment or that vary with the vocabulary size. There is no state,
 * so calls may come in any order.
 */
#pragma once

#include <cstdint>
#include <optional>

namespace nimbrel {

// The numbers that tune context biasing, in one place. Never instantiated.
struct ContextBiasingConstants {
    ContextBiasingConstants() = delete;

    // rescorerConfig fills this by position, so the order of the two fields matters. Equality
    // compares the floats exactly.
    struct VocabSizeConfig {
        float minSimilarity = 0;
        float cbw = 0;
        bool operator==(const VocabSizeConfig&) const = default;
    };

    static constexpr std::int64_t wildcardTokenId = -1;
    static constexpr std::int64_t defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    // Used when a JSON vocabulary leaves out minCtcScore, and for simple-format vocabularies,
    // which cannot set it.
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.8f;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.1;
    // The last size that still gets the lowest similarity bound in rescorerConfig; the next
    // constant closes the middle band in the same way.
    static constexpr std::int64_t largeVocabThreshold = 10;
    static constexpr std::int64_t extraLargeVocabThreshold = 100;
    static constexpr std::int64_t baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr std::int64_t defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr std::int64_t shortWordMaxLength = 4;
    static constexpr bool useBkTree = false;
    static constexpr std::int64_t bkTreeMaxDistance = 3;

    // Read from the environment at every call (NIMB_CBW_TAPER_PIVOT, NIMB_CBW_TAPER_EXP,
    // NIMB_SPOTTER_MIN_SIM, NIMB_SPOTTER_MIN_SIM_MULTI, NIMB_SPOTTER_RESCUE).
    static std::int64_t defaultShortTermCbwTaperPivot();
    static float defaultShortTermCbwTaperExponent();
    static float defaultSpotterRescueMinSimilarity();
    static float defaultSpotterRescueMultiWordMinSimilarity();
    static bool defaultSpotterRescueEnabled();

    static VocabSizeConfig rescorerConfig(std::int64_t forVocabSize);

    // Gives nullopt unless the whole text is decimal digits after at most one sign and fits in 64
    // bits.
    static std::optional<std::int64_t> envInt(const char* name);
    // Gives nullopt for partly numeric text such as "0.5x", and for values out of range or not
    // finite.
    static std::optional<float> envFloat(const char* name);
    static std::optional<bool> envBool(const char* name);
};

}  // namespace nimbrel
