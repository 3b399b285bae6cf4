/*
 * Turns text into samples in four stages: a prefill pass over voice and text, a decode loop that
 * samples one token at a time, a flow model that makes mel frames from the tokens, and a vocoder
 * that makes audio from the frames. The prefill's key and value arrays seed the decode state, and
 * the last logits feed sample, which picks the next token. A single random generator runs through
 * sampling, flow noise and vocoder noise, so adding, dropping or reordering a draw changes the
 * result for a given seed. Models are only read; the decode state belongs to one call.
 */
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxModelSupport.hpp"

namespace nimbrel {

namespace chatterbox_nano_synthesis {

namespace ml = orvanta::platform::ml;
namespace K = ChatterboxNanoConstants;
using Clock = std::chrono::steady_clock;

// Values per layer in one cache array: 12 * 1536 * 64 = 1179648.
constexpr std::int64_t layerElements = std::int64_t{K::kvHeads} * K::maxContext * K::headDim;
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
// Single-precision pi rounded toward zero, as the vocoder's phases and fade use it.
const float piF = std::bit_cast<float>(0x40490FDAu);

// Uses the steady clock, so a change of the system time cannot distort a measurement.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Row `index` of a table, refused when the table has no such row or rows of
// another width than the model expects: a bad id must not read past the values.
std::span<const float> tableRow(const ChatterboxTables::Table& table, std::int64_t index) {
    // The index is tested before it is multiplied, so a negative one never reaches the unsigned
    // comparison. With 768 columns, row 2 needs 2304 values and covers 1536 to 2303.
    if (table.cols != K::hiddenSize || index < 0 || index >= table.rows ||
        static_cast<std::uint64_t>(table.values.size()) < static_cast<std::uint64_t>((index + 1) * table.cols))
        throw ChatterboxError::processingFailed("embedding row " + std::to_string(index) + " out of range");
    return {table.values.data() + index * table.cols, static_cast<std::size_t>(table.cols)};
}

// Null when the output is missing or not an array, which callers turn into an error. Keep the
// provider in a local while using the pointer, as the callers do.
const ml::MLMultiArray* outputArray(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name) {
    const ml::MLFeatureValue* value = outputs.find(name);
    return value ? value->multiArrayIfAny() : nullptr;
}

ml::MLMultiArray int32Scalar(std::int32_t value) {
    ml::MLMultiArray array({1}, ml::MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = value;
    return array;
}

// The prefill input: condition rows, then one text row per id, then the
// start-of-speech row; zero after.
ml::MLMultiArray buildPrefillEmbeds(const ChatterboxNanoModels& models, const std::vector<std::int64_t>& textIds) {
    ml::MLMultiArray embeds({1, K::prefillLength, K::hiddenSize}, ml::MLMultiArrayDataType::float32);
    float* out = embeds.data<float>();
    std::int64_t row = 0;
    // Does not check the row against the array's length. The caller must already have made sure
    // that all rows fit into prefillLength.
    auto put = [&](std::span<const float> values) {
        std::copy(values.begin(), values.end(), out + row * K::hiddenSize);
        ++row;
    };
    for (std::int64_t r = 0; r < models.voice.condEmb.rows; ++r) put(tableRow(models.voice.condEmb, r));
    for (const std::int64_t id : textIds) put(tableRow(models.tables.textEmb, id));
    // With 100 condition rows and 20 text ids this lands in row 120, making an input length of
    // 121.
    put(tableRow(models.tables.speechEmb, K::startSpeechToken));
    return embeds;
}

// Writes into the existing array although the reference is const. The decode loop depends on this,
// as it registers the array as an input once and only changes its contents afterwards.
void fillStepEmbeds(const ml::MLMultiArray& embeds, const ChatterboxNanoModels& models, std::int32_t token) {
    const auto row = tableRow(models.tables.speechEmb, token);
    std::copy(row.begin(), row.end(), embeds.data<float>());
}

// Runs the flow over prompt and speech tokens together and returns mel frames for both; runVocoder
// later cuts the prompt's part away.
ml::MLMultiArray runFlow(const ChatterboxNanoModels& models, const std::vector<std::int32_t>& speechTokens, SplitMix64& rng) {
    const auto& voice = models.voice;
    const std::int64_t n = flowTokenBucket(models.capacity);
    const std::int64_t m = melFrameBucket(models.capacity);
    const auto p = static_cast<std::int64_t>(voice.promptTokens.size());
    // A prompt of 150 tokens leaves a budget of 347 in the standard bucket; with three silence
    // tokens the length is then exactly 500.
    const std::int64_t length = p + static_cast<std::int64_t>(speechTokens.size());
    // The budget keeps prompt and speech within the bucket; checked again so
    // that nothing is ever written past it.
    if (length > n) throw ChatterboxError::processingFailed("flow tokens exceed " + std::to_string(n));

    ml::MLMultiArray tokens({1, n}, ml::MLMultiArrayDataType::int32);
    auto* tokenOut = tokens.data<std::int32_t>();
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokenOut);
    std::copy(speechTokens.begin(), speechTokens.end(), tokenOut + p);

    ml::MLMultiArray promptFeat({1, m, 80}, ml::MLMultiArrayDataType::float32);
    // Bounded by the source and by the destination, so neither is overrun.
    const std::size_t featCount = std::min<std::size_t>(voice.promptFeat.values.size(), static_cast<std::size_t>(m * 80));
    std::copy_n(voice.promptFeat.values.begin(), featCount, promptFeat.data<float>());

    ml::MLMultiArray embedding({1, 192}, ml::MLMultiArrayDataType::float32);
    std::copy_n(voice.embedding.begin(), std::min<std::size_t>(voice.embedding.size(), 192), embedding.data<float>());

    ml::MLMultiArray z({1, 80, m}, ml::MLMultiArrayDataType::float32);
    float* zOut = z.data<float>();
    // Two frames per token, filled channel by channel. Drawing stops at the used length, so a
    // given channel and frame gets the same value in either bucket size; drawing for the padding
    // as well would shift every later draw.
    for (std::int64_t c = 0; c < 80; ++c)
        for (std::int64_t j = 0; j < 2 * length; ++j) zOut[c * m + j] = rng.nextGaussian();

    ml::MLDictionaryFeatureProvider inputs;
    inputs.set("tokens", ml::MLFeatureValue(tokens));
    // Counts prompt and speech together; the prompt's share is passed separately as prompt_len.
    inputs.set("token_len", ml::MLFeatureValue(int32Scalar(static_cast<std::int32_t>(length))));
    inputs.set("prompt_len", ml::MLFeatureValue(int32Scalar(static_cast<std::int32_t>(p))));
    inputs.set("prompt_feat", ml::MLFeatureValue(promptFeat));
    inputs.set("embedding", ml::MLFeatureValue(embedding));
    inputs.set("z", ml::MLFeatureValue(z));
    const auto outputs = models.flow.prediction(inputs);
    const ml::MLMultiArray* mel = outputArray(outputs, "mel");
    if (!mel) throw ChatterboxError::processingFailed("flow output missing");
    // Returned by value because the provider holding the output ends with this function.
    return *mel;
}

// Moves the generated frames to the start of the vocoder input, runs it and trims the audio to the
// real length. melFrames counts generated frames only, without the prompt.
std::vector<float> runVocoder(const ChatterboxNanoModels& models, const ml::MLMultiArray& flowMel, std::int64_t melFrames,
                              SplitMix64& rng) {
    const std::int64_t m = melFrameBucket(models.capacity);
    const std::int64_t s = std::int64_t{K::samplesPerMelFrame} * m;
    const auto promptFrames = 2 * static_cast<std::int64_t>(models.voice.promptTokens.size());
    const std::vector<float> generated = ChatterboxMLSupport::floatBuffer(flowMel);
    // Guards the copy below, where each channel reads from promptFrames up to promptFrames +
    // melFrames. For 150 prompt tokens and 103 speech tokens that is 300 + 206 = 506 frames,
    // within a bucket of 1000.
    if (static_cast<std::int64_t>(generated.size()) < 80 * m || promptFrames + melFrames > m)
        throw ChatterboxError::processingFailed("flow output has " + std::to_string(generated.size()) + " values, expected " +
                                                std::to_string(80 * m));

    ml::MLMultiArray mel({1, 80, m}, ml::MLMultiArrayDataType::float32);
    float* melOut = mel.data<float>();
    // Channels lie m values apart in both arrays, so the offset promptFrames skips the prompt in
    // each channel.
    for (std::int64_t c = 0; c < 80; ++c)
        std::copy_n(generated.begin() + c * m + promptFrames, melFrames, melOut + c * m);

    ml::MLMultiArray phases({1, K::hiftHarmonics, 1}, ml::MLMultiArrayDataType::float32);
    float* phaseOut = phases.data<float>();
    // The first phase is fixed and takes no draw; the others spread over -pi to pi, so u = 0.25
    // gives -pi/2.
    phaseOut[0] = 0;
    for (int h = 1; h < K::hiftHarmonics; ++h) {
        const auto u = static_cast<float>(rng.nextUniform());
        phaseOut[h] = 2 * piF * u - piF;
    }

    ml::MLMultiArray noise({1, K::hiftHarmonics, s}, ml::MLMultiArrayDataType::float32);
    float* noiseOut = noise.data<float>();
    const std::int64_t noiseCount = std::int64_t{K::hiftHarmonics} * s;
    // Fills the whole bucket however short the speech is: 9 * 480 * 1000 = 4320000 draws at
    // standard capacity.
    for (std::int64_t i = 0; i < noiseCount; ++i) noiseOut[i] = rng.nextGaussian();

    ml::MLDictionaryFeatureProvider inputs;
    inputs.set("mel", ml::MLFeatureValue(mel));
    inputs.set("phase_vec", ml::MLFeatureValue(phases));
    inputs.set("noise", ml::MLFeatureValue(noise));
    const auto outputs = models.vocoder.prediction(inputs);
    const ml::MLMultiArray* audio = outputArray(outputs, "audio");
    if (!audio) throw ChatterboxError::processingFailed("vocoder output missing");
    std::vector<float> samples = ChatterboxMLSupport::floatBuffer(*audio);

    // Cuts off the audio of the padding: 206 frames keep 98880 samples. A shorter output is left
    // as it is.
    const auto keep = static_cast<std::size_t>(melFrames * K::samplesPerMelFrame);
    if (samples.size() > keep) samples.resize(keep);
    const std::size_t frame = K::samplesPerMelFrame;
    // Silences the first 20 ms; the loop below fades in the next 20 ms.
    std::fill_n(samples.begin(), std::min(frame, samples.size()), 0.0F);
    for (std::size_t k = 0; k < frame && frame + k < samples.size(); ++k) {
        // Raised cosine over one frame: k = 0 gives weight 0 and k = 479, the last sample of the
        // frame, gives 1, so the fade joins the untouched audio without a step.
        const float weight = (std::cos(piF - static_cast<float>(k) * piF / 479.0F) + 1.0F) / 2.0F;
        samples[frame + k] *= weight;
    }
    return samples;
}

// The sampler's working buffers, kept per thread so a step allocates nothing.
struct SamplerScratch {
    struct Weighted {
        float weight;
        std::int32_t id;
    };
    // Ids not excluded so far, in increasing order.
    std::vector<std::int32_t> live;
    // Serves twice in one call, first for the top-k scores and later for the final weights, so the
    // first use must be over before the second begins.
    std::vector<float> values;
    std::vector<Weighted> order;
    // Holds for each id the stamp of the call that last penalised it, which saves clearing the
    // array every time.
    std::vector<std::uint32_t> seen;
    std::uint32_t stamp = 0;
};

// One set of buffers per thread lets syntheses run in parallel without a lock. The contents last
// only until the next call of sample on that thread.
SamplerScratch& samplerScratch() {
    thread_local SamplerScratch scratch;
    return scratch;
}

}  // namespace chatterbox_nano_synthesis

// The pointer must not be null, as synthesize dereferences it unchecked.
ChatterboxNanoSynthesizer::ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models)
    : models_(std::move(models)) {}

