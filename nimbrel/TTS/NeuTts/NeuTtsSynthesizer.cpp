/*
 * Generates speech with a language model in three timed stages. Prefill runs the whole prompt once
 * and yields the first logits plus key and value caches, which are copied into the decode model's
 * state. The decode loop then samples a token, feeds it back at the next cache position and reads
 * new logits, until the end token or the context limit. The speech codes among the drawn tokens
 * finally go through the codec model to become samples. The models are shared and read-only here,
 * while state, random generator and buffers belong to one call.
 */
#include "nimbrel/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "nimbrel/TTS/NeuTts/NeuTtsConstants.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"
#include "nimbrel/TTS/Shared/SplitMix64.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/Signal/Float16.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace signal = orvanta::platform::signal;

namespace {
namespace neutts_synth {

using Clock = std::chrono::steady_clock;
// One layer's share of a key or value cache: 4 × 2048 × 128 = 1,048,576 elements. The first factor
// is 64-bit so that products with a layer number are computed in 64 bits.
constexpr std::int64_t kLayerElements =
    std::int64_t{NeuTtsConstants::kvHeads} * NeuTtsConstants::maxContext * NeuTtsConstants::headDim;
// Barred from the first draws and ends the loop when drawn; synthesize refuses to run if the
// tokenizer does not know it.
constexpr std::string_view kEndToken = "<|SPEECH_GENERATION_END|>";

// Built on a steady clock, so changes to the system time do not distort the timings.
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

NeuTtsSynthesizer::SynthesisError missing(std::string name) {
    return NeuTtsSynthesizer::SynthesisError(NeuTtsSynthesizer::SynthesisError::MissingOutput{std::move(name)});
}

// Null covers both an absent output and one that is not an array, so callers must test the result
// before using it.
const ml::MLMultiArray* arrayOutput(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name) {
    const ml::MLFeatureValue* value = outputs.find(name);
    return value ? value->multiArrayIfAny() : nullptr;
}

bool isFloat(const ml::MLMultiArray& array) {
    return array.dataType() == ml::MLMultiArrayDataType::float16 || array.dataType() == ml::MLMultiArrayDataType::float32;
}

// Converts `count` logical elements of a float array, from logical index
// `first`, into `out`. Dense stretches convert in bulk straight from the
// array's memory; padded layouts go row by row through the strides.
void readFloats(const ml::MLMultiArray& array, std::int64_t first, std::int64_t count, float* out) {
    if (count <= 0) return;
    // Anything other than float16 is read as float32, so callers have to pass isFloat first;
    // floatBuffer and seedState both do.
    const bool half = array.dataType() == ml::MLMultiArrayDataType::float16;
    const auto convert = [&](std::int64_t offset, std::int64_t n, float* to) {
        if (half) {
            const auto* from = static_cast<const signal::Float16*>(array.dataPointer()) + offset;
            signal::convertToFloat32(std::span(from, static_cast<std::size_t>(n)), std::span(to, static_cast<std::size_t>(n)));
        } else {
            std::memcpy(to, static_cast<const float*>(array.dataPointer()) + offset, static_cast<std::size_t>(n) * sizeof(float));
        }
    };
    if (array.isContiguous()) {
        convert(first, count, out);
        return;
    }
    const auto& shape = array.shape();
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    // A last stride of 1 means the elements within a row are adjacent even when padding separates
    // the rows.
    const bool innerDense = shape.empty() || array.strides().back() == 1;
    for (std::int64_t i = first; i < first + count;) {
        if (innerDense && inner > 0) {
            // Stops at the end of the row or of the request, whichever comes first. With shape
            // 2×3, strides 4 and 1, first 1 and count 4, it copies 2 elements from offset 1, then
            // 2 from offset 4, stepping over the padding element at offset 3.
            const std::int64_t n = std::min(inner - i % inner, first + count - i);
            convert(array.offsetOfLinearIndex(i), n, out + (i - first));
            i += n;
        } else {
            convert(array.offsetOfLinearIndex(i), 1, out + (i - first));
            ++i;
        }
    }
}

// Writes `count` floats as float16 into the first logical elements of `to`.
void writeHalves(const ml::MLMultiArray& to, const float* from, std::int64_t count) {
    // Type and size are not tested here: the target must be float16 with room for count elements,
    // as seedState makes sure.
    auto* base = static_cast<signal::Float16*>(to.dataPointer());
    if (to.isContiguous()) {
        signal::convertToFloat16(std::span(from, static_cast<std::size_t>(count)), std::span(base, static_cast<std::size_t>(count)));
        return;
    }
    const auto& shape = to.shape();
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    const bool innerDense = shape.empty() || to.strides().back() == 1;
    for (std::int64_t i = 0; i < count;) {
        // Padded rows: one bulk conversion per row.
        const std::int64_t n = innerDense && inner > 0 ? std::min(inner - i % inner, count - i) : 1;
        signal::convertToFloat16(std::span(from + i, static_cast<std::size_t>(n)),
                                 std::span(base + to.offsetOfLinearIndex(i), static_cast<std::size_t>(n)));
        i += n;
    }
}

}  // namespace neutts_synth
}  // namespace

