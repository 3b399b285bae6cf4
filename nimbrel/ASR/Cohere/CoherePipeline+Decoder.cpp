/*
 * Decodes encoder states into token ids one step at a time, and turns token ids into text.
 * decodeCacheExternal holds the key and value caches outside the model: each step feeds one token
 * with the caches, picks the best next token from the scores, and carries the returned caches into
 * the next step. The prompt is fed first, then the tokens chosen so far. The mask builders, the
 * logit copy and the two repetition rules serve that loop, while convertTokensToText works
 * separately on finished ids.
 */
#include "nimbrel/ASR/Cohere/CoherePipeline.hpp"

#include "platform/Foundation/Utf8.hpp"
#include "platform/Signal/Vector.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace nimbrel {

namespace {

namespace ml = orvanta::platform::ml;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// Fits a 16-bit float, whose largest magnitude is 65504, so masks can be built in either float
// type. kCohereBanned would not fit, and is written only to scores already copied into 32-bit
// floats.
constexpr float kCohereMasked = -10000.0f;
constexpr float kCohereBanned = -1e9f;

// The element type of the decoder's first key cache, 16-bit float when it declares none.
MLMultiArrayDataType decoderCacheType(const ml::MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("k_cache_0");
    if (found != inputs.end() && found->second.type == ml::MLFeatureType::multiArray && found->second.multiArrayConstraint)
        return found->second.multiArrayConstraint->dataType;
    return MLMultiArrayDataType::float16;
}

// Writes one value into every element from `first` on (dense 1 x ... x n masks).
void fillMaskTail(const MLMultiArray& array, std::int64_t first, float value) {
    // Const covers the array handle here, not its elements, which are written. A start at or past
    // the end changes nothing, so a mask with no tail needs no special case.
    const std::int64_t count = array.count();
    if (first >= count) return;
    if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float16) {
        std::fill(array.data<ml::Float16>() + first, array.data<ml::Float16>() + count, ml::Float16(value));
    } else if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
        std::fill(array.data<float>() + first, array.data<float>() + count, value);
    } else {
        for (std::int64_t i = first; i < count; ++i) array.setValue(i, value);
    }
}

MLMultiArray scalarInt32(std::int32_t value) {
    MLMultiArray array({1, 1}, MLMultiArrayDataType::int32);
    *array.data<std::int32_t>() = value;
    return array;
}

[[noreturn]] void failDecoding(std::string message) { throw CohereAsrError(CohereAsrError::DecodingFailed{std::move(message)}); }

}  // namespace

// Open positions hold 0 and the padding after the valid frames holds the large negative value.
// With 438 encoder frames and 100 valid, elements 0 to 99 are 0 and 100 to 437 are masked.
MLMultiArray CoherePipeline::buildCrossAttentionMask(int encoderSeqLen, int encoderValid, MLMultiArrayDataType dtype) {
    MLMultiArray mask({1, 1, 1, std::max(encoderSeqLen, 0)}, dtype);
    zeroFill(mask);
    // A negative valid count is raised to 0, which masks the whole row.
    if (encoderValid < encoderSeqLen) fillMaskTail(mask, std::max(encoderValid, 0), kCohereMasked);
    return mask;
}

// Without the static form the mask grows with the step and is all zeros: step 3 gives width 4. The
// static form always has maxSeqLen elements, and at step 3 keeps 0 to 3 open and masks the rest.
MLMultiArray CoherePipeline::buildSelfAttentionMask(int step, bool useStatic, MLMultiArrayDataType dtype) {
    if (!useStatic) {
        MLMultiArray mask({1, 1, 1, std::max(step + 1, 1)}, dtype);
        zeroFill(mask);
        return mask;
    }
    MLMultiArray mask({1, 1, 1, CohereAsrConfig::maxSeqLen}, dtype);
    zeroFill(mask);
    fillMaskTail(mask, std::max(step + 1, 0), kCohereMasked);
    return mask;
}

void CoherePipeline::zeroFill(const MLMultiArray& array) {
    const auto type = array.dataType();
    // Clearing bytes is right for these three types because their zero is all zero bits. Other
    // types and strided layouts go through setValue.
    const bool bulk = type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32 || type == MLMultiArrayDataType::int32;
    if (bulk && array.isContiguous()) {
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * ml::elementSize(type));
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, 0.0);
}

// Gives the scores one type whatever the model returns, so the repetition rules and the maximum
// search work on plain floats.
std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& array) {
    std::vector<float> out(static_cast<std::size_t>(array.count()));
    if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
    } else if (array.isContiguous() && array.dataType() == MLMultiArrayDataType::float16) {
        orvanta::platform::signal::convertToFloat32({array.data<ml::Float16>(), out.size()}, out);
    } else {
        // Any other type or a strided layout: element by element, in logical order.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    }
    return out;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, std::span<const int> history, float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    // The set makes the penalty apply once per id, however often it occurred.
    const std::set<int> seen(history.begin(), history.end());
    for (const int id : seen) {
        if (id < 0 || static_cast<std::size_t>(id) >= scores.size()) continue;
        float& s = scores[static_cast<std::size_t>(id)];
        // Dividing a negative score would raise it, so the sign decides. With penalty 1.25, a
        // score of 2.5 falls to 2.0 and -2.0 falls to -2.5.
        s = s >= 0 ? s / penalty : s * penalty;
    }
}

