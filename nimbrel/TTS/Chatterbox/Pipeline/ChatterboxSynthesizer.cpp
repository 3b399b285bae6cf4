/*
 * Turns text into audio samples by running four models in turn: prefill, decode, flow and vocoder.
 * The prefill takes a two-row batch, with and without the text, and its caches seed a decoder
 * state. A loop then samples a token from the latest logits and feeds it back to the decoder until
 * a stop token or the step limit. The collected speech tokens become a mel spectrogram and then
 * samples. One random generator runs through token sampling, flow noise and vocoder noise in that
 * order, so adding or moving a draw changes the audio for a given seed.
 */
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "nimbrel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxModelSupport.hpp"
#include "nimbrel/TTS/Shared/SplitMix64.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/ML/MLFeatureValue.hpp"
#include "platform/ML/MLMultiArray.hpp"

namespace nimbrel {

namespace chatterbox_synthesis {

using orvanta::platform::ml::MLDictionaryFeatureProvider;
using orvanta::platform::ml::MLFeatureValue;
using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;
using Constants = ChatterboxConstants;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t hidden = Constants::hiddenSize;
constexpr std::int64_t vocab = Constants::outputVocabSize;
constexpr std::int64_t context = Constants::maxContext;
constexpr std::int64_t melBins = 80;
constexpr std::int64_t melFrames = Constants::melFrameBucket;
constexpr std::int64_t hopSamples = Constants::samplesPerMelFrame;
constexpr std::int64_t harmonics = Constants::hiftHarmonics;
constexpr std::int64_t noiseSamples = melFrames * hopSamples;
// prefillAlignRows and decodeAlignRow divide by 3.0F, and the latter names groups 0 to 2, so this
// value can't change alone.
constexpr std::int64_t alignGroups = 3;
// Size of one layer's share of a key or value cache, passed to seedState as its layer spacing. The
// leading 2 matches the two batch rows.
constexpr std::int64_t layerElements = 2 * Constants::kvHeads * context * Constants::headDim;

// The steady clock doesn't jump when the system time is changed.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

MLMultiArray int32Scalar(std::int64_t value) {
    MLMultiArray array({1}, MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

// Null stands both for a missing name and for a value that is not an array, so callers test once.
// The pointer belongs to the provider's data and must not be used after the provider is released.
const MLMultiArray* output(const MLDictionaryFeatureProvider& outputs, const std::string& name) {
    const auto* value = outputs.find(name);
    return value != nullptr ? value->multiArrayIfAny() : nullptr;
}

// Every model output is read densely and must hold exactly what the stage
// indexes, so no read runs past it.
void readExactly(const MLMultiArray& array, const std::string& name, std::int64_t expected, std::vector<float>& values) {
    // values is overwritten before its size is checked, so after a size error it holds the refused
    // output.
    ChatterboxMLSupport::floatBuffer(array, values);
    if (static_cast<std::int64_t>(values.size()) != expected) {
        throw ChatterboxError::processingFailed("output \"" + name + "\" holds " + std::to_string(values.size()) +
                                                " values, expected " + std::to_string(expected));
    }
}

std::vector<float> readExactly(const MLMultiArray& array, const std::string& name, std::int64_t expected) {
    std::vector<float> values;
    readExactly(array, name, expected, values);
    return values;
}

// Adds instead of assigning, so a token row and a position row can be stacked in one slot, which
// must start at zero. Nothing is bounds-checked: row must lie in the table, and its rows must be
// at least hidden wide.
void addRow(float* to, const ChatterboxTables::Table& table, std::int64_t row) {
    const float* from = table.values.data() + row * table.cols;
    for (std::int64_t i = 0; i < hidden; ++i) to[i] += from[i];
}

// Row r of the prefill's alignment: the mean of the three groups.
std::vector<std::vector<float>> prefillAlignRows(const std::vector<float>& attn, std::int64_t contextLen) {
    std::vector<std::vector<float>> rows(2, std::vector<float>(static_cast<std::size_t>(contextLen)));
    for (std::int64_t r = 0; r < 2; ++r) {
        for (std::int64_t c = 0; c < contextLen; ++c) {
            float sum = 0;
            // The layout is group, row, position: group 2, row 1, position 5 sits at 2 * 2 *
            // context + context + 5. Only the first contextLen positions of each row are read, so
            // contextLen must not exceed context.
            for (std::int64_t g = 0; g < alignGroups; ++g) sum += attn[static_cast<std::size_t>(g * 2 * context + r * context + c)];
            rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = sum / 3.0F;
        }
    }
    return rows;
}

// A decode step yields one row per group, so group g starts at g * context. The caller's length
// grows by one each step, and its step limit keeps it below context.
std::vector<std::vector<float>> decodeAlignRow(const std::vector<float>& attn, std::int64_t contextLen) {
    std::vector<std::vector<float>> rows(1, std::vector<float>(static_cast<std::size_t>(contextLen)));
    for (std::int64_t c = 0; c < contextLen; ++c) {
        const auto at = [&](std::int64_t g) { return attn[static_cast<std::size_t>(g * context + c)]; };
        rows[0][static_cast<std::size_t>(c)] = (at(0) + at(1) + at(2)) / 3.0F;
    }
    return rows;
}

// The sampler's working buffers, kept per thread so a step allocates nothing.
struct SamplerScratch {
    // One weight per id, with 0 for an id that has been filtered out.
    std::vector<float> probs;
    // Ids with weight left, in increasing order.
    std::vector<std::int32_t> live;
    // Ids ranked by weight for the top-p cut.
    std::vector<std::int32_t> order;
    // An entry equal to stamp means that id was already penalised in the current call.
    std::vector<std::uint32_t> seen;
    std::uint32_t stamp = 0;
};

SamplerScratch& samplerScratch() {
    // Threads sampling at the same time don't share buffers. The contents are only meaningful
    // within one call, apart from seen and stamp, which carry over.
    thread_local SamplerScratch scratch;
    return scratch;
}

}  // namespace chatterbox_synthesis

// The models are moved in, but the tokenizer, tables and voice are kept as pointers, so the
// caller's objects must outlive this one.
ChatterboxSynthesizer::ChatterboxSynthesizer(orvanta::platform::ml::MLModel prefill,
                                             orvanta::platform::ml::MLModel decode,
                                             orvanta::platform::ml::MLModel flow,
                                             orvanta::platform::ml::MLModel vocoder,
                                             const ChatterboxTokenizer& tokenizer, const ChatterboxTables& tables,
                                             const ChatterboxTables::Voice& voice)
    : prefill_(std::move(prefill)),
      decode_(std::move(decode)),
      flow_(std::move(flow)),
      vocoder_(std::move(vocoder)),
      tokenizer_(&tokenizer),
      tables_(&tables),
      voice_(&voice) {
    // Every row the pipeline copies must exist.
    ChatterboxTables::validate(tables, voice);
}

// Applies the repetition penalty, temperature, softmax, min-p and top-p in that order, then draws
// one id. The caller's logits are changed in place. One random number is used per call, even if a
// single id remains, and empty logits give 0.
std::int32_t ChatterboxSynthesizer::sample(std::span<float> logits, std::span<const std::int32_t> generated,
                                           float temperature, float repetitionPenalty, float minP, float topP,
                                           std::uint64_t& rngState) {
    auto& scratch = chatterbox_synthesis::samplerScratch();
    const auto size = logits.size();
    if (repetitionPenalty != 1.0F) {
        // A fresh stamp marks the ids already penalised in this call.
        auto& seen = scratch.seen;
        // The stamp advances only if the buffer is large enough. When the buffer grows or the
        // stamp wraps to 0, the marks are cleared and the stamp restarts at 1, so 0 stays free to
        // mean unmarked and old marks can't match.
        if (seen.size() < size || ++scratch.stamp == 0) {
            seen.assign(std::max(seen.size(), size), 0);
            scratch.stamp = 1;
        }
        const std::uint32_t stamp = scratch.stamp;
        for (const auto id : generated) {
            // Ids outside the logits are skipped, and an id generated ten times is penalised once.
            if (id < 0 || static_cast<std::size_t>(id) >= size || seen[static_cast<std::size_t>(id)] == stamp) continue;
            seen[static_cast<std::size_t>(id)] = stamp;
            auto& logit = logits[static_cast<std::size_t>(id)];
            // Both branches lower the logit for a penalty above 1: with 1.2, 2.4 becomes 2.0 and
            // -1.0 becomes -1.2. Dividing a negative logit would raise it instead.
            logit = logit < 0 ? logit * repetitionPenalty : logit / repetitionPenalty;
        }
    }

    // The passes below keep the per-id operations and the order of every sum;
    // after min-p only the ids with weight left (`live`, increasing) are walked.
    std::vector<float>& probs = scratch.probs;
    probs.resize(size);
    std::vector<std::int32_t>& live = scratch.live;
    live.clear();
    if (size > 0) {
        // The first largest, as std::max_element finds it.
        float top;
        if (temperature != 1.0F) {
            // The lower bound keeps a temperature of 0 from dividing by zero. The scale is then
            // about a million, so a lead of 0.001 becomes about 1000 and the largest logit takes
            // practically all the weight.
            const float scale = 1.0F / std::max(temperature, 1e-6F);
            logits[0] *= scale;
            top = logits[0];
            for (std::size_t i = 1; i < size; ++i) {
                logits[i] *= scale;
                if (top < logits[i]) top = logits[i];
            }
        } else {
            top = *std::max_element(logits.begin(), logits.end());
        }
        float sum = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // With the largest logit subtracted, the exponent is at most 0, so finite logits can't
            // overflow and sum is at least 1. Logits {2, 1} give weights 1 and 0.368, then
            // probabilities 0.731 and 0.269.
            probs[i] = std::exp(logits[i] - top);
            sum += probs[i];
        }
        probs[0] /= sum;
        float largest = probs[0];
        for (std::size_t i = 1; i < size; ++i) {
            probs[i] /= sum;
            if (largest < probs[i]) largest = probs[i];
        }

        if (minP > 0) {
            // The cut is relative to the best id: with minP 0.05 and a largest probability of 0.6,
            // ids below 0.03 are dropped.
            const float floor = minP * largest;
            float kept = 0;
            for (std::size_t i = 0; i < size; ++i) {
                float& p = probs[i];
                if (p < floor) p = 0;
                kept += p;
                // The negated test is also true for NaN, so such an id stays in live, where p > 0
                // would have dropped it.
                if (!(p <= 0)) live.push_back(static_cast<std::int32_t>(i));
            }
            // Zeros stay zero under the division.
            if (kept > 0) {
                for (const auto id : live) probs[static_cast<std::size_t>(id)] /= kept;
            }
        } else {
            for (std::size_t i = 0; i < size; ++i) {
                if (!(probs[i] <= 0)) live.push_back(static_cast<std::int32_t>(i));
            }
        }
    }

    if (topP < 1.0F) {
        std::vector<std::int32_t>& order = scratch.order;
        order.clear();
        for (const auto id : live) {
            // Unlike the test that fills live, this one leaves NaN out, which would break the
            // ordering partial_sort needs.
            if (probs[static_cast<std::size_t>(id)] > 0) order.push_back(id);
        }
        // Largest first, equal ones by id (a stable sort's order); only the
        // head that reaches topP is sorted, widened as needed.
        const auto before = [&](std::int32_t a, std::int32_t b) {
            const float pa = probs[static_cast<std::size_t>(a)];
            const float pb = probs[static_cast<std::size_t>(b)];
            return pa > pb || (pa == pb && a < b);
        };
        float running = 0;
        std::size_t keep = order.size();
        std::size_t walked = 0, sorted = 0;
        // A flag, not keep: a cut at the last id leaves keep equal to the size.
        bool crossed = false;
        // The sorted head grows from 64 to 256 to 1024 ids and so on. Each round sorts only the
        // ids behind sorted, since those in front already rank higher, and running and walked
        // carry on from the round before.
        for (std::size_t head = 64; !crossed && walked < order.size(); head *= 4) {
            const std::size_t end = std::min(head, order.size());
            std::partial_sort(order.begin() + static_cast<std::ptrdiff_t>(sorted),
                              order.begin() + static_cast<std::ptrdiff_t>(end), order.end(), before);
            sorted = end;
            for (; walked < end; ++walked) {
                running += probs[static_cast<std::size_t>(order[walked])];
                // The id that reaches topP is itself kept: weights 0.5, 0.3 and 0.2 with topP 0.7
                // reach 0.8 at the second id, so keep is 2 and the survivors become 0.625 and
                // 0.375. If rounding keeps the sum below topP, all ids stay.
                if (running >= topP) {
                    keep = walked + 1;
                    crossed = true;
                    break;
                }
            }
        }
        // The tail may be unsorted, which doesn't matter because all of it is dropped.
        for (std::size_t i = keep; i < order.size(); ++i) probs[static_cast<std::size_t>(order[i])] = 0;
        float kept = 0;
        for (std::size_t i = 0; i < keep; ++i) kept += probs[static_cast<std::size_t>(order[i])];
        if (kept > 0) {
            for (std::size_t i = 0; i < keep; ++i) probs[static_cast<std::size_t>(order[i])] /= kept;
        }
        if (keep < order.size()) {
            std::erase_if(live, [&](std::int32_t id) { return probs[static_cast<std::size_t>(id)] <= 0; });
        }
    }

    // The generator is rebuilt from the caller's state and its new state handed back, so
    // successive calls continue one sequence.
    SplitMix64 rng(rngState);
    auto u = static_cast<float>(rng.nextUniform());
    rngState = rng.state;
    std::int32_t lastPositive = 0;
    for (const auto id : live) {
        const float p = probs[static_cast<std::size_t>(id)];
        if (p <= 0) continue;
        lastPositive = id;
        // Subtracts weights until u is used up: with 0.5, 0.3 and 0.2 and u = 0.6, the first id
        // leaves 0.1 and the second -0.2, so the second is returned.
        u -= p;
        if (u <= 0) return lastPositive;
    }
    // Rounding can leave the weights summing to slightly less than u; the last id with weight is
    // then the answer.
    return lastPositive;
}

// Language, text length and text ids are checked before a model runs, but speech that is too long
// is refused only after decoding, when its length is known. The decoder state and buffers are
// local to the call.
ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(const std::string& text, const std::string& language,
                                                                float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed) const {
    namespace cs = chatterbox_synthesis;
    using Constants = ChatterboxConstants;
    const auto& tables = *tables_;
    const auto& voice = *voice_;

    const auto code = orvanta::platform::asciiLowercased(language);
    if (!Constants::supportedLanguages.contains(code)) throw ChatterboxError::unsupportedLanguage(code);

    std::vector<std::int64_t> textIds{Constants::startTextToken};
    for (const auto id : tokenizer_->encode(ChatterboxTokenizer::puncNorm(text), code)) textIds.push_back(id);
    textIds.push_back(Constants::stopTextToken);
    const auto textCount = static_cast<std::int64_t>(textIds.size());
    const std::int64_t condRows = voice.condEmb.rows;
    // The 2 counts the start-of-speech rows, and textCount already includes the start and stop
    // ids. With 34 conditioning rows and 50 text ids the context is 34 + 50 + 2 = 86.
    const std::int64_t contextLen = condRows + textCount + 2;
    if (contextLen > Constants::prefillLength) {
        throw ChatterboxError::textTooLong(textCount, Constants::prefillLength - 2 - condRows);
    }
    // addRow reads the table unchecked, so a bad id has to be stopped here.
    for (const auto id : textIds) {
        if (id < 0 || id >= tables.textEmb.rows) {
            throw ChatterboxError::processingFailed("text id " + std::to_string(id) + " outside the text table");
        }
    }

    Result result;
    SplitMix64 rng(seed);

    // Prefill: conditioning, text (blanked in the unconditional row), two
    // start-of-speech embeddings.
    orvanta::platform::ml::MLMultiArray embeds({2, Constants::prefillLength, cs::hidden},
                                               orvanta::platform::ml::MLMultiArrayDataType::float32);
    {
        // Rows are added without clearing the array first, so this relies on it starting at zero.
        // Slots past contextLen are padding, and input_len tells the model where the real ones
        // end.
        float* base = embeds.data<float>();
        for (std::int64_t batch = 0; batch < 2; ++batch) {
            float* rowBase = base + batch * Constants::prefillLength * cs::hidden;
            std::copy(voice.condEmb.values.begin(), voice.condEmb.values.begin() + condRows * cs::hidden, rowBase);
            for (std::int64_t j = 0; j < textCount; ++j) {
                float* at = rowBase + (condRows + j) * cs::hidden;
                // Leaving out only the text embedding makes the text the sole difference between
                // the two batch rows, which the guidance below then amplifies.
                if (batch == 0) cs::addRow(at, tables.textEmb, textIds[static_cast<std::size_t>(j)]);
                cs::addRow(at, tables.textPos, j);
            }
            for (std::int64_t s = 0; s < 2; ++s) {
                float* at = rowBase + (condRows + textCount + s) * cs::hidden;
                cs::addRow(at, tables.speechEmb, Constants::startSpeechToken);
                // Both start rows use position 0. The token sampled at step k later takes position
                // k + 1, so the first one follows on at 1.
                cs::addRow(at, tables.speechPos, 0);
            }
        }
    }

    auto clock = cs::Clock::now();
    auto prefillOut = prefill_.prediction(orvanta::platform::ml::MLDictionaryFeatureProvider(
        {{"inputs_embeds", cs::MLFeatureValue(embeds)}, {"input_len", cs::MLFeatureValue(cs::int32Scalar(contextLen))}}));
    const orvanta::platform::ml::MLMultiArray* logitsOut = cs::output(prefillOut, "logits");
    const orvanta::platform::ml::MLMultiArray* alignOut = cs::output(prefillOut, "align_attn");
    const orvanta::platform::ml::MLMultiArray* kvK = cs::output(prefillOut, "kv_k");
    const orvanta::platform::ml::MLMultiArray* kvV = cs::output(prefillOut, "kv_v");
    if (logitsOut == nullptr || alignOut == nullptr || kvK == nullptr || kvV == nullptr) {
        throw ChatterboxError::processingFailed("prefill outputs missing");
    }
    result.prefillSeconds = cs::secondsSince(clock);

    // Step 0's outputs are kept; the caches go once they are in the state.
    auto prefillLogits = cs::readExactly(*logitsOut, "logits", 2 * cs::vocab);
    const auto prefillAlign = cs::readExactly(*alignOut, "align_attn", cs::alignGroups * 2 * cs::context);
    // A new state per call keeps one utterance's caches out of the next.
    auto state = decode_.makeState();
    ChatterboxMLSupport::seedState(state, *kvK, *kvV, Constants::layerCount, cs::layerElements);
    prefillOut = {};
    // These pointed into prefillOut, which has just been emptied.
    logitsOut = alignOut = kvK = kvV = nullptr;
    clock = cs::Clock::now();

    // The two positions bound the text within the context, the end excluded: 34 conditioning rows
    // and 50 text ids give 34 and 84.
    ChatterboxAlignmentAnalyzer analyzer(static_cast<int>(condRows), static_cast<int>(condRows + textCount),
                                         Constants::stopSpeechToken);
    // Starting with one token means generated.back() is valid on the first step.
    std::vector<std::int32_t> generated{Constants::startSpeechToken};
    std::vector<std::int32_t> speechTokens;
    // Keeps each decode position inside the context. With a context of 1000 and contextLen 86, at
    // most 913 steps run, and the last decode is at 86 + 912 = 998.
    const std::int64_t maxSteps = std::min<std::int64_t>(Constants::maxContext - 1 - contextLen, Constants::maxNewTokens);

    orvanta::platform::ml::MLMultiArray stepEmbeds({2, 1, cs::hidden}, orvanta::platform::ml::MLMultiArrayDataType::float32);
    const auto curLen = cs::int32Scalar(0);
    std::optional<orvanta::platform::ml::MLDictionaryFeatureProvider> decodeOut;
    std::vector<float> combined(static_cast<std::size_t>(cs::vocab));
    // The step inputs share storage with stepEmbeds and curLen, rewritten in place each step.
    const orvanta::platform::ml::MLDictionaryFeatureProvider stepInputs(
        {{"inputs_embeds", cs::MLFeatureValue(stepEmbeds)}, {"cur_len", cs::MLFeatureValue(curLen)}});
    std::vector<float> logits;
    std::vector<float> stepAlignValues;

    // Each pass reads the logits left by the prefill or the previous decode, samples a token from
    // them and decodes that token for the next pass.
    for (std::int64_t k = 0;; ++k) {
        std::vector<std::vector<float>> rows;
        if (k == 0) {
            logits = std::move(prefillLogits);
            rows = cs::prefillAlignRows(prefillAlign, contextLen);
        } else {
            const auto* stepLogits = cs::output(*decodeOut, "logits");
            const auto* stepAlign = cs::output(*decodeOut, "align_attn");
            if (stepLogits == nullptr || stepAlign == nullptr) throw ChatterboxError::processingFailed("decode outputs missing");
            cs::readExactly(*stepLogits, "logits", 2 * cs::vocab, logits);
            cs::readExactly(*stepAlign, "align_attn", cs::alignGroups * cs::context, stepAlignValues);
            rows = cs::decodeAlignRow(stepAlignValues, contextLen + k);
        }
        // Tested after the outputs are read, so a missing or wrongly sized output of the last
        // decode still throws.
        if (k == maxSteps) break;

        for (std::int64_t i = 0; i < cs::vocab; ++i) {
            const float cond = logits[static_cast<std::size_t>(i)];
            const float uncond = logits[static_cast<std::size_t>(cs::vocab + i)];
            // Pushes the logit away from the row without text: cond 2, uncond 1 and a weight of
            // 0.5 give 2.5. A weight of 0 leaves cond as it is.
            combined[static_cast<std::size_t>(i)] = cond + cfgWeight * (cond - uncond);
        }
        // Runs before sample, which rescales combined in place, and receives the token chosen in
        // the previous step.
        analyzer.step(combined, rows, generated.back());
        std::uint64_t rngState = rng.state;
        const auto token = sample(combined, generated, temperature, repetitionPenalty, minP, topP, rngState);
        rng.state = rngState;
        generated.push_back(token);
        ++result.decodeSteps;
        // The stop token is counted in decodeSteps but not in tokenCount, and it is not decoded.
        if (token == Constants::stopSpeechToken) break;
        // Other ids from startSpeechToken up are still penalised and fed back to the decoder, but
        // they don't become speech.
        if (token < Constants::startSpeechToken) speechTokens.push_back(token);

        float* step = stepEmbeds.data<float>();
        // Cleared each step because addRow would otherwise pile onto the previous token's
        // embedding.
        std::fill(step, step + 2 * cs::hidden, 0.0F);
        for (std::int64_t batch = 0; batch < 2; ++batch) {
            cs::addRow(step + batch * cs::hidden, tables.speechEmb, token);
            cs::addRow(step + batch * cs::hidden, tables.speechPos, k + 1);
        }
        // The prefill covered contextLen positions and each earlier decode added one, so this is
        // the count before the new token.
        curLen.data<std::int32_t>()[0] = static_cast<std::int32_t>(contextLen + k);
        decodeOut = decode_.prediction(stepInputs, state);
    }
    result.decodeSeconds = cs::secondsSince(clock);

    if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
    const auto speechCount = static_cast<std::int64_t>(speechTokens.size());
    // Prompt and speech share one fixed token array, and runFlow copies into it unchecked, so this
    // test must come first.
    if (promptCount + speechCount > Constants::flowTokenBucket) {
        throw ChatterboxError::generationTooLong(speechCount, Constants::flowTokenBucket - promptCount);
    }

    clock = cs::Clock::now();
    const auto mel = runFlow(speechTokens, rng);
    result.flowSeconds = cs::secondsSince(clock);

    clock = cs::Clock::now();
    // Each speech token stands for two mel frames, so 100 tokens ask for 200 frames.
    result.samples = runVocoder(mel, 2 * speechCount, rng);
    result.vocoderSeconds = cs::secondsSince(clock);
    result.tokenCount = static_cast<int>(speechCount);
    return result;
}

// Places the voice's prompt tokens ahead of the new ones and returns the whole mel, prompt frames
// included, as melBins rows of melFrames values. runVocoder cuts the prompt part off.
std::vector<float> ChatterboxSynthesizer::runFlow(const std::vector<std::int32_t>& speechTokens, SplitMix64& rng) const {
    namespace cs = chatterbox_synthesis;
    using orvanta::platform::ml::MLMultiArray;
    using orvanta::platform::ml::MLMultiArrayDataType;
    const auto& voice = *voice_;
    const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
    const auto total = promptCount + static_cast<std::int64_t>(speechTokens.size());

    MLMultiArray tokens({1, ChatterboxConstants::flowTokenBucket}, MLMultiArrayDataType::int32);
    auto* tokenData = tokens.data<std::int32_t>();
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokenData);
    std::copy(speechTokens.begin(), speechTokens.end(), tokenData + promptCount);

