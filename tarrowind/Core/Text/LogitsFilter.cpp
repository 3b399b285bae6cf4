#include "tarrowind/Core/Text/LogitsFilter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pellomar/Utilities/Logging.hpp"
#include "pellomar/Utilities/MultiArrayUtilities.hpp"
#include "tarrowind/Core/Text/LogitMath.hpp"

namespace tarrowind {

namespace {

using orvanta::platform::signal::Float16;

const Float16 kNegativeInfinity = Float16::fromBits(0xFC00);

std::vector<LogitIndex> indexesOf(const std::vector<int>& ids) {
    std::vector<LogitIndex> out;
    out.reserve(ids.size());
    for (int id : ids) out.push_back({0, 0, id});
    return out;
}

float half(float value) {
    return static_cast<float>(Float16(value));
}

}  // namespace

SuppressTokensFilter::SuppressTokensFilter(std::vector<int> tokens)
    : suppressTokens(std::move(tokens)), suppressTokenIndexes(indexesOf(suppressTokens)) {
    if (std::any_of(suppressTokens.begin(), suppressTokens.end(), [](int id) { return id < 0; })) {
        pellomar::Logging::debug(
            "SuppressTokensFilter: ignoring negative ids in suppressTokens; the -1 sentinel (suppress default "
            "non-speech tokens) is not supported");
    }
}

MLMultiArray SuppressTokensFilter::filterLogits(const MLMultiArray& logits, const std::vector<int>&) {
    pellomar::fill(logits, suppressTokenIndexes, kNegativeInfinity);
    return logits;
}

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens tokens, int begin)
    : specialTokens(tokens), sampleBegin(begin),
      suppressTokenIndexes(indexesOf({tokens.whitespaceToken, tokens.endToken})) {}

MLMultiArray SuppressBlankFilter::filterLogits(const MLMultiArray& logits, const std::vector<int>& tokens) {
    if (static_cast<std::int64_t>(tokens.size()) == sampleBegin) {
        pellomar::fill(logits, suppressTokenIndexes, kNegativeInfinity);
    }
    return logits;
}

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens tokens, int begin, std::optional<int> maxInitial,
                                           bool multilingual)
    : specialTokens(tokens), sampleBegin(begin), maxInitialTimestampIndex(maxInitial),
      isModelMultilingual(multilingual) {}

std::optional<int> TimestampRulesFilter::effectiveSampleBegin(const std::vector<int>& tokens) const {
    if (!isModelMultilingual) return sampleBegin;
    const std::size_t look = std::min<std::size_t>(3, tokens.size());
    for (std::size_t p = 0; p < look; ++p) {
        if (tokens[p] == specialTokens.transcribeToken || tokens[p] == specialTokens.translateToken) {
            return std::max(static_cast<int>(p) + 1, sampleBegin);
        }
    }
    return std::nullopt;
}

MLMultiArray TimestampRulesFilter::filterLogits(const MLMultiArray& logits, const std::vector<int>& tokens) {
    lastNormaliser_.reset();
    const auto begin = effectiveSampleBegin(tokens);
    const auto n = static_cast<std::int64_t>(tokens.size());
    if (!begin || n < *begin) return logits;
    const int timeBegin = specialTokens.timeTokenBegin;
    const std::int64_t vocabulary = logits.count();

    pellomar::fill(logits, std::vector<LogitIndex>{{0, 0, specialTokens.noTimestampsToken}}, kNegativeInfinity);

    if (n > *begin) {
        const std::vector<int> sampled(tokens.begin() + *begin, tokens.end());
        const bool lastWasTimestamp = sampled.back() >= timeBegin;
        const bool penultimateWasTimestamp = sampled.size() < 2 || sampled[sampled.size() - 2] >= timeBegin;
        if (lastWasTimestamp) {
            if (penultimateWasTimestamp) {
                pellomar::fillLastDimension(logits, timeBegin, vocabulary, kNegativeInfinity);
            } else {
                pellomar::fillLastDimension(logits, 0, specialTokens.endToken, kNegativeInfinity);
            }
        }
        std::optional<int> lastTimestamp;
        for (int token : sampled) {
            if (token >= timeBegin) lastTimestamp = token;
        }
        if (lastTimestamp) {
            const int limit = (lastWasTimestamp && !penultimateWasTimestamp) ? *lastTimestamp : *lastTimestamp + 1;
            pellomar::fillLastDimension(logits, timeBegin, limit, kNegativeInfinity);
        }
    }

    if (sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logits, timeBegin)) {
        lastNormaliser_.reset();
        pellomar::fillLastDimension(logits, 0, timeBegin, kNegativeInfinity);
    }
    return logits;
}