// Bans each token that would complete an n-gram already in the history. With n = 3 and history 5 6
// 7 5 6, the tail 5 6 also occurs at the start, followed by 7, so 7 is banned.
void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, std::span<const int> history, int n) {
    const std::size_t m = history.size();
    // A history shorter than n - 1 has no full tail, and m - context below would wrap around.
    // Testing n < 1 first also keeps a negative n out of the cast.
    if (n < 1 || m + 1 < static_cast<std::size_t>(n)) return;
    const auto ban = [&](int id) {
        if (id >= 0 && static_cast<std::size_t>(id) < scores.size()) scores[static_cast<std::size_t>(id)] = kCohereBanned;
    };
    if (n == 1) {
        for (const int id : history) ban(id);
        return;
    }
    const std::size_t context = static_cast<std::size_t>(n) - 1;
    const auto tail = history.subspan(m - context);
    // The bound keeps history[j + context] in range and stops before the tail would match itself.
    for (std::size_t j = 0; j + static_cast<std::size_t>(n) <= m; ++j) {
        if (std::equal(tail.begin(), tail.end(), history.begin() + static_cast<std::ptrdiff_t>(j))) ban(history[j + context]);
    }
}

// Reads pieces of the form <0xE2> into one byte: E and 2 give 14 * 16 + 2 = 226. Anything else
// yields nullopt and is treated as ordinary text by the caller.
std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    if (piece.size() != 6 || piece.substr(0, 3) != "<0x" || piece.back() != '>') return std::nullopt;
    int value = 0;
    for (const char c : piece.substr(3, 2)) {
        int digit = 0;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<std::uint8_t>(value);
}

std::string CoherePipeline::convertTokensToText(std::span<const int> tokenIds, const std::unordered_map<int, std::string>& vocabulary) {
    if (tokenIds.empty()) return {};
    std::string text;
    std::string bytes;
    // Byte pieces are gathered and decoded as a run, since one UTF-8 character may span several
    // tokens: <0xC3> and <0xA9> form a single letter. Decoded one by one, each would be invalid.
    const auto flush = [&] {
        if (bytes.empty()) return;
        text += orvanta::platform::encodeUtf8(orvanta::platform::decodeUtf8Lossy(bytes));
        bytes.clear();
    };
    for (const int id : tokenIds) {
        if (id < 5) continue;
        const auto found = vocabulary.find(id);
        // Skipped ids do not flush, so byte pieces on either side of one still join.
        if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(found->second)) {
            bytes.push_back(static_cast<char>(*byte));
            continue;
        }
        // Pending bytes must go out before this piece to keep the token order.
        flush();
        text += found->second;
    }
    flush();

    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // These three bytes are U+2581, the mark that SentencePiece vocabularies use for a space.
        if (text.compare(i, 3, "\xE2\x96\x81") == 0) {
            spaced.push_back(' ');
            i += 3;
        } else {
            spaced.push_back(text[i++]);
        }
    }
    // Trimming works on code points rather than bytes, so a space of several bytes is removed
    // whole.
    auto scalars = orvanta::platform::decodeUtf8Lossy(spaced);
    std::size_t first = 0, end = scalars.size();
    while (first < end && orvanta::platform::isUnicodeSpaceOrTab(scalars[first])) ++first;
    while (end > first && orvanta::platform::isUnicodeSpaceOrTab(scalars[end - 1])) --end;
    return orvanta::platform::encodeUtf8(std::u32string_view(scalars).substr(first, end - first));
}