    MLMultiArray promptFeat({1, cs::melFrames, cs::melBins}, MLMultiArrayDataType::float32);
    // Frames come before bins here, the opposite of z and the returned mel.
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat.data<float>());
    MLMultiArray embedding({1, 192}, MLMultiArrayDataType::float32);
    // Copies as many values as the voice has, so there must be no more than 192.
    std::copy(voice.embedding.begin(), voice.embedding.end(), embedding.data<float>());

    MLMultiArray z({1, cs::melBins, cs::melFrames}, MLMultiArrayDataType::float32);
    auto* zData = z.data<float>();
    for (std::int64_t b = 0; b < cs::melBins; ++b) {
        // Noise is drawn only for the frames in use, two per token, bin by bin. With 250 tokens in
        // total that is 80 * 500 = 40000 draws, so the token count also shifts the random numbers
        // the vocoder gets.
        for (std::int64_t f = 0; f < 2 * total; ++f) zData[b * cs::melFrames + f] = rng.nextGaussian();
    }

    const auto outputs = flow_.prediction(orvanta::platform::ml::MLDictionaryFeatureProvider(
        {{"tokens", cs::MLFeatureValue(tokens)},
         {"token_len", cs::MLFeatureValue(cs::int32Scalar(total))},
         {"prompt_len", cs::MLFeatureValue(cs::int32Scalar(promptCount))},
         {"prompt_feat", cs::MLFeatureValue(promptFeat)},
         {"embedding", cs::MLFeatureValue(embedding)},
         {"z", cs::MLFeatureValue(z)}}));
    const auto* mel = cs::output(outputs, "mel");
    if (mel == nullptr) throw ChatterboxError::processingFailed("flow output missing");
    return cs::readExactly(*mel, "mel", cs::melBins * cs::melFrames);
}