namespace {

// The rule compares two log-probabilities, each rounded to half precision:
// the timestamps' together and the best text token's. Both are their logit
// side (log-sum-exp of the timestamp logits, the best text logit, less the
// maximum) less the same normaliser log(sum), which lies between 0 and
// log(count): the maximum's own term is 1 and no term is above 1. Rounding
// moves a side by at most |side| 2^-11 (plus a little for the float sums),
// so when the logit sides are further apart than those moves over the whole
// range, the answer is known without the normaliser, a pass over the whole
// vocabulary. Out of that margin, or with anything not finite, no answer.
std::optional<bool> settledWithoutNormaliser(std::span<const float> timestamps, float textLogit, float maximum,
                                             std::size_t count) {
    const float text = textLogit - maximum;
    const float timestampLogit = logitMath::maximum(timestamps);
    if (!std::isfinite(text) || !std::isfinite(timestampLogit)) return std::nullopt;
    const float timestampSide =
        (timestampLogit - maximum) + std::log(logitMath::sumOfExp(timestamps, timestampLogit));
    if (!std::isfinite(timestampSide)) return std::nullopt;  // NaN entries among the timestamps
    // Far from the half range's limits, where rounding stops being relative.
    if (std::fabs(timestampSide) > 1000 || std::fabs(text) > 1000) return std::nullopt;
    const float range = std::log(static_cast<float>(count)) + 0.01F;
    const float margin = (2 * std::fabs(timestampSide) + std::fabs(text) + 5 * range + 50) / 1024 + 0.01F;
    if (timestampSide - text > margin) return true;
    if (text - timestampSide > margin) return false;
    return std::nullopt;
}

}  // namespace

bool TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const MLMultiArray& logits,
                                                                                int timeTokenBegin) const {
    const std::int64_t zeros[] = {0, 0, timeTokenBegin};
    const std::int64_t offset = pellomar::linearOffset(logits, std::span<const std::int64_t>(zeros));
    const std::int64_t count = logits.count();
    if (!logits.isContiguous() || logits.dataType() != orvanta::platform::ml::MLMultiArrayDataType::float16 ||
        count <= 0) {
        pellomar::Logging::error("Cannot create `logprobsInputDescriptor`");
        return false;
    }
    const Float16* values = logits.data<Float16>();

    if (offset < 0 || offset >= count) {
        pellomar::Logging::error("Cannot create `logSumExpInputDescriptor`");
        return false;
    }
    if (offset == 0) {
        pellomar::Logging::error("Cannot create `maxTextTokenLogProbInputDescriptor`");
        return false;
    }

    // Log-softmax, each result a half-precision value. Rounding keeps order,
    // so the best text entry is rounded once instead of every entry; only
    // the timestamp entries are rounded one by one.
    std::vector<float>& widened = widened_;
    widened.resize(static_cast<std::size_t>(count));
    const std::span<const Float16> halves(values, static_cast<std::size_t>(count));
    const auto split = static_cast<std::size_t>(offset);
    const float textLogit = logitMath::widenMaximum(halves.first(split), std::span<float>(widened).first(split));
    const float maximum =
        std::max(textLogit, logitMath::widenMaximum(halves.subspan(split), std::span<float>(widened).subspan(split)));
    const std::span<const float> all(widened);
    if (const auto settled = settledWithoutNormaliser(all.subspan(split), textLogit, maximum, all.size())) {
        lastNormaliser_ = logitMath::Normaliser{values, maximum, std::nullopt, widened.data()};
        return *settled;
    }
    const float sum = logitMath::sumOfExp(all, maximum);
    lastNormaliser_ = logitMath::Normaliser{values, maximum, sum, widened.data()};
    const float logSum = std::log(sum);
    // The timestamp entries' log-probabilities, each rounded to half precision.
    std::vector<float>& timestamps = timestampLogProbs_;
    timestamps.resize(static_cast<std::size_t>(count - offset));
    logitMath::shiftToHalf(all.subspan(static_cast<std::size_t>(offset)), maximum, logSum, timestamps);

    const float timestampMax = logitMath::maximum(timestamps);
    float timestampLogSum = timestampMax;
    if (std::isfinite(timestampMax)) {
        float total = 0;
        // Forbidden timestamps add exp(-inf) = 0: they are passed over.
        for (const float logProb : timestamps) {
            if (logProb != -std::numeric_limits<float>::infinity()) total += std::exp(logProb - timestampMax);
        }
        timestampLogSum = half(timestampMax + std::log(total));
    }
    const float textMax = half(textLogit - maximum - logSum);
    return timestampLogSum > textMax;
}

namespace {

std::vector<LogitIndex> nonLanguageIndexes(int logitsDim, const std::set<int>& languageTokens) {
    std::vector<LogitIndex> out;
    for (int id = 0; id < logitsDim; ++id) {
        if (!languageTokens.contains(id)) out.push_back({0, 0, id});
    }
    return out;
}

}  // namespace

LanguageLogitsFilter::LanguageLogitsFilter(std::set<int> languageTokens, int dim, int begin)
    : allLanguageTokens(std::move(languageTokens)), logitsDim(dim), sampleBegin(begin),
      nonLanguageTokenIndexes(nonLanguageIndexes(dim, allLanguageTokens)) {}

MLMultiArray LanguageLogitsFilter::filterLogits(const MLMultiArray& logits, const std::vector<int>& tokens) {
    if (static_cast<std::int64_t>(tokens.size()) >= sampleBegin) {
        pellomar::fill(logits, nonLanguageTokenIndexes, kNegativeInfinity);
    }
    return logits;
}

}  // namespace tarrowind