// Draws one token id after temperature, top-k, top-p and repetition penalty, in that order. The
// penalty comes after the cuts, so it shifts the odds among the survivors but does not influence
// who survives. Logits are overwritten on the way, and each call takes one uniform number. If no
// id is left in play, the result is 0.
std::int32_t ChatterboxNanoSynthesizer::sample(std::span<float> logits, std::span<const std::int32_t> history,
                                               float temperature, int topK, float topP, float repetitionPenalty,
                                               SplitMix64& rng) {
    using chatterbox_nano_synthesis::negativeInfinity;
    auto& scratch = chatterbox_nano_synthesis::samplerScratch();
    const std::size_t count = logits.size();
    // Every stage after the first works on the ids still in play (score not
    // -inf), in increasing order, so the sums run in the same order as over
    // the whole vocabulary and the excluded ids cost nothing.
    std::vector<std::int32_t>& live = scratch.live;
    live.clear();
    // A temperature of 1, zero or below leaves the scores unscaled. At 0.8 the factor is 1.25, so
    // a score of 4 becomes 5.
    const bool scaled = temperature > 0 && temperature != 1;
    const float inverse = scaled ? 1.0F / temperature : 1.0F;
    for (std::size_t i = 0; i < count; ++i) {
        float& score = logits[i];
        // A NaN score would poison every sum below; it counts as excluded.
        if (std::isnan(score)) score = negativeInfinity;
        if (scaled) score *= inverse;
        if (score != negativeInfinity) live.push_back(static_cast<std::int32_t>(i));
    }
    // Removes ids whose score a cut has set to -inf and keeps the order of the rest.
    const auto dropExcluded = [&] {
        std::erase_if(live, [&](std::int32_t id) { return logits[static_cast<std::size_t>(id)] == negativeInfinity; });
    };

    // The k-th largest score over the vocabulary is -inf (nothing cut) unless
    // more than k ids are in play.
    if (topK >= 1 && static_cast<std::size_t>(topK) < count && live.size() > static_cast<std::size_t>(topK)) {
        // Works on a copy, because nth_element reorders its input and live must stay sorted by id.
        std::vector<float>& values = scratch.values;
        values.clear();
        for (const std::int32_t id : live) values.push_back(logits[static_cast<std::size_t>(id)]);
        std::nth_element(values.begin(), values.begin() + (topK - 1), values.end(), std::greater<>());
        const float threshold = values[static_cast<std::size_t>(topK - 1)];
        for (const std::int32_t id : live) {
            float& score = logits[static_cast<std::size_t>(id)];
            // Scores equal to the threshold stay, so ties can leave more than topK ids: 5, 3, 3, 1
            // with topK 2 keeps three.
            if (score < threshold) score = negativeInfinity;
        }
        dropExcluded();
    }

    if (topP < 1 && count > 0) {
        // Subtracting the highest score before exp makes the largest weight 1 and avoids overflow;
        // the ratios between weights do not change.
        float top = negativeInfinity;
        if (!live.empty()) {
            top = logits[static_cast<std::size_t>(live.front())];
            for (const std::int32_t id : live) top = top < logits[static_cast<std::size_t>(id)] ? logits[static_cast<std::size_t>(id)] : top;
        }
        using Weighted = chatterbox_nano_synthesis::SamplerScratch::Weighted;
        std::vector<Weighted>& order = scratch.order;
        order.clear();
        float total = 0;
        for (const std::int32_t id : live) {
            const float weight = std::exp(logits[static_cast<std::size_t>(id)] - top);
            total += weight;
            order.push_back({weight, id});
        }
        // Largest weight first, equal weights by id: the order of a stable
        // sort. Only the head that reaches topP is sorted, widened as needed.
        const auto before = [](const Weighted& a, const Weighted& b) {
            return a.weight > b.weight || (a.weight == b.weight && a.id < b.id);
        };
        float running = 0;
        std::size_t walked = 0, sorted = 0, kept = order.size();
        // A flag, not kept: a cut at the last id leaves kept equal to the size.
        bool crossed = false;
        // Sorts the 64 largest weights, then widens to 256, 1024 and so on until topP is reached.
        // What is already sorted is larger than the remainder, so each round sorts only from there
        // on and the walk goes on where it stopped.
        for (std::size_t head = 64; !crossed && walked < order.size(); head *= 4) {
            const std::size_t end = std::min(head, order.size());
            std::partial_sort(order.begin() + static_cast<std::ptrdiff_t>(sorted), order.begin() + static_cast<std::ptrdiff_t>(end),
                              order.end(), before);
            sorted = end;
            for (; walked < end; ++walked) {
                running += order[walked].weight / total;
                if (running >= topP) {
                    // The id that crosses topP is kept, so at least one survives. Weights 1, 0.6
                    // and 0.4 with topP 0.7 run to 0.5 and then 0.8, which keeps two.
                    kept = walked + 1;
                    crossed = true;
                    break;
                }
            }
        }
        for (std::size_t rank = kept; rank < order.size(); ++rank) logits[static_cast<std::size_t>(order[rank].id)] = negativeInfinity;
        if (kept < order.size()) dropExcluded();
    }

    if (repetitionPenalty != 1) {
        // A fresh stamp marks the ids already penalised in this call.
        std::vector<std::uint32_t>& seen = scratch.seen;
        // When the counter wraps to 0, old marks could match new stamps, so the array is cleared
        // and counting restarts at 1. Growing the array resets it in the same way.
        if (seen.size() < count || ++scratch.stamp == 0) {
            seen.assign(std::max(seen.size(), count), 0);
            scratch.stamp = 1;
        }
        const std::uint32_t stamp = scratch.stamp;
        for (const std::int32_t id : history) {
            // An id is penalised once however often it occurs in the history, and ids outside the
            // vocabulary are skipped.
            if (id < 0 || static_cast<std::size_t>(id) >= count || seen[static_cast<std::size_t>(id)] == stamp) continue;
            seen[static_cast<std::size_t>(id)] = stamp;
            float& score = logits[static_cast<std::size_t>(id)];
            if (!std::isfinite(score)) continue;
            // Dividing a negative score would raise it, hence the two cases: with 1.2, a score of
            // 2.4 drops to 2 and -2 drops to -2.4.
            score = score >= 0 ? score / repetitionPenalty : score * repetitionPenalty;
        }
    }

    // Found anew because the penalty may have lowered the former maximum.
    float top = negativeInfinity;
    for (const std::int32_t id : live) top = std::max(top, logits[static_cast<std::size_t>(id)]);
    std::vector<float>& weights = scratch.values;
    // Indexed by position in live, not by id.
    weights.assign(live.size(), 0.0F);
    float total = 0;
    if (top != negativeInfinity) {
        for (std::size_t k = 0; k < live.size(); ++k) {
            const float score = logits[static_cast<std::size_t>(live[k])];
            if (score == negativeInfinity) continue;
            weights[k] = std::exp(score - top);
            total += weights[k];
        }
    }
    // Drawn even when nothing is in play, so the generator advances by the same amount on each
    // call.
    const auto u = static_cast<float>(rng.nextUniform());
    // Walks the weights until the drawn share is used up: weights 1, 0.5 and 0.5 with u = 0.6
    // start at 1.2, fall to 0.2 and then below zero, picking the second id.
    float remaining = total * u;
    std::int32_t last = 0;
    for (std::size_t k = 0; k < live.size(); ++k) {
        // Skips weights that are zero or underflowed to it, so even u = 0 cannot pick such an id.
        if (weights[k] == 0) continue;
        last = live[k];
        remaining -= weights[k];
        if (remaining <= 0) return last;
    }
    // Reached when rounding leaves a small remainder; the last id with a weight is then the
    // answer.
    return last;
}