// The parameter melFrames counts the frames of new speech, while cs::melFrames is the fixed row
// width; the two must not be mixed up in the indexing.
std::vector<float> ChatterboxSynthesizer::runVocoder(const std::vector<float>& mel, std::int64_t melFrames,
                                                     SplitMix64& rng) const {
    namespace cs = chatterbox_synthesis;
    using orvanta::platform::ml::MLMultiArray;
    using orvanta::platform::ml::MLMultiArrayDataType;
    // The reference clip's own frames come first in the flow output.
    const auto skip = 2 * static_cast<std::int64_t>(voice_->promptTokens.size());

    MLMultiArray melIn({1, cs::melBins, cs::melFrames}, MLMultiArrayDataType::float32);
    auto* melData = melIn.data<float>();
    for (std::int64_t b = 0; b < cs::melBins; ++b) {
        // Shifts each bin's new frames to the front of its row: 150 prompt tokens give a skip of
        // 300, so frame 300 lands at 0. skip + melFrames must stay within the row width.
        const auto from = mel.begin() + b * cs::melFrames + skip;
        std::copy(from, from + melFrames, melData + b * cs::melFrames);
    }

    MLMultiArray phase({1, cs::harmonics, 1}, MLMultiArrayDataType::float32);
    auto* phaseData = phase.data<float>();
    constexpr float pi = std::numbers::pi_v<float>;
    // Starts at 1, so entry 0 gets no random phase and uses no draw.
    for (std::int64_t h = 1; h < cs::harmonics; ++h) {
        const auto u = static_cast<float>(rng.nextUniform());
        // Maps the uniform value onto a range centred on zero: 0 gives -pi and 0.5 gives 0.
        phaseData[h] = 2.0F * pi * u - pi;
    }

    MLMultiArray noise({1, cs::harmonics, cs::noiseSamples}, MLMultiArrayDataType::float32);
    auto* noiseData = noise.data<float>();
    // Fills the whole bucket whatever the speech length, so the number of draws here is fixed.
    for (std::int64_t i = 0; i < cs::harmonics * cs::noiseSamples; ++i) noiseData[i] = rng.nextGaussian();

    const auto outputs = vocoder_.prediction(orvanta::platform::ml::MLDictionaryFeatureProvider(
        {{"mel", cs::MLFeatureValue(melIn)}, {"phase_vec", cs::MLFeatureValue(phase)}, {"noise", cs::MLFeatureValue(noise)}}));
    const auto* audio = cs::output(outputs, "audio");
    if (audio == nullptr) throw ChatterboxError::processingFailed("vocoder output missing");
    // The length isn't checked against an expected size, so the steps below allow for audio
    // shorter than requested.
    auto samples = ChatterboxMLSupport::floatBuffer(*audio);

    const auto keep = static_cast<std::size_t>(melFrames * cs::hopSamples);
    // Drops the audio made from the padding frames.
    if (samples.size() > keep) samples.resize(keep);
    const auto hop = static_cast<std::size_t>(cs::hopSamples);
    // The first hop is silenced, and min keeps the fill inside audio shorter than one hop.
    std::fill(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(hop, samples.size())), 0.0F);
    for (std::size_t i = 0; i < hop && hop + i < samples.size(); ++i) {
        // A raised-cosine fade-in over the second hop: i = 0 gives (1 - 1) / 2 = 0 and i = 479
        // gives (1 + 1) / 2 = 1. The divisor is the last index of a 480-sample hop, so it has to
        // change along with hopSamples.
        const float ramp = (1.0F + std::cos(pi - pi * static_cast<float>(i) / 479.0F)) / 2.0F;
        samples[hop + i] *= ramp;
    }
    return samples;
}

}  // namespace nimbrel
