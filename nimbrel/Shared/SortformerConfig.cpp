/*
 * Builds the diarisation settings and offers named presets. Each preset accessor passes its few
 * distinguishing numbers through preset to make, which corrects lengths that would not fit
 * together. The result is a function-local static, built on first use and shared by reference from
 * then on. The remaining methods derive frame counts and durations from the stored fields.
 */
#include "nimbrel/Shared/SortformerConfig.hpp"

#include <algorithm>

namespace nimbrel {

using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

namespace {

// Fixes what the presets share: fp16, one frame of left context, a speaker cache of 188, three
// silence frames per speaker and debug mode off. Thresholds and rates come from a
// default-constructed configuration, so changing those defaults changes every preset.
SortformerConfig preset(Variant variant, std::int64_t chunkLen, std::int64_t rightContext, std::int64_t fifoLen,
                        std::int64_t updatePeriod) {
    const SortformerConfig defaults;
    return SortformerConfig::make(variant, ModelPrecision::fp16, chunkLen, 1, rightContext, fifoLen, 188, updatePeriod,
                                  defaults.silenceThreshold, 3, defaults.predScoreThreshold, defaults.scoresBoostLatest,
                                  defaults.strongBoostRate, defaults.weakBoostRate, defaults.minPosScoresRate, false);
}

}  // namespace

SortformerConfig SortformerConfig::make(std::optional<Variant> modelVariant, ModelPrecision precision,
                                        std::int64_t chunkLen, std::int64_t chunkLeftContext,
                                        std::int64_t chunkRightContext, std::int64_t fifoLen, std::int64_t spkcacheLen,
                                        std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                        std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                        float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                        float minPosScoresRate, bool debugMode) {
    SortformerConfig c;
    c.modelVariant = modelVariant;
    c.precision = precision;
    // A chunk length of zero or less becomes 1. This must precede the update period, which is
    // computed from the corrected value.
    c.chunkLen = std::max<std::int64_t>(1, chunkLen);
    c.chunkLeftContext = chunkLeftContext;
    c.chunkRightContext = chunkRightContext;
    c.fifoLen = fifoLen;
    c.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
    // The cache has room for at least one frame more than the silence frames, times four: with 3
    // silence frames the minimum is (3 + 1) * 4 = 16, so the presets' 188 stands.
    c.spkcacheLen = std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * 4);
    // The period is capped at queue plus chunk, then raised to at least one chunk. For chunk 6,
    // queue 40 and a requested 31, min(46, 31) = 31 stays; a request of 100 would become 46 and a
    // request of 2 would become 6.
    c.spkcacheUpdatePeriod = std::max(c.chunkLen, std::min(fifoLen + c.chunkLen, spkcacheUpdatePeriod));
    c.silenceThreshold = silenceThreshold;
    c.predScoreThreshold = predScoreThreshold;
    c.scoresBoostLatest = scoresBoostLatest;
    c.strongBoostRate = strongBoostRate;
    c.weakBoostRate = weakBoostRate;
    c.minPosScoresRate = minPosScoresRate;
    c.debugMode = debugMode;
    return c;
}

const SortformerConfig& SortformerConfig::defaultConfig() { return fastV2_1(); }
const SortformerConfig& SortformerConfig::fastV2() {
    static const SortformerConfig c = preset(Variant::fastV2, 6, 7, 40, 31);
    return c;
}
const SortformerConfig& SortformerConfig::fastV2_1() {
    static const SortformerConfig c = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return c;
}
const SortformerConfig& SortformerConfig::balancedV2() {
    static const SortformerConfig c = preset(Variant::balancedV2, 6, 7, 188, 144);
    return c;
}
const SortformerConfig& SortformerConfig::balancedV2_1() {
    static const SortformerConfig c = preset(Variant::balancedV2_1, 6, 7, 188, 144);
    return c;
}
const SortformerConfig& SortformerConfig::highContextV2() {
    // The period equals the chunk length, the lowest value make allows here.
    static const SortformerConfig c = preset(Variant::highContextV2, 340, 40, 40, 340);
    return c;
}
const SortformerConfig& SortformerConfig::highContextV2_1() {
    static const SortformerConfig c = preset(Variant::highContextV2_1, 340, 40, 40, 340);
    return c;
}
const SortformerConfig& SortformerConfig::efficientV2_1() {
    static const SortformerConfig c = preset(Variant::efficientV2_1, 25, 7, 40, 31);
    return c;
}

float SortformerConfig::frameDurationSeconds() const noexcept {
    // Converting before dividing keeps the fraction that integer division would discard.
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

std::int64_t SortformerConfig::chunkMelFrames() const noexcept {
    // Both contexts are included, unlike in coreFrames: the fast presets span 6 + 1 + 7 = 14
    // frames before the multiplication, the high-context ones 340 + 1 + 40 = 381.
    return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
}

std::int64_t SortformerConfig::coreFrames() const noexcept { return subsamplingFactor * chunkLen; }

bool SortformerConfig::isCompatible(const SortformerConfig& other) const noexcept {
    // Only sizes are compared, not variant, precision or thresholds. fastV2 and fastV2_1 therefore
    // match, while fastV2 and balancedV2 differ in queue length, 40 against 188. Chunk and
    // contexts count only as a sum, so different splits of the same total also match.
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

}  // namespace nimbrel