// Runs all four stages for one text and records the time of each. Throws when the text does not
// fit the prefill, the speech exceeds the flow's budget, no speech comes out or a model output is
// missing.
ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(std::string_view text, float temperature, int topK,
                                                                        float topP, float repetitionPenalty,
                                                                        std::uint64_t seed) const {
    using namespace chatterbox_nano_synthesis;
    const ChatterboxNanoModels& models = *models_;
    Result result;

    const std::vector<std::int64_t> textIds = models.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const std::int64_t condRows = models.voice.condEmb.rows;
    const std::int64_t t = condRows + static_cast<std::int64_t>(textIds.size()) + 1;
    // Has to precede buildPrefillEmbeds, which writes rows without a check of its own. The limit
    // reported is what condition rows and the start token leave of 512.
    if (t > K::prefillLength)
        throw ChatterboxError::textTooLong(static_cast<std::int64_t>(textIds.size()), K::prefillLength - 1 - condRows);

    const ml::MLMultiArray prefillEmbeds = buildPrefillEmbeds(models, textIds);
    ml::MLDictionaryFeatureProvider prefillInputs;
    prefillInputs.set("inputs_embeds", ml::MLFeatureValue(prefillEmbeds));
    prefillInputs.set("input_len", ml::MLFeatureValue(int32Scalar(static_cast<std::int32_t>(t))));
    const auto prefillStart = Clock::now();
    const auto prefillOutputs = models.prefill.prediction(prefillInputs);
    const ml::MLMultiArray* firstLogits = outputArray(prefillOutputs, "logits");
    const ml::MLMultiArray* kvK = outputArray(prefillOutputs, "kv_k");
    const ml::MLMultiArray* kvV = outputArray(prefillOutputs, "kv_v");
    if (!firstLogits || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    result.prefillSeconds = secondsSince(prefillStart);

    // A fresh state for each call keeps concurrent syntheses apart, and seeding it lets decoding
    // continue right after the prefilled positions.
    ml::MLState state = models.decode.makeState();
    ChatterboxMLSupport::seedState(state, *kvK, *kvV, K::layerCount, layerElements);

    const auto decodeStart = Clock::now();
    SplitMix64 rng(seed);
    std::vector<float> scores = ChatterboxMLSupport::floatBuffer(*firstLogits);
    const ml::MLMultiArray stepEmbeds({1, 1, K::hiddenSize}, ml::MLMultiArrayDataType::float32);
    const ml::MLMultiArray curLen({1}, ml::MLMultiArrayDataType::int32);
    // Inputs are set once; each step rewrites the contents of the two arrays instead of building
    // new ones.
    ml::MLDictionaryFeatureProvider stepInputs;
    stepInputs.set("inputs_embeds", ml::MLFeatureValue(stepEmbeds));
    stepInputs.set("cur_len", ml::MLFeatureValue(curLen));

    // As t is at most 512, the context leaves at least 1023 steps, so the limit of 1000 new tokens
    // decides.
    const std::int64_t maxSteps = std::min<std::int64_t>(K::maxContext - t - 1, K::maxNewTokens);
    const std::int64_t budget = generationBudget(models.capacity, static_cast<int>(models.voice.promptTokens.size()));
    std::vector<std::int32_t> generated;
    std::vector<std::int32_t> speech;
    // Stands in as history for the first step only; after that the generated tokens take over and
    // the start token is no longer among them.
    const std::int32_t startOnly[] = {K::startSpeechToken};
    for (std::int64_t step = 1;; ++step) {
        const std::span<const std::int32_t> history =
            generated.empty() ? std::span<const std::int32_t>(startOnly) : std::span<const std::int32_t>(generated);
        const std::int32_t token = sample(scores, history, temperature, topK, topP, repetitionPenalty, rng);
        // The stop token is recorded before the loop ends, so it counts as a decode step but never
        // as speech.
        generated.push_back(token);
        if (token == K::stopSpeechToken) break;
        // Ids below 6561 are speech. A sampled start token is left out of the speech but still fed
        // back to the decoder.
        if (token < K::startSpeechToken) speech.push_back(token);
        if (static_cast<std::int64_t>(speech.size()) > budget)
            throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speech.size()), budget);

        fillStepEmbeds(stepEmbeds, models, token);
        // Number of positions already filled: with t = 121 the first step passes 121 and the
        // second 122.
        curLen.data<std::int32_t>()[0] = static_cast<std::int32_t>(t + step - 1);
        const auto stepOutputs = models.decode.prediction(stepInputs, state);
        const ml::MLMultiArray* logits = outputArray(stepOutputs, "logits");
        if (!logits) throw ChatterboxError::processingFailed("decode outputs missing");
        // Refills the scores that sample has overwritten, reusing the same vector.
        ChatterboxMLSupport::floatBuffer(*logits, scores);
        // Without a stop token the loop ends here, and the speech gathered so far is still turned
        // into audio.
        if (step >= maxSteps) break;
    }
    result.decodeSteps = static_cast<std::int64_t>(generated.size());
    result.decodeSeconds = secondsSince(decodeStart);

    if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    // Added after the budget check; generationBudget has already set aside room for these three.
    speech.insert(speech.end(), K::silenceTokenCount, K::silenceToken);
    result.speechTokenCount = static_cast<std::int64_t>(speech.size());

    const auto flowStart = Clock::now();
    const ml::MLMultiArray mel = runFlow(models, speech, rng);
    result.flowSeconds = secondsSince(flowStart);

    const auto vocoderStart = Clock::now();
    // Two frames per token, silence included: 100 sampled tokens become 103 and give 206 frames.
    result.samples = runVocoder(models, mel, 2 * result.speechTokenCount, rng);
    result.vocoderSeconds = secondsSince(vocoderStart);
    return result;
}

}  // namespace nimbrel
