/*
 * Runs one audio window through the pre-processor, the optional encoder and the token decoder, and
 * retries when audible speech decodes to nothing. executeMLInferenceWithTimings() drives it:
 * runInference() does one pass under a length policy, which decides how much of the buffer is
 * declared valid and whether the tail is silenced. The first pass works directly on the caller's
 * decoder state; retries start from a snapshot taken before it, and only an accepted retry is
 * written back. The remaining functions prepare the model inputs or judge whether a retry is
 * needed and believable.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"
#include "nimbrel/Shared/MLArrayCache.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <cmath>
#include <cstdio>

namespace nimbrel {

namespace {

using orvanta::platform::ml::MLDictionaryFeatureProvider;
using orvanta::platform::ml::MLFeatureProvider;
using orvanta::platform::ml::MLFeatureValue;
using orvanta::platform::ml::MLMultiArray;

// At 16 kHz one frame is 80 ms of audio and the window is 15 s, which is 187.5 frames and so not a
// whole number of them.
constexpr std::int64_t kFrameSamples = 1280;
constexpr std::int64_t kWindow = 240000;

// Policies are bit sets, so a combined policy answers true for each of its parts.
bool has(AsrManager::InferenceLengthPolicy policy, AsrManager::InferenceLengthPolicy member) {
    return (static_cast<std::int64_t>(policy) & static_cast<std::int64_t>(member)) != 0;
}

// Rounds up, so a partly filled frame counts: 1280 samples give 1 frame, 1281 give 2, and 0 give
// 0.
std::int64_t ceilFrames(std::int64_t samples) { return (samples + kFrameSamples - 1) / kFrameSamples; }

std::string sortedNames(const MLFeatureProvider& provider) {
    std::string text;
    for (const auto& name : provider.featureNames()) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The pre-processor's audio array goes back to the shared cache on every exit.
struct ReturnsToCache {
    // Left empty when the caller's own array is used, because the caller returns that one itself
    // and it must not go back twice.
    std::optional<MLMultiArray> array;
    ~ReturnsToCache() {
        if (array) sharedMLArrayCache().returnArray(*array);
    }
};

// Whether `array` is a dense [1, n] float array whose storage is `samples`.
bool holdsExactly(const MLMultiArray& array, std::span<const float> samples) {
    // Compares the storage address, not the contents: an equal copy elsewhere does not match. A
    // trimmed window therefore gets a new array, as its samples live in trimmedCopy.
    const auto n = static_cast<std::int64_t>(samples.size());
    return array.dataType() == orvanta::platform::ml::MLMultiArrayDataType::float32 && array.shape() == std::vector<std::int64_t>{1, n} &&
           array.isContiguous() && array.dataPointer() == static_cast<const void*>(samples.data());
}

MLDictionaryFeatureProvider prepareEncoderInput(const orvanta::platform::ml::MLModel& encoder, const MLDictionaryFeatureProvider& preprocessorOutput,
                                                const MLDictionaryFeatureProvider& originalInput) {
    const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
    bool allThere = true;
    for (const auto& [name, description] : inputs) allThere = allThere && preprocessorOutput.featureValue(name).has_value();
    // When the pre-processor supplies every declared input, its output passes through whole;
    // otherwise a new set is built, where its values take precedence over the original input.
    if (allThere) return preprocessorOutput;
    MLDictionaryFeatureProvider built;
    for (const auto& [name, description] : inputs) {
        if (auto value = preprocessorOutput.featureValue(name)) built.set(name, *value);
        else if (auto fallback = originalInput.featureValue(name)) built.set(name, *fallback);
        else
            throw ASRError::processingFailed("Missing required encoder input: " + name + ". Available inputs: " + sortedNames(preprocessorOutput) +
                                             ", fallback inputs: " + sortedNames(originalInput));
    }
    return built;
}

MLDictionaryFeatureProvider declaringFullMelLength(const MLDictionaryFeatureProvider& features) {
    const auto mel = features.featureValue("mel");
    const auto melLength = features.featureValue("mel_length");
    const auto melArray = mel ? mel->multiArrayValue() : std::nullopt;
    const auto lengthArray = melLength ? melLength->multiArrayValue() : std::nullopt;
    if (!melArray || !lengthArray || melArray->shape().size() != 3) return features;
    // Writes into a new array because the provider still refers to the old one. The length becomes
    // the mel's third dimension, so a mel of shape [1, 80, 1000] declares 1000 frames, padding
    // included. Features without a three-dimensional mel or without a length are returned
    // unchanged.
    MLMultiArray full(lengthArray->shape(), lengthArray->dataType());
    full.setValue(0, static_cast<double>(melArray->shape()[2]));
    MLDictionaryFeatureProvider replaced = features;
    replaced.set("mel_length", MLFeatureValue(full));
    return replaced;
}

}  // namespace

// Joins the names of the bits that are set, for example "encoderFull+trimmedTail"; a policy with
// none of them reads "actual".
std::string AsrManager::description(InferenceLengthPolicy policy) {
    std::string text;
    for (auto [member, name] : {std::pair{InferenceLengthPolicy::encoderFull, "encoderFull"},
                                std::pair{InferenceLengthPolicy::preprocessorFull, "preprocessorFull"},
                                std::pair{InferenceLengthPolicy::trimmedTail, "trimmedTail"}}) {
        if (!has(policy, member)) continue;
        if (!text.empty()) text += '+';
        text += name;
    }
    return text.empty() ? "actual" : text;
}

const std::vector<AsrManager::InferenceLengthPolicy>& AsrManager::emptyDecodeRecoveryPolicies() {
    // The order matters: the first policy with a credible result ends the search, so the single
    // changes come before the combined ones.
    static const std::vector<InferenceLengthPolicy> policies{InferenceLengthPolicy::encoderFull, InferenceLengthPolicy::preprocessorFull,
                                                             InferenceLengthPolicy::trimmedTail, InferenceLengthPolicy::encoderFullTrimmedTail,
                                                             InferenceLengthPolicy::preprocessorFullTrimmedTail};
    return policies;
}

AsrManager::AlignedAudio AsrManager::frameAlignedAudio(std::span<const float> samples, bool allowAlignment) {
    AlignedAudio aligned{std::vector<float>(samples.begin(), samples.end()), static_cast<std::int64_t>(samples.size())};
    if (!allowAlignment) return aligned;
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t padded = ceilFrames(count) * kFrameSamples;
    // Pads with zeros to a whole frame: 16000 samples are 12.5 frames and become 13, or 16640
    // samples. Above 239360 samples the next whole frame would end at 240640, past the window, so
    // such audio keeps its length. Empty or already aligned audio is unchanged too.
    if (count < padded && padded <= kWindow) {
        aligned.samples.resize(static_cast<std::size_t>(padded), 0.0f);
        aligned.frameAlignedLength = padded;
    }
    return aligned;
}

bool AsrManager::shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength) {
    // Measures only the declared audio, so padding behind it cannot lower the loudness. Anything
    // under 2 s is refused, which also rules out a division by zero below.
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), actualLength);
    if (n < 32000) return false;
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const float square = samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
        sum += square;
    }
    // Root mean square against 0.003: a steady level of 0.01 counts as speech worth a retry, 0.001
    // as silence.
    return std::sqrt(sum / static_cast<double>(n)) >= static_cast<double>(0.003f);
}

bool AsrManager::recoveryIsCredible(const TdtHypothesis& hypothesis) {
    // A single token is not enough evidence, and without confidences there is no mean to take.
    if (hypothesis.ySequence.size() < 2 || hypothesis.tokenConfidences.empty()) return false;
    float sum = 0;
    for (float confidence : hypothesis.tokenConfidences) sum += confidence;
    // The mean decides, not each token: 0.9 and 0.6 average 0.75 and pass, 0.8 and 0.5 average
    // 0.65 and fail.
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= 0.7f;
}

AsrManager::WindowResult AsrManager::runInference(const Loaded& loaded, std::span<const float> input, TdtDecoderState& decoderState,
                                                  const WindowOptions& options, InferenceLengthPolicy policy, std::stop_token stop) {
    // The caller's samples are never changed; only the trimmed tail needs a copy.
    std::span<const float> samples = input;
    std::vector<float> trimmedCopy;
    std::int64_t declared = options.originalLength.value_or(static_cast<std::int64_t>(samples.size()));
    std::optional<std::int64_t> trimmed;
    if (has(policy, InferenceLengthPolicy::trimmedTail)) {
        trimmedCopy.assign(input.begin(), input.end());
        // Cuts at least 0.2 s off the end and rounds down to a whole frame, but never below 32000
        // samples, which is exactly 25 frames. With 100000 declared, 96800 rounds down to 96000,
        // and samples 96000 to 99999 are zeroed.
        const std::int64_t t = (std::max<std::int64_t>(declared - 3200, 32000) / kFrameSamples) * kFrameSamples;
        if (t < static_cast<std::int64_t>(samples.size())) {
            const auto end = std::min<std::int64_t>(declared, static_cast<std::int64_t>(samples.size()));
            for (std::int64_t i = t; i < end; ++i) trimmedCopy[static_cast<std::size_t>(i)] = 0.0f;
        }
        samples = trimmedCopy;
        declared = t;
        trimmed = t;
    }
    const bool preprocessorFull = has(policy, InferenceLengthPolicy::preprocessorFull);
    // preprocessorFull declares the whole buffer valid, padding included, even when the tail was
    // trimmed; the frame budget further down still follows the real or trimmed audio.
    const std::int64_t validLength = preprocessorFull ? static_cast<std::int64_t>(samples.size()) : declared;
    // The caller's own array of these very samples goes in as it is (the caller hands it back).
    const MLMultiArray* own = options.audioArray && holdsExactly(*options.audioArray, samples) ? &*options.audioArray : nullptr;
    const MLDictionaryFeatureProvider preprocessorInput =
        own ? preprocessorInputOver(*own, validLength) : preparePreprocessorInput(samples, validLength);
    ReturnsToCache audioArray;
    if (!own) audioArray.array = preprocessorInput.featureValue("audio_signal")->multiArrayValue();
    const AsrModels& models = loaded.models;

    // Stopping is checked before each model prediction, and the decoder receives the token as
    // well. Leaving here by exception still returns the audio array to the cache.
    orvanta::platform::throwIfStopped(stop);
    const MLDictionaryFeatureProvider preprocessorOutput = models.preprocessor.prediction(preprocessorInput);
    std::optional<MLFeatureValue> encoder;
    std::optional<MLFeatureValue> encoderLength;
    if (models.encoder) {
        MLDictionaryFeatureProvider encoderInput = prepareEncoderInput(*models.encoder, preprocessorOutput, preprocessorInput);
        if (has(policy, InferenceLengthPolicy::encoderFull)) encoderInput = declaringFullMelLength(encoderInput);
        orvanta::platform::throwIfStopped(stop);
        const MLDictionaryFeatureProvider encoderOutput = models.encoder->prediction(encoderInput);
        encoder = encoderOutput.featureValue("encoder");
        encoderLength = encoderOutput.featureValue("encoder_length");
    } else {
        // Without a separate encoder model, the pre-processor's output must already carry the
        // encoder result and its length.
        encoder = preprocessorOutput.featureValue("encoder");
        encoderLength = preprocessorOutput.featureValue("encoder_length");
    }
    const auto encoderArray = encoder ? encoder->multiArrayValue() : std::nullopt;
    if (!encoderArray) throw ASRError::processingFailed("Invalid encoder output");
    const auto lengthArray = encoderLength ? encoderLength->multiArrayValue() : std::nullopt;
    if (!lengthArray) throw ASRError::processingFailed("Invalid encoder output length");
    const auto encoderSequenceLength = static_cast<std::int64_t>(lengthArray->value(0));

    // A trimmed pass ignores actualAudioFrames, which would still count the removed tail: 96000
    // samples give 75 frames. The full-length policies leave this budget alone.
    const std::int64_t frameBudget = trimmed ? ceilFrames(*trimmed) : options.actualAudioFrames.value_or(ceilFrames(declared));

    ASRConfig decoderConfig = config_;
    const AsrModelVersion version = models.version;
    // The blank id and the hidden size follow the loaded model version and replace whatever
    // config_ holds; decoderConfig is a copy, so config_ stays as it was.
    decoderConfig.tdtConfig.blankId = blankId(version);
    decoderConfig.encoderHiddenSize = encoderHiddenSize(version);
    TdtDecoderV3::Arguments arguments;
    arguments.contextFrameAdjustment = options.contextFrameAdjustment;
    arguments.isLastChunk = options.isLastChunk;
    arguments.globalFrameOffset = options.globalFrameOffset;
    arguments.punctuationTokenIds = loaded.punctuationTokenIds;
    arguments.emitTokensAfterGlobalFrame = options.emitTokensAfterGlobalFrame;
    arguments.initialTimeIndexOverride = options.initialTimeIndexOverride;
    arguments.stopToken = stop;
    if (isV3Family(version)) {
        arguments.language = options.language;
        // A borrowed pointer: loaded has to outlive the decode.
        arguments.vocabulary = &loaded.vocabulary;
    } else if (version == AsrModelVersion::tdtJa) {
        if (options.language)
            logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; Japanese output is always kept.");
    } else {
        if (options.language)
            logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " + std::string(caseName(version)) + ".");
        // Only the configuration is taken from TdtDecoderV2; the decoding itself runs through
        // TdtDecoderV3 for every version.
        decoderConfig = TdtDecoderV2(decoderConfig).config;
    }
    TdtDecoderV3 decoder(decoderConfig);
    TdtHypothesis hypothesis =
        decoder.decodeWithTimings(*encoderArray, encoderSequenceLength, frameBudget, models.decoder, models.joint, decoderState, arguments);
    return WindowResult{std::move(hypothesis), encoderSequenceLength};
}

AsrManager::WindowResult AsrManager::executeMLInferenceWithTimings(std::span<const float> samples, TdtDecoderState& decoderState,
                                                                   const WindowOptions& options, std::stop_token stop) {
    const auto current = loaded();
    if (!current) throw ASRError(ASRError::NotInitialized{});
    const std::int64_t declared = options.originalLength.value_or(static_cast<std::int64_t>(samples.size()));
    const bool recoverable = isV3Family(current->models.version);
    std::optional<TdtDecoderState> snapshot;
    // Taken before the first pass, which may change decoderState. Other model families are not
    // retried and skip the copy.
    if (recoverable) snapshot = TdtDecoderState::copying(decoderState);
    WindowResult first = runInference(*current, samples, decoderState, options, InferenceLengthPolicy::actual, stop);
    // The loudness check reads the whole window: only an empty decode needs it.
    if (!first.hypothesis.isEmpty() || !recoverable || !shouldRecoverEmptyDecode(samples, declared)) return first;
    for (InferenceLengthPolicy policy : emptyDecodeRecoveryPolicies()) {
        // Each attempt gets a fresh copy, so a rejected retry leaves no trace in the next one. An
        // exception from a retry goes to the caller, with decoderState as the first pass left it.
        TdtDecoderState attempt = TdtDecoderState::copying(*snapshot);
        WindowResult retry = runInference(*current, samples, attempt, options, policy, stop);
        if (recoveryIsCredible(retry.hypothesis)) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(declared) / 16000.0);
            logger_.info("Empty decode of " + std::string(seconds) + " s of speech recovered with the " + description(policy) +
                         " length policy: " + std::to_string(retry.hypothesis.ySequence.size()) + " tokens");
            // The caller's state must match the returned tokens, since the next window continues
            // from it.
            decoderState = attempt;
            return retry;
        }
    }
    // No retry was credible, so the empty result stands together with the state the first pass
    // produced.
    return first;
}

}  // namespace nimbrel
