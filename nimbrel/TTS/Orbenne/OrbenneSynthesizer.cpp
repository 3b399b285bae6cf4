/*
 * Turns token ids and a reference recording into 48 kHz speech in a single pass. The reference is
 * measured and turned into mel frames, the token counts and speed fix the total frame count, and
 * the encoder's embeddings are spread over those frames. The decoder then refines noise over
 * reference and new frames alike, and the vocoder voices the new ones. Most bad input is refused
 * before a model is looked up, but having fewer frames than tokens is found only after the encoder
 * has run. The encoder and decoder must already be loaded in the store.
 */
#include "nimbrel/TTS/Orbenne/OrbenneSynthesizer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <string>

#include "nimbrel/TTS/Orbenne/OrbenneConstants.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneMelExtractor.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneModelStore.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneSolver.hpp"
#include "nimbrel/TTS/Shared/SplitMix64.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using C = OrbenneConstants;

namespace {
namespace orbenne_synth {

// ln(logMelFloor): a silent vocoder frame.
constexpr float kSilentFrame = -16.118095f;


std::string listText(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

// Allocation failures are rethrown under the stage name "allocation", so callers see an
// OrbenneError and not the library's own exception.
ml::MLMultiArray makeArray(std::vector<std::int64_t> shape, ml::MLMultiArrayDataType dataType) {
    try {
        return ml::MLMultiArray(std::move(shape), dataType);
    } catch (const std::exception& e) {
        throw OrbenneError::inferenceFailed("allocation", e.what());
    }
}

ml::MLDictionaryFeatureProvider predict(const std::string& stage, const ml::MLModel& model,
                                        const std::map<std::string, ml::MLMultiArray>& inputs) {
    try {
        std::map<std::string, ml::MLFeatureValue> features;
        for (const auto& [name, array] : inputs) features.emplace(name, ml::MLFeatureValue(array));
        return model.prediction(ml::MLDictionaryFeatureProvider(std::move(features)));
    } catch (const OrbenneError&) {
        // Passed on unchanged; only other standard exceptions are wrapped with this stage's name.
        throw;
    } catch (const std::exception& e) {
        throw OrbenneError::inferenceFailed(stage, e.what());
    }
}

// The array is returned by reference, not copied, so callers keep `outputs` in a named variable
// while they read it. An absent name and a value that is not an array both give the `missing`
// text.
const ml::MLMultiArray& output(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name,
                               const std::string& stage, const std::string& missing) {
    const ml::MLFeatureValue* value = outputs.find(name);
    const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
    if (!array) throw OrbenneError::inferenceFailed(stage, missing);
    return *array;
}

// rowCount rows of rowLength floats from the last two dimensions of a
// Float32 output whose last dimension is dense; anything else is refused
// rather than read past the storage.
void copyRows(const ml::MLMultiArray& source, std::span<float> destination, std::int64_t rowCount,
              std::int64_t rowLength, const std::string& stage) {
    const auto& shape = source.shape();
    const auto& strides = source.strides();
    const std::size_t rank = shape.size();
    // Dimensions larger than asked for are accepted, since a pass reads only the rows it uses.
    const bool fits = source.dataType() == ml::MLMultiArrayDataType::float32 && rank >= 2 &&
                      strides[rank - 1] == 1 && shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount &&
                      static_cast<std::int64_t>(destination.size()) >= rowCount * rowLength;
    if (!fits) {
        throw OrbenneError::inferenceFailed(
            stage, "unexpected output layout: shape " + listText(shape) + " strides " + listText(strides) + " " +
                       "dtype " + std::to_string(ml::toRaw(source.dataType())) + " for " + std::to_string(rowCount) +
                       "\u00d7" + std::to_string(rowLength) + " read");
    }
    if (rowCount == 0 || rowLength == 0) return;
    const float* base = static_cast<const float*>(source.dataPointer());
    // Rows may be spaced apart, so each is copied on its own: with rowLength 100 and a stride of
    // 128, row 2 is read from element 256 and written at 200. Leading dimensions are read at index
    // 0.
    const std::int64_t rowStride = strides[rank - 2];
    for (std::int64_t r = 0; r < rowCount; ++r)
        std::copy_n(base + r * rowStride, rowLength, destination.begin() + r * rowLength);
}

}  // namespace orbenne_synth
}  // namespace

OrbenneSynthesizer::OrbenneSynthesizer(std::shared_ptr<OrbenneModelStore> store) : store_(std::move(store)) {}

std::vector<float> OrbenneSynthesizer::initialNoise(std::size_t count, std::uint64_t seed) {
    SplitMix64 generator(seed == 0 ? 0xDEADBEEFCAFEBABEull : seed);
    constexpr double smallest = std::numeric_limits<double>::min();
    constexpr double twoPi = 6.283185307179586476925286766559;
    std::vector<float> values(count);
    for (float& value : values) {
        // Both draws happen for each value and in this order, so value i depends only on the seed
        // and i; a larger count extends the sequence without changing its start.
        double u1 = generator.nextUniform();
        double u2 = generator.nextUniform();
        // log(0) would make the value infinite; the smallest normal double caps its magnitude at
        // about 37.6.
        if (!(u1 > 0)) u1 = smallest;
        if (!(u2 > 0)) u2 = smallest;
        value = static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(twoPi * u2));
    }
    return values;
}