std::string NeuTtsSynthesizer::SynthesisError::describe(const Case& c) {
    // The name slot may also hold a phrase, since floatBuffer reports an unsupported data type
    // through the same case.
    if (const auto* m = std::get_if<MissingOutput>(&c))
        return "Model output '" + m->name + "' missing or has unexpected type";
    else
        return "The language model produced no speech tokens";
}

NeuTtsSynthesizer::NeuTtsSynthesizer(std::shared_ptr<const NeuTtsModels> models) : models_(std::move(models)) {}

void NeuTtsSynthesizer::floatBuffer(const ml::MLMultiArray& array, std::vector<float>& out) {
    if (!neutts_synth::isFloat(array))
        throw neutts_synth::missing("unexpected dataType " + std::to_string(ml::toRaw(array.dataType())));
    // The caller's vector is resized rather than replaced, so the decode loop reuses one
    // allocation for the logits of every step.
    out.resize(static_cast<std::size_t>(array.count()));
    neutts_synth::readFloats(array, 0, array.count(), out.data());
}

std::vector<float> NeuTtsSynthesizer::floatBuffer(const ml::MLMultiArray& array) {
    std::vector<float> out;
    floatBuffer(array, out);
    return out;
}

void NeuTtsSynthesizer::seedState(ml::MLState& state, const ml::MLMultiArray& kvK, const ml::MLMultiArray& kvV) {
    using neutts_synth::kLayerElements;
    constexpr int layers = NeuTtsConstants::layerCount;
    // The caches must hold every layer: reading past them would copy foreign memory into the state.
    for (const auto& [cache, name] : {std::pair{&kvK, "kv_k"}, std::pair{&kvV, "kv_v"}})
        if (!neutts_synth::isFloat(*cache) || cache->count() < layers * kLayerElements) throw neutts_synth::missing(name);
    // Scratch space for one layer, used only when a cache cannot be converted directly from its
    // own memory.
    std::vector<float> layer(static_cast<std::size_t>(kLayerElements));
    for (int l = 0; l < layers; ++l) {
        for (const auto& [cache, prefix] : {std::pair{&kvK, "kv_k_"}, std::pair{&kvV, "kv_v_"}}) {
            const std::string name = prefix + std::to_string(l);
            // The writes below go through this array, so it has to share the state's memory; with
            // a copy, decoding would start without the prompt's context.
            const ml::MLMultiArray tensor = state.multiArray(name);
            // The state tensor is tested before its layer is written, because writeHalves trusts
            // its target.
            if (tensor.dataType() != ml::MLMultiArrayDataType::float16 || tensor.count() < kLayerElements)
                throw neutts_synth::missing(name);
            if (tensor.dataPointer() == nullptr) continue;
            if (cache->isContiguous() && cache->dataType() == ml::MLMultiArrayDataType::float32) {
                // The common case: one bulk conversion straight from the cache's memory.
                neutts_synth::writeHalves(tensor, static_cast<const float*>(cache->dataPointer()) + l * kLayerElements,
                                          kLayerElements);
            } else {
                // Reached for a float16 or padded cache. Layer l starts at logical element l *
                // kLayerElements, which requires the layers to be stacked along the outermost
                // dimension. Going from float16 through float32 and back loses nothing.
                neutts_synth::readFloats(*cache, l * kLayerElements, kLayerElements, layer.data());
                neutts_synth::writeHalves(tensor, layer.data(), kLayerElements);
            }
        }
    }
}

int NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int k, float temperature, std::optional<int> excluding,
                                  SplitMix64& rng) {
    // No slot would leave nothing to return. Slots past the logits' count
    // would stay empty and weigh nothing, so a caller's huge k allocates no more.
    const std::size_t slots = std::min(static_cast<std::size_t>(std::max(k, 1)), std::max<std::size_t>(logits.size(), 1));
    constexpr float negInf = -std::numeric_limits<float>::infinity();
    // The slots hold the best logits seen so far in no particular order, and smallest marks the
    // one to replace next. For logits 1, 3, 2, 5 and k = 2 they end as 5 and 3 with indices 3 and
    // 1. An index of -1 marks an empty slot.
    std::vector<float> values(slots, negInf);
    std::vector<int> indices(slots, -1);
    std::size_t smallest = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        // A negative excluded id matches nothing; the sign test keeps its unsigned form from being
        // taken for a position.
        if (excluding && static_cast<std::size_t>(*excluding) == i && *excluding >= 0) continue;
        // Negated so that NaN is skipped. Minus infinity cannot beat an empty slot either, and of
        // equal logits the earlier one stays.
        if (!(logits[i] > values[smallest])) continue;
        values[smallest] = logits[i];
        indices[smallest] = static_cast<int>(i);
        smallest = 0;
        for (std::size_t s = 1; s < slots; ++s)
            if (values[s] < values[smallest]) smallest = s;
    }
    // Subtracting the maximum makes the largest exponent 0 and its weight 1, so exp does not
    // overflow on large finite logits.
    const float m = *std::max_element(values.begin(), values.end());
    // The floor avoids a division by zero and makes a temperature of 0 practically greedy: with
    // logits 5 and 3 the second weight is exp of about -2,000,000, which is 0.
    const float t = temperature <= 1e-6f ? 1e-6f : temperature;
    const float inverse = 1.0f / t;
    std::vector<float> weights(slots);
    float sum = 0;
    for (std::size_t s = 0; s < slots; ++s) {
        weights[s] = indices[s] < 0 ? 0.0f : std::exp((values[s] - m) * inverse);
        sum += weights[s];
    }
    // With no slot filled the sum is 0 and the index returned is -1, which synthesize turns into
    // an error. No random number is used up in that case.
    if (!(sum > 0)) return indices[0];
    auto u = static_cast<float>(rng.nextUniform());
    int last = -1;
    for (std::size_t s = 0; s < slots; ++s) {
        if (weights[s] > 0) last = indices[s];
        // Walks through the normalised weights until the draw is spent. Logits 5 and 3 at
        // temperature 1 weigh 1 and 0.135, or shares of about 0.88 and 0.12, so a draw of 0.9
        // passes the first slot and lands on the second.
        u -= weights[s] / sum;
        if (u <= 0) return indices[s];
    }
    // Rounding left a little over: the last slot that holds a token.
    return last;
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(std::span<const int> codes) const {
    // Codes beyond maxCodecCodes are left out. At 50 codes a second, 2000 codes are 40 seconds of
    // audio.
    const std::size_t n = std::min(codes.size(), static_cast<std::size_t>(NeuTtsConstants::maxCodecCodes));
    ml::MLMultiArray input({1, static_cast<std::int64_t>(n)}, ml::MLMultiArrayDataType::int32);
    std::copy_n(codes.begin(), n, input.data<std::int32_t>());
    ml::MLDictionaryFeatureProvider inputs;
    inputs.set("codes", ml::MLFeatureValue(input));
    const ml::MLDictionaryFeatureProvider outputs = models_->codec.prediction(inputs);
    const ml::MLMultiArray* audio = neutts_synth::arrayOutput(outputs, "audio");
    if (!audio) throw neutts_synth::missing("audio");
    return floatBuffer(*audio);
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker,
                                                        std::string_view emotion, float temperature, int topK,
                                                        std::uint64_t seed) const {
    using neutts_synth::Clock;
    using PromptError = NeuTtsPrompt::PromptError;
    // Checked against the list before the name reaches a path.
    if (std::find(NeuTtsConstants::speakers.begin(), NeuTtsConstants::speakers.end(), speaker) ==
        NeuTtsConstants::speakers.end())
        throw PromptError(PromptError::UnknownSpeaker{std::string(speaker)});
    const auto reference =
        NeuTtsPrompt::SpeakerReference::load(models_->repoDir / "samples" / (std::string(speaker) + ".json"));
    const NeuTtsBpeTokenizer& tokenizer = *models_->tokenizer;
    // The ids are built before the clock starts, so tokenizing is not part of the prefill time.
    const std::vector<int> prompt = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
    const auto endToken = tokenizer.tokenId(neutts_synth::kEndToken);
    // Without this id the loop could neither hold back the end nor recognise it, so the call fails
    // before a model runs.
    if (!endToken) throw PromptError(PromptError::MissingSpecialToken{std::string(neutts_synth::kEndToken)});
    const int promptLength = static_cast<int>(prompt.size());

    Result result;
    auto clock = Clock::now();
    {
        ml::MLMultiArray ids({1, NeuTtsConstants::prefillLength}, ml::MLMultiArrayDataType::int32);
        // The input has a fixed length of 768 and the prompt fills its start, so the prompt must
        // not be longer. input_len tells the model how many ids are real.
        std::copy(prompt.begin(), prompt.end(), ids.data<std::int32_t>());
        ml::MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
        length.data<std::int32_t>()[0] = promptLength;
        ml::MLDictionaryFeatureProvider inputs;
        inputs.set("input_ids", ml::MLFeatureValue(ids));
        inputs.set("input_len", ml::MLFeatureValue(length));
        const ml::MLDictionaryFeatureProvider outputs = models_->prefill.prediction(inputs);
        const ml::MLMultiArray* logitsLast = neutts_synth::arrayOutput(outputs, "logits_last");
        const ml::MLMultiArray* kvK = neutts_synth::arrayOutput(outputs, "kv_k");
        const ml::MLMultiArray* kvV = neutts_synth::arrayOutput(outputs, "kv_v");
        if (!logitsLast || !kvK || !kvV) throw neutts_synth::missing("logits_last/kv_k/kv_v");
        result.prefillSeconds = neutts_synth::seconds(clock);

        // The state is created for this call, so syntheses sharing the models do not share a
        // cache. It must be seeded before the first decode step.
        ml::MLState state = models_->decode.makeState();
        seedState(state, *kvK, *kvV);

        // Restarted after seeding, so the cost of creating and filling the state appears in
        // neither the prefill nor the decode time.
        clock = Clock::now();
        SplitMix64 rng{seed};
        std::vector<float> logits;
        // The prefill already predicts the token after the prompt, so the loop can sample before
        // its first decode call.
        floatBuffer(*logitsLast, logits);

        // Two small inputs made once and rewritten for every step.
        ml::MLMultiArray token({1, 1}, ml::MLMultiArrayDataType::int32);
        ml::MLMultiArray position({1}, ml::MLMultiArrayDataType::int32);
        ml::MLDictionaryFeatureProvider step;
        // Set once and never again, so the feature values must share memory with token and
        // position for the writes in the loop to reach the model.
        step.set("input_ids", ml::MLFeatureValue(token));
        step.set("cur_len", ml::MLFeatureValue(position));

        constexpr int lastPosition = NeuTtsConstants::maxContext - 1;
        std::vector<int> generated;
        // The prompt takes cache positions 0 to promptLength - 1, so the first drawn token goes to
        // promptLength. A prompt of 300 ids leaves positions 300 to 2046, which is at most 1747
        // tokens.
        for (int pos = promptLength; pos < lastPosition;) {
            // The first 50 draws exclude the end token; the 51st is the earliest that can end the
            // speech.
            const bool endAllowed = generated.size() >= static_cast<std::size_t>(NeuTtsConstants::minNewTokens);
            const int next = sampleTopK(logits, topK, temperature, endAllowed ? std::nullopt : endToken, rng);
            // Logits that are all NaN or minus infinity name no token.
            if (next < 0) throw neutts_synth::missing("logits");
            // Stored before the end test, so a drawn end token is part of generated and of
            // decodeSteps.
            generated.push_back(next);
            if (next == *endToken) break;
            token.data<std::int32_t>()[0] = next;
            position.data<std::int32_t>()[0] = pos;
            // Advances the state as well as returning logits, so the steps must run in order, one
            // per position.
            const ml::MLDictionaryFeatureProvider out = models_->decode.prediction(step, state);
            const ml::MLMultiArray* stepLogits = neutts_synth::arrayOutput(out, "logits");
            if (!stepLogits) throw neutts_synth::missing("logits");
            floatBuffer(*stepLogits, logits);
            ++pos;
        }
        result.decodeSeconds = neutts_synth::seconds(clock);
        // Counts tokens drawn, not model calls: when the end token stops the loop, it was drawn
        // without a decode call after it.
        result.decodeSteps = static_cast<int>(generated.size());

        const std::vector<int> codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
        // Tested before the codec runs, which would otherwise receive an input of length 0.
        if (codes.empty()) throw SynthesisError(SynthesisError::NoSpeechGenerated{});
        result.codeCount = static_cast<int>(codes.size());

        clock = Clock::now();
        result.samples = decodeCodes(codes);
        result.codecSeconds = neutts_synth::seconds(clock);
    }
    return result;
}

}  // namespace nimbrel