// Greedy decoding with no search: each step takes the single best score after the repetition
// rules. Ends at the end token, at maxNewTokens, or when the caches' maxSeqLen positions are used
// up.
CoherePipeline::DecodeResult CoherePipeline::decodeCacheExternal(const MLMultiArray& encoderHidden, int encoderValidFrames,
                                                                 CohereAsrConfig::Language language, int maxNewTokens,
                                                                 float repetitionPenalty, int noRepeatNgram, const ml::MLModel& decoder,
                                                                 bool useStaticSelfMask) {
    using namespace CohereAsrConfig;
    DecodeResult result;
    if (maxNewTokens <= 0) return result;
    if (encoderHidden.shape().size() < 2) failDecoding("Encoder hidden states have no time axis");

    // The caches and both masks are all built in this type, and the caches the decoder returns
    // must match it.
    const auto cacheType = decoderCacheType(decoder);
    const std::vector<std::int64_t> cacheShape{1, numDecoderHeads, maxSeqLen, headDim};
    std::vector<MLMultiArray> keys, values;
    for (int i = 0; i < numDecoderLayers; ++i) {
        keys.emplace_back(cacheShape, cacheType);
        values.emplace_back(cacheShape, cacheType);
        zeroFill(keys.back());
        zeroFill(values.back());
    }
    const int encoderSeqLen = static_cast<int>(encoderHidden.shape()[1]);
    const auto crossMask = buildCrossAttentionMask(encoderSeqLen, encoderValidFrames, cacheType);

    const auto prompt = promptSequence(language);
    // With a prompt of 10 tokens and maxNewTokens 50, the loop takes 59 steps: k = 9 gives the
    // first token and k = 58 the fiftieth. The sum is formed in long long so a large maxNewTokens
    // cannot overflow before the cap.
    const int promptLength = static_cast<int>(prompt.size());
    // The first generated token comes from the last prompt step, so
    // maxNewTokens tokens take promptLength - 1 + maxNewTokens steps.
    const int steps = static_cast<int>(std::min<long long>(static_cast<long long>(promptLength) - 1 + maxNewTokens, maxSeqLen));

    std::vector<int> history;
    int fed = prompt[0];
    for (int k = 0; k < steps; ++k) {
        ml::MLDictionaryFeatureProvider inputs;
        inputs.set("input_id", ml::MLFeatureValue(scalarInt32(fed)));
        inputs.set("position_id", ml::MLFeatureValue(scalarInt32(k)));
        inputs.set("encoder_hidden_states", ml::MLFeatureValue(encoderHidden));
        inputs.set("cross_attention_mask", ml::MLFeatureValue(crossMask));
        // Depends on the step and is rebuilt each time, unlike the cross mask, which is fixed for
        // the whole window.
        inputs.set("attention_mask", ml::MLFeatureValue(buildSelfAttentionMask(k, useStaticSelfMask, cacheType)));
        for (int i = 0; i < numDecoderLayers; ++i) {
            inputs.set("k_cache_" + std::to_string(i), ml::MLFeatureValue(keys[static_cast<std::size_t>(i)]));
            inputs.set("v_cache_" + std::to_string(i), ml::MLFeatureValue(values[static_cast<std::size_t>(i)]));
        }
        const auto outputs = decoder.prediction(inputs);

        const auto* logits = outputs.find("logits");
        if (!logits || !logits->multiArrayIfAny()) failDecoding("Decoder output missing 'logits'");
        auto scores = copyLogitsFloat32(*logits->multiArrayIfAny());
        if (scores.empty()) failDecoding("Decoder output 'logits' is empty");

        // The fed token is part of the sequence the next token extends.
        history.push_back(fed);
        // The history includes the prompt, so prompt ids are penalised and count towards n-grams
        // too.
        applyRepetitionPenalty(scores, history, repetitionPenalty);
        applyNoRepeatNgram(scores, history, noRepeatNgram);
        const int chosen = static_cast<int>(orvanta::platform::signal::maximumWithIndex(scores).index);

        // Choices made during earlier prompt steps are dropped, because the next token is already
        // known.
        if (k >= promptLength - 1) {
            // The end token is not stored, and returning here bypasses the step-limit flag set
            // after the loop.
            if (chosen == SpecialTokens::eosToken) return result;
            result.tokens.push_back(chosen);
            if (static_cast<int>(result.tokens.size()) >= maxNewTokens) break;
        }
        // The last step needs no caches, so their outputs are not looked up.
        if (k + 1 == steps) break;

        for (int i = 0; i < numDecoderLayers; ++i) {
            const auto* key = outputs.find("k_cache_" + std::to_string(i) + "_out");
            const auto* value = outputs.find("v_cache_" + std::to_string(i) + "_out");
            if (!key || !value || !key->multiArrayIfAny() || !value->multiArrayIfAny())
                failDecoding("Missing updated cache for layer " + std::to_string(i));
            for (const auto* array : {key->multiArrayIfAny(), value->multiArrayIfAny()}) {
                // These arrays become the next step's inputs, so a mismatch is reported here with
                // its layer.
                if (array->shape() != cacheShape || array->dataType() != cacheType)
                    failDecoding("Updated cache for layer " + std::to_string(i) + " has the wrong shape or type");
            }
            keys[static_cast<std::size_t>(i)] = *key->multiArrayIfAny();
            values[static_cast<std::size_t>(i)] = *value->multiArrayIfAny();
        }
        // Feeds the prompt to its end, then the decoder's own choices.
        fed = k + 1 < promptLength ? prompt[static_cast<std::size_t>(k + 1)] : chosen;
    }
    // Out of steps or tokens without the end token.
    result.reachedStepLimit = true;
    return result;
}

}  // namespace nimbrel