OrbennePreparedPrompt OrbenneSynthesizer::preparePrompt(std::span<const float> promptAudio24k) {
    OrbennePreparedPrompt prepared;
    if (promptAudio24k.empty()) return prepared;
    prepared.empty = false;
    // Loudness: quiet references are raised to the target, the output lowered back.
    const std::size_t kept = std::min<std::size_t>(promptAudio24k.size(), C::maxPromptSamples);
    std::vector<float> prompt(promptAudio24k.begin(), promptAudio24k.begin() + static_cast<std::ptrdiff_t>(kept));
    double sumSquares = 0;
    // Summed in double so that small squares are not lost to float rounding over a long reference.
    for (const float s : prompt) sumSquares += static_cast<double>(s) * s;
    prepared.rms = static_cast<float>(std::sqrt(sumSquares / static_cast<double>(prompt.size())));
    // Zero loudness, or NaN from NaN samples, returns with no mel frames; this also keeps the gain
    // below from dividing by zero.
    if (!(prepared.rms > 0)) return prepared;
    prepared.raised = prepared.rms < C::targetRms;
    if (prepared.raised) {
        // If the target were 0.1, an rms of 0.05 would give a gain of 2. prepared.rms keeps the
        // value from before the gain, which synthesize needs to undo it.
        const float gain = C::targetRms / prepared.rms;
        for (float& s : prompt) s *= gain;
    }
    prepared.mel = OrbenneMelExtractor().extract(prompt);
    return prepared;
}

OrbenneSynthesisResult OrbenneSynthesizer::synthesize(std::span<const std::int64_t> promptTokenIds,
                                                      std::span<const std::int64_t> textTokenIds,
                                                      std::span<const float> promptAudio24k, float speed,
                                                      std::uint64_t seed) const {
    // preparePrompt runs before the checks but only records an empty or silent reference, so token
    // errors are still reported first.
    return synthesize(promptTokenIds, textTokenIds, preparePrompt(promptAudio24k), speed, seed);
}

