#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcLogProbs.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/ML/MLFeatureValue.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace nimbrel {

// Spots the terms of a vocabulary in audio: the CTC models run once over the
// audio, then every term is searched in the log-probabilities. Immutable.
class CtcKeywordSpotter {
public:
    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score = 0;  // mean log-probability per token
        std::int64_t totalFrames = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;  // one past the last frame that emitted a token
        double startTime = 0;
        double endTime = 0;
        bool operator==(const KeywordDetection&) const = default;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        CtcLogProbs logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
    };

    struct ConstrainedMatch {
        float score = 0;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
        bool operator==(const ConstrainedMatch&) const = default;
    };

    static constexpr int sampleRate = 16000;
    static constexpr int maxModelSamples = 240000;     // the models' fixed 15 s input
    static constexpr int chunkOverlapSamples = 32000;  // 2 s

    CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

    std::int64_t blankId() const noexcept { return blankId_; }
    const CtcModels& models() const noexcept { return models_; }

    // Blocking (runs the models); throws what the computation throws.
    SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;
    SpotKeywordsResult spotKeywordsFromLogProbs(const CtcLogProbs& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;
    // The best placement of the tokens inside frames [searchStartFrame, searchEndFrame).
    ConstrainedMatch ctcWordSpotConstrained(const CtcLogProbs& logProbs, std::span<const std::int64_t> keywordTokens,
                                            std::int64_t searchStartFrame, std::int64_t searchEndFrame) const;

    static CtcLogProbs applyLogSoftmax(const CtcLogProbs& rawLogits, std::int64_t blankId, float temperature, float blankBias);

    // The steps of the log-probability computation, public for their tests.
    struct CtcLogProbResult {
        CtcLogProbs logProbs;
        double frameDuration = 0;
        std::int64_t totalFrames = 0;
        std::int64_t audioSamplesUsed = 0;
    };
    CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;
    CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples) const;
    std::pair<orvanta::platform::ml::MLMultiArray, std::int64_t> prepareAudioArray(std::span<const float> samples) const;
    static orvanta::platform::ml::MLDictionaryFeatureProvider makeAudioFeatureProvider(
        const orvanta::platform::ml::MLMultiArray& audio, std::int64_t length);
    static orvanta::platform::ml::MLDictionaryFeatureProvider makeEncoderInput(
        const orvanta::platform::ml::MLMultiArray& melFeatures, std::optional<std::int64_t> melLength);
    CtcLogProbs makeLogProbs(const orvanta::platform::ml::MLMultiArray& from, float temperature, float blankBias) const;
    static std::vector<float> logSoftmax(std::span<const float> row, float temperature);
    static CtcLogProbs trimLogProbs(CtcLogProbs matrix, std::int64_t audioSampleCount);
    // The [start, end) sample ranges of the chunks of longer audio.
    static std::vector<std::pair<std::int64_t, std::int64_t>> chunkRanges(std::int64_t sampleCount);
    // Joins chunk results, averaging the frames both sides of a seam saw.
    static CtcLogProbResult mergeChunkResults(const std::vector<CtcLogProbResult>& chunks, std::int64_t sampleCount);

private:
    std::vector<KeywordDetection> termPass(const CtcLogProbs& logProbs, double frameDuration,
                                           const CustomVocabularyContext& customVocabulary,
                                           std::optional<float> minScore) const;

    AppLogger logger_;
    CtcModels models_;
    std::int64_t blankId_ = 0;
    bool debugMode_ = false;
    float temperature_ = 1.0f;
    float blankBias_ = 0.0f;
};

}  // namespace nimbrel
