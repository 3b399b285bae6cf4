/*
 * Feeds token ids and two style vectors through a chain of seven model calls and returns the
 * samples with frame counts and timings. Each output is looked up by name, copied into a float16
 * or float32 array and handed to a later model under that model's own input name, so the data
 * fixes the order of the calls. The duration step decides the length of the audio: its values
 * become whole frames per token, and their sum is checked before alignment uses them. A failing
 * model or an absent output becomes an error that names the stage. No state outlives a call.
 */
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"

#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <utility>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using orvanta::platform::CancellationError;
using orvanta::platform::throwIfStopped;

namespace {

using Arrays = KokoroAneArrays;
using Inputs = std::map<std::string, ml::MLMultiArray>;

// Half of a 256-column voice pack row, so both halves of a KokoroAneVoicePack slice fit.
constexpr std::size_t styleLength = 128;

// Called in the argument list of each predict, so a missing later model shows up only after the
// earlier stages have run. An empty `models` function counts as a missing model instead of raising
// std::bad_function_call.
ml::MLModel modelFor(const KokoroAneSynthesizer::StageModels& models, KokoroAneStage stage) {
    std::optional<ml::MLModel> model = models ? models(stage) : std::nullopt;
    if (!model) throw KokoroAneError(KokoroAneError::ModelNotLoaded{std::string(bundleName(stage))});
    return std::move(*model);
}

// One model call; its wall-clock milliseconds go into `timing`. A failed call
// records no time.
ml::MLDictionaryFeatureProvider predict(KokoroAneStage stage, const ml::MLModel& model, Inputs inputs,
                                        double& timing) {
    std::map<std::string, ml::MLFeatureValue> features;
    // `inputs` is this call's own map, so moving the arrays out leaves the caller's variables
    // usable for later stages.
    for (auto& [name, array] : inputs) features.emplace(name, ml::MLFeatureValue(std::move(array)));
    const ml::MLDictionaryFeatureProvider provider(std::move(features));
    // The clock starts after the inputs are wrapped, so the time covers the prediction alone.
    const auto start = std::chrono::steady_clock::now();
    try {
        ml::MLDictionaryFeatureProvider out = model.prediction(provider);
        timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return out;
    } catch (const CancellationError&) {
        // This handler must stay ahead of the general one, so that a stop reaches the caller as a
        // cancellation and not as PredictionFailed.
        throw CancellationError();
    } catch (const std::exception&) {
        // The original exception travels inside the new one, so its cause is kept. Something
        // thrown that is not a std::exception passes through unchanged.
        throw KokoroAneError(KokoroAneError::PredictionFailed{std::string(toRaw(stage)), std::current_exception()});
    }
}

// The result is reached through the provider, so the provider must stay alive while it is used;
// synthesize keeps each one in a named local for that reason. A missing key and a value that is
// not an array give the same error.
const ml::MLMultiArray& outputArray(const ml::MLDictionaryFeatureProvider& provider, const std::string& key,
                                    KokoroAneStage stage) {
    const ml::MLFeatureValue* value = provider.find(key);
    const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
    if (array == nullptr)
        throw KokoroAneError(
            KokoroAneError::UnexpectedOutputShape{std::string(toRaw(stage)), "MLMultiArray for '" + key + "'", "nil"});
    return *array;
}

// A packed copy of a named output in the float width the next model takes,
// with the output's own shape.
ml::MLMultiArray rebuild(const ml::MLDictionaryFeatureProvider& provider, const std::string& key, KokoroAneStage stage,
                         ml::MLMultiArrayDataType type) {
    const ml::MLMultiArray& array = outputArray(provider, key, stage);
    const Arrays::Shape shape = array.shape();
    // A type other than float16 falls to float32; the two wrappers below ask for just these two.
    return type == ml::MLMultiArrayDataType::float16 ? Arrays::float16Array(shape, array)
                                                     : Arrays::float32Array(shape, array);
}

ml::MLMultiArray rebuild16(const ml::MLDictionaryFeatureProvider& provider, const std::string& key,
                           KokoroAneStage stage) {
    return rebuild(provider, key, stage, ml::MLMultiArrayDataType::float16);
}

ml::MLMultiArray rebuild32(const ml::MLDictionaryFeatureProvider& provider, const std::string& key,
                           KokoroAneStage stage) {
    return rebuild(provider, key, stage, ml::MLMultiArrayDataType::float32);
}

// `name` goes into the message, so the error tells which of the two vectors had the wrong length.
void requireStyle(const std::vector<float>& style, const char* name) {
    if (style.size() != styleLength)
        throw KokoroAneError(KokoroAneError::InvalidVoicePack{std::string(name) + " must be length 128, got " +
                                                              std::to_string(style.size())});
}

}  // namespace