OrbenneSynthesisResult OrbenneSynthesizer::synthesize(std::span<const std::int64_t> promptTokenIds,
                                                      std::span<const std::int64_t> textTokenIds,
                                                      const OrbennePreparedPrompt& preparedPrompt, float speed,
                                                      std::uint64_t seed) const {
    using namespace orbenne_synth;
    constexpr int D = C::featDim;

    // 1. Input checks, the first failure wins.
    if (promptTokenIds.empty()) throw OrbenneError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw OrbenneError::tokenizerFailed("text produced no tokens");
    if (preparedPrompt.empty) throw OrbenneError::invalidPromptAudio("no samples");
    // The negation rejects NaN too. An infinite speed passes here but yields 0 generated frames
    // and is refused further down.
    if (!(speed > 0)) throw OrbenneError::invalidPromptAudio("speed must be > 0 (got " + OrbenneError::floatText(speed) + ")");
    // The tokens input is 32 bits wide: a larger id would silently become another token.
    for (const auto ids : {promptTokenIds, textTokenIds})
        for (const std::int64_t id : ids)
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
                throw OrbenneError::tokenizerFailed("token id " + std::to_string(id) +
                                                    " does not fit the 32-bit tokens input");

    // 2-3. The reference's loudness and own features.
    const float rms = preparedPrompt.rms;
    if (!(rms > 0)) throw OrbenneError::invalidPromptAudio("prompt audio is silent");
    const bool raised = preparedPrompt.raised;
    const std::vector<std::vector<float>>& promptMel = preparedPrompt.mel;
    const std::int64_t promptFrames = static_cast<std::int64_t>(promptMel.size());
    // A reference with some loudness can still yield no frame, and the duration estimate would
    // then have no frames-per-token rate to work from.
    if (promptFrames == 0) throw OrbenneError::invalidPromptAudio("prompt too short for one mel frame");

    // 4-7. Limits of the fixed shapes.
    const std::int64_t promptCount = static_cast<std::int64_t>(promptTokenIds.size());
    const std::int64_t textCount = static_cast<std::int64_t>(textTokenIds.size());
    const std::int64_t T = promptCount + textCount;
    // Slot T is kept for padding, so T = maxTokens - 1 is the largest total that fits.
    if (T >= C::maxTokens)
        throw OrbenneError::inputTooLong("prompt + text tokens " + std::to_string(T) + " + pad slot > " +
                                         std::to_string(C::maxTokens));
    // The reference's own frames per token set the pace of the new speech. A saturated estimate
    // fails the next comparison, so the sizes computed from F afterwards stay bounded.
    const std::int64_t F = OrbenneSolver::featuresLength(promptFrames, promptCount, textCount, speed);
    if (F > C::maxFrames)
        throw OrbenneError::inputTooLong("features length " + std::to_string(F) + " > " + std::to_string(C::maxFrames) +
                                         " frames (shorter text or shorter prompt required)");
    const std::int64_t G = F - promptFrames;
    // One hop is dropped at the end, so a single generated frame would leave no samples.
    if (G <= 1)
        throw OrbenneError::tokenizerFailed("estimated only " + std::to_string(G) +
                                            " generated frames \u2014 text too short");
    int bucket = 0;
    // Takes the first bucket that fits, so the list must be in ascending order for that to be the
    // smallest one and for back() to be the largest. With buckets of 282 and 555, G = 300 takes
    // 555.
    for (const int b : C::vocoderBuckets)
        if (b >= G) {
            bucket = b;
            break;
        }
    if (bucket == 0)
        throw OrbenneError::inputTooLong("generated frames " + std::to_string(G) +
                                         " exceed the largest vocoder bucket (" +
                                         std::to_string(C::vocoderBuckets.back()) + ")");

    // 8-9. Text encoder: the ids, then the pad slot at T (id 0, masked like the padding).
    ml::MLMultiArray tokens = makeArray({1, C::maxTokens}, ml::MLMultiArrayDataType::int32);
    ml::MLMultiArray tokenMask = makeArray({1, C::maxTokens}, ml::MLMultiArrayDataType::float32);
    {
        auto* ids = tokens.data<std::int32_t>();
        std::int64_t i = 0;
        for (const auto part : {promptTokenIds, textTokenIds})
            for (const std::int64_t id : part) ids[i++] = static_cast<std::int32_t>(id);
        auto* mask = tokenMask.data<float>();
        // 1 marks padding, with the pad slot T included. Entries before T are not written, so this
        // counts on a new array holding zeros.
        std::fill(mask + T, mask + C::maxTokens, 1.0f);
    }
    // Looked up after the checks above, so bad input is reported even when no models are loaded.
    const ml::MLModel textEncoder = store_->textEncoder();
    const auto encoded = predict("TextEncoder", textEncoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
    // One row more than there are tokens, because tokensIndex can point leftover frames at slot T.
    std::vector<float> embeddings(static_cast<std::size_t>((T + 1) * D));
    copyRows(output(encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings, T + 1, D, "TextEncoder");

    // 10-13. Decoder conditions.
    const std::vector<std::int32_t> index = OrbenneSolver::tokensIndex(T, F);
    ml::MLMultiArray textCondition = makeArray({1, C::maxFrames, D}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray speechCondition = makeArray({1, C::maxFrames, D}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray frameMask = makeArray({1, C::maxFrames}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray guidance = makeArray({1}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray time = makeArray({1}, ml::MLMultiArrayDataType::float32);
    ml::MLMultiArray state = makeArray({1, C::maxFrames, D}, ml::MLMultiArrayDataType::float32);
    {
        float* text = textCondition.data<float>();
        for (std::int64_t f = 0; f < F; ++f)
            std::copy_n(embeddings.begin() + index[static_cast<std::size_t>(f)] * D, D, text + f * D);
        float* speech = speechCondition.data<float>();
        // Only the reference frames carry known speech; later frames are left unwritten, as they
        // are the ones to be generated. The featScale factor is divided out again before the
        // vocoder.
        for (std::int64_t f = 0; f < promptFrames; ++f)
            for (int b = 0; b < D; ++b) speech[f * D + b] = promptMel[static_cast<std::size_t>(f)][b] * C::featScale;
        float* mask = frameMask.data<float>();
        std::fill(mask + F, mask + C::maxFrames, 1.0f);
        guidance.data<float>()[0] = C::guidanceScale;
    }

    // 14-15. Four solver steps from seeded noise.
    std::vector<float> x = initialNoise(static_cast<std::size_t>(F * D), seed);
    std::vector<float> v(x.size());
    const ml::MLModel decoder = store_->fmDecoder();
    const std::vector<double> schedule = OrbenneSolver::timeSteps(C::numSteps, C::tShift);
    // Conditions, mask and guidance stay fixed across the steps. Each step rewrites only the time
    // and the state, and predict wraps the arrays afresh each time.
    for (int k = 0; k < C::numSteps; ++k) {
        const float tCur = static_cast<float>(schedule[static_cast<std::size_t>(k)]);
        // The schedule has numSteps + 1 entries, so k + 1 is valid on the last step as well.
        const float tNext = static_cast<float>(schedule[static_cast<std::size_t>(k) + 1]);
        time.data<float>()[0] = tCur;
        // x holds F frames while the array holds maxFrames; the frame mask marks the remainder as
        // padding.
        std::copy(x.begin(), x.end(), state.data<float>());
        const std::string stage = "FmDecoder step " + std::to_string(k);
        const auto step = predict(stage, decoder,
                                  {{"t", time},
                                   {"x", state},
                                   {"text_condition", textCondition},
                                   {"speech_condition", speechCondition},
                                   {"guidance_scale", guidance},
                                   {"padding_mask", frameMask}});
        // v is overwritten in full here, so nothing carries over from the previous step's
        // velocity.
        copyRows(output(step, "v", stage, "no v output"), v, F, D, stage);
        OrbenneSolver::anchorEulerUpdate(x, v, tCur, tNext, k == C::numSteps - 1);
    }

    // 16. Only the generated frames are voiced; the rest of the bucket is silence.
    ml::MLMultiArray mel = makeArray({1, D, bucket}, ml::MLMultiArrayDataType::float32);
    {
        float* m = mel.data<float>();
        const float unscale = 1.0f / C::featScale;
        for (int b = 0; b < D; ++b) {
            // x is stored frame after frame and the vocoder input band after band, so this
            // transposes while skipping the reference. With promptFrames 100, new frame 0 of band
            // b comes from x[100 * D + b].
            for (std::int64_t j = 0; j < G; ++j) m[b * bucket + j] = x[(promptFrames + j) * D + b] * unscale;
            std::fill(m + b * bucket + G, m + (b + 1) * bucket, kSilentFrame);
        }
    }

    // 17. Vocoder; the last frame's hop is dropped.
    const ml::MLModel vocoder = store_->vocoder(bucket);
    const std::string vocoderStage = "Vocoder" + std::to_string(bucket);
    const auto voiced = predict(vocoderStage, vocoder, {{"mel", mel}});
    const ml::MLMultiArray& audio = output(voiced, "audio", vocoderStage, "no audio output");
    const std::int64_t available = audio.shape().empty() ? audio.count() : audio.shape().back();
    // G = 100 asks for 99 hops of samples; a shorter model output lowers the count instead of
    // being read past its end.
    const std::int64_t n = std::min<std::int64_t>(available, (G - 1) * C::hop48k);
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    copyRows(audio, samples, 1, static_cast<std::int64_t>(samples.size()), vocoderStage);

    // 18. Clip, and give a raised reference's quietness back.
    for (float& s : samples) s = std::clamp(s, -1.0f, 1.0f);
    if (raised) {
        // This gain is below 1, because raised means rms < targetRms, so clipped samples stay in
        // range. With a target of 0.1 and an rms of 0.05, a sample of 1.4 is clipped to 1 and then
        // becomes 0.5.
        const float gain = rms / C::targetRms;
        for (float& s : samples) s *= gain;
    }

    logger_.info("Orbenne synth: prompt " + std::to_string(promptFrames) + " frames, generated " + std::to_string(G) +
                 " frames (bucket " + std::to_string(bucket) + "), " + std::to_string(samples.size()) +
                 " samples @48kHz");
    // redraws and residualPauses keep their default of 0, since a single pass does not count them.
    // The frame counts are narrowed to int after F was limited to maxFrames, and neither part is
    // larger than F.
    OrbenneSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = C::outputSampleRate;
    result.promptFrames = static_cast<int>(promptFrames);
    result.generatedFrames = static_cast<int>(G);
    result.featuresLength = static_cast<int>(F);
    return result;
}

}  // namespace nimbrel
