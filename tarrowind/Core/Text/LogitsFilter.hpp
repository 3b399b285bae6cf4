#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/ML/MLMultiArray.hpp"
#include "tarrowind/Core/Text/LogitMath.hpp"
#include "tarrowind/Core/WhisperTokenizer.hpp"

namespace tarrowind {

using orvanta::platform::ml::MLMultiArray;

// The coordinates [0, 0, id] of one token's logit.
using LogitIndex = std::vector<std::int64_t>;

// A step of the decoder's logits pipeline: it forbids tokens (sets their
// half-precision logits [1, 1, V] to negative infinity, in place) from the
// tokens decoded so far, and returns the same array. Filters never throw.
class LogitsFiltering {
public:
    virtual ~LogitsFiltering() = default;
    virtual MLMultiArray filterLogits(const MLMultiArray& logits, const std::vector<int>& tokens) = 0;
};

// Forbids a fixed list of ids at every step; ids outside the vocabulary
// (negative ones included) are skipped.
class SuppressTokensFilter : public LogitsFiltering {
public:
    explicit SuppressTokensFilter(std::vector<int> suppressTokens);
    MLMultiArray filterLogits(const MLMultiArray& logits, const std::vector<int>& tokens) override;

    const std::vector<int> suppressTokens;
    const std::vector<LogitIndex> suppressTokenIndexes;
};

// Forbids a lone space and end-of-text as the first sampled token.
class SuppressBlankFilter : public LogitsFiltering {
public:
    SuppressBlankFilter(SpecialTokens specialTokens, int sampleBegin);
    MLMultiArray filterLogits(const MLMultiArray& logits, const std::vector<int>& tokens) override;

    const SpecialTokens specialTokens;
    const int sampleBegin;
    const std::vector<LogitIndex> suppressTokenIndexes;
};

// The grammar of timestamp tokens: pairs, no decrease, no text right after an
// opening timestamp, and a timestamp forced when timestamps together are more
// likely than the best other token.
class TimestampRulesFilter : public LogitsFiltering {
public:
    TimestampRulesFilter(SpecialTokens specialTokens, int sampleBegin, std::optional<int> maxInitialTimestampIndex,
                         bool isModelMultilingual);
    MLMultiArray filterLogits(const MLMultiArray& logits, const std::vector<int>& tokens) override;

    // The normaliser worked out by the last call, when the logits left it as
    // they were normalised (no text tokens forbidden afterwards); a sampler
    // of the same logits can take it instead of a second pass.
    std::optional<logitMath::Normaliser> lastNormaliser() const { return lastNormaliser_; }

    const SpecialTokens specialTokens;
    const int sampleBegin;
    // Kept for the caller; no rule reads it.
    const std::optional<int> maxInitialTimestampIndex;
    const bool isModelMultilingual;

private:
    std::optional<int> effectiveSampleBegin(const std::vector<int>& tokens) const;
    bool sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const MLMultiArray& logits, int timeTokenBegin) const;
    // Reused across steps for the widened logits.
    mutable std::vector<float> widened_;
    mutable std::vector<float> timestampLogProbs_;
    mutable std::optional<logitMath::Normaliser> lastNormaliser_;
};

// Leaves only language tokens open once sampling has begun.
class LanguageLogitsFilter : public LogitsFiltering {
public:
    LanguageLogitsFilter(std::set<int> allLanguageTokens, int logitsDim, int sampleBegin);
    MLMultiArray filterLogits(const MLMultiArray& logits, const std::vector<int>& tokens) override;

    const std::set<int> allLanguageTokens;
    const int logitsDim;
    const int sampleBegin;
    const std::vector<LogitIndex> nonLanguageTokenIndexes;
};

}  // namespace tarrowind