std::vector<std::int32_t> KokoroAneSynthesizer::predictedDurations(std::span<const float> durations) {
    std::vector<std::int32_t> out;
    out.reserve(durations.size());
    for (const float value : durations) {
        // This test has to come before the clamp: NaN compares false with both bounds, so it would
        // pass through the clamp and reach the integer cast.
        if (!std::isfinite(value))
            throw KokoroAneError(KokoroAneError::NonFiniteModelOutput{"postAlbert", "duration"});
        // Clamp before converting so that a huge value never meets the integer cast.
        const float rounded = std::clamp(std::round(value), 1.0f, static_cast<float>(KokoroAneConstants::maxAcousticFrames));
        out.push_back(static_cast<std::int32_t>(rounded));
    }
    return out;
}

KokoroAneSynthesisResult KokoroAneSynthesizer::synthesize(const std::vector<std::int32_t>& inputIds,
                                                          const std::vector<float>& styleS,
                                                          const std::vector<float>& styleTimbre, float speed,
                                                          const StageModels& models, std::stop_token stop) {
    // Both lengths are checked before an array is built or a model is asked for, so a bad voice
    // costs no model time.
    requireStyle(styleS, "style_s");
    requireStyle(styleTimbre, "style_timbre");
    throwIfStopped(stop);

    using S = KokoroAneStage;
    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    const Arrays::Shape row{1, tokens};
    const Arrays::Shape styleShape{1, static_cast<std::int64_t>(styleLength)};
    const ml::MLMultiArray ids = Arrays::int32Array(row, inputIds);
    // The chunk carries no padding, so the mask is one for every token.
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const ml::MLMultiArray mask = Arrays::int32Array(row, ones);
    const ml::MLMultiArray style16 = Arrays::float16Array(styleShape, styleS);
    // The timbre vector is needed in both widths: the noise model takes it as float32, the vocoder
    // as float16.
    const ml::MLMultiArray timbre32 = Arrays::float32Array(styleShape, styleTimbre);
    const ml::MLMultiArray timbre16 = Arrays::float16Array(styleShape, styleTimbre);
    // Speed acts through the duration model alone; later stages feel it only by way of the frame
    // counts.
    const ml::MLMultiArray speed16 = Arrays::float16Array({1}, std::span<const float>(&speed, 1));

    // Each predict call fills its own field. A failure throws, so a partly filled set is never
    // returned.
    KokoroAneStageTimings timings;

    const auto albertOut =
        predict(S::albert, modelFor(models, S::albert), {{"input_ids", ids}, {"attention_mask", mask}}, timings.albert);
    ml::MLMultiArray bertDur = rebuild16(albertOut, "bert_dur", S::albert);
    // A stop that arrives while a model is running is noticed only here, once that model has
    // returned.
    throwIfStopped(stop);

    const auto postOut = predict(S::postAlbert, modelFor(models, S::postAlbert),
                                 {{"bert_dur", bertDur},
                                  {"input_ids", ids},
                                  {"style_s", style16},
                                  {"speed", speed16},
                                  {"attention_mask", mask}},
                                 timings.postAlbert);
    const std::vector<float> rawDurations = Arrays::readFloats(outputArray(postOut, "duration", S::postAlbert));
    const std::vector<std::int32_t> durations = predictedDurations(rawDurations);
    // The sum starts as a 64-bit zero, so many tokens at the per-token limit cannot overflow it.
    // Clamping each token does not bound the total: 1500 and 600 both pass, but their sum of 2100
    // is over the cap of 2000 and is refused before alignment runs.
    const std::int64_t frames = std::accumulate(durations.begin(), durations.end(), std::int64_t{0});
    if (frames > KokoroAneConstants::maxAcousticFrames)
        throw KokoroAneError(KokoroAneError::AcousticFramesExceedCap{frames, KokoroAneConstants::maxAcousticFrames});
    ml::MLMultiArray d = rebuild16(postOut, "d", S::postAlbert);
    ml::MLMultiArray tEn = rebuild16(postOut, "t_en", S::postAlbert);
    throwIfStopped(stop);

    // Alignment gets the rounded, clamped counts and not the raw floats, so it works with the same
    // numbers that were checked above and are returned in the result.
    const ml::MLMultiArray predDur = Arrays::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
    const auto alignOut = predict(S::alignment, modelFor(models, S::alignment),
                                  {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
    ml::MLMultiArray en = rebuild16(alignOut, "en", S::alignment);
    // `asr` skips the next two stages and is used by the vocoder; `en` goes straight to prosody.
    ml::MLMultiArray asr = rebuild16(alignOut, "asr", S::alignment);
    throwIfStopped(stop);

    const auto prosodyOut =
        predict(S::prosody, modelFor(models, S::prosody), {{"en", en}, {"style_s", style16}}, timings.prosody);
    // Both tracks must be there before the noise model runs.
    outputArray(prosodyOut, "F0", S::prosody);
    outputArray(prosodyOut, "N", S::prosody);
    // F0 is copied twice from the same prosody output: here as float32 for the noise model, and
    // below as float16 for the vocoder. `prosodyOut` must therefore outlive the noise stage.
    ml::MLMultiArray f0Curve = rebuild32(prosodyOut, "F0", S::prosody);
    throwIfStopped(stop);

    const auto noiseOut = predict(S::noise, modelFor(models, S::noise),
                                  {{"F0_curve", f0Curve}, {"style_timbre", timbre32}}, timings.noise);
    throwIfStopped(stop);
    ml::MLMultiArray f0Half = rebuild16(prosodyOut, "F0", S::prosody);
    ml::MLMultiArray nHalf = rebuild16(prosodyOut, "N", S::prosody);
    ml::MLMultiArray source0 = rebuild16(noiseOut, "x_source_0", S::noise);
    ml::MLMultiArray source1 = rebuild16(noiseOut, "x_source_1", S::noise);

    // The vocoder joins the branches: `asr` from alignment, F0 and N from prosody, two sources
    // from noise, and the caller's timbre.
    const auto vocoderOut = predict(S::vocoder, modelFor(models, S::vocoder),
                                    {{"asr", asr},
                                     {"F0_curve", f0Half},
                                     {"N_pred", nHalf},
                                     {"x_source_0", source0},
                                     {"x_source_1", source1},
                                     {"style_timbre", timbre16}},
                                    timings.vocoder);
    throwIfStopped(stop);
    // The tail model takes float32, unlike the vocoder before it, so this output is rebuilt in the
    // wider type.
    ml::MLMultiArray xPre = rebuild32(vocoderOut, "x_pre", S::vocoder);

    const auto tailOut = predict(S::tail, modelFor(models, S::tail), {{"x_pre", xPre}}, timings.tail);
    // No stop check follows the tail, so a stop that arrives after the last check can still end in
    // a complete result.
    std::vector<float> samples = Arrays::readFloats(outputArray(tailOut, "audio", S::tail));

    // `frames` is the sum of `durations`, so the two agree in the result.
    return KokoroAneSynthesisResult(std::move(samples), KokoroAneConstants::sampleRate, tokens, frames, timings,
                                    inputIds, durations, std::nullopt, std::string(), false);
}

}  // namespace nimbrel
