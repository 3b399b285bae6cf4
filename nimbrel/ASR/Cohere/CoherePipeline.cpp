/*
 * Transcribes long audio by cutting it into windows and passing each through the mel front end,
 * the encoder and the decoder. loadModels supplies the models and vocabulary, which the caller
 * hands to each transcription call. transcribeLong steps through the audio, joins each window's
 * tokens to those gathered so far, and converts the merged list to text once at the end.
 */
#include "nimbrel/ASR/Cohere/CoherePipeline.hpp"

#include "nimbrel/ASR/Parakeet/VocabularyJson.hpp"
#include "nimbrel/ASR/Shared/TokenStreamMerge.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nimbrel {

namespace {

namespace ml = orvanta::platform::ml;

// Mel and encoder frames of one full window. Their ratio, about 8 to 1, lets encoderValidFrames
// map a mel length to encoder frames.
constexpr int kCohereMelFrames = 3500;
constexpr int kCohereEncoderFrames = 438;
constexpr auto kCohereHopSamples = static_cast<long long>(CohereAsrConfig::chunkHopSeconds * CohereAsrConfig::sampleRate);

const AppLogger& cohereLogger() {
    static const AppLogger logger("CoherePipeline");
    return logger;
}

// A steady clock has no meaningful zero but never runs backwards, so only differences between two
// readings are used.
double cohereNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? ModelNames::CohereTranscribe::decoderCacheExternalV2CompiledFile
                                         : ModelNames::CohereTranscribe::decoderCacheExternalCompiledFile;
}

// Ties the mask form to the decoder file: v2 gets a full-width self-attention mask at each step,
// v1 one that grows by an element per step.
bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) { return variant == DecoderVariant::v2; }

std::string_view CoherePipeline::toString(DecoderVariant variant) { return variant == DecoderVariant::v2 ? "v2" : "v1"; }

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : melExtractor_(std::move(mel)) {
    // Tests the member, as the parameter has been moved from, and does so before the checks below
    // dereference it.
    if (!melExtractor_) throw std::invalid_argument("CoherePipeline needs a mel front end");
    // The encoder reads 128 bands, and a 35 s window must fit its 3500 frames.
    if (melExtractor_->config().nMels < CohereAsrConfig::numMelBins)
        throw std::invalid_argument("CoherePipeline: the mel front end gives fewer than 128 bands");
    // At a hop of 160, 3500 frames cover 560000 samples. A hop of 159 would make 3522 frames of
    // them, and padOrTruncate would cut off the end of a full window.
    if (melExtractor_->validFrameCount(CohereAsrConfig::maxSamples) > kCohereMelFrames)
        throw std::invalid_argument("CoherePipeline: the mel front end's hop is shorter than 160 samples");
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                                        const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                                        ml::MLComputeUnits computeUnits) {
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const auto encoderPath = encoderDir / std::string(ModelNames::CohereTranscribe::encoderCompiledFile);
    const auto decoderPath = decoderDir / std::string(compiledFileName(decoderVariant));
    // The error_code form of exists does not throw, so a path that cannot be examined is reported
    // as a missing decoder. Testing this first means a missing variant fails before the encoder is
    // loaded.
    std::error_code error;
    if (!std::filesystem::exists(decoderPath, error))
        throw CohereAsrError(CohereAsrError::ModelNotFound{"Decoder not found at " + decoderPath.string() + " (variant: " +
                                                           std::string(toString(decoderVariant)) + ")."});
    cohereLogger().info("Loading encoder from " + encoderPath.string());
    auto encoder = ml::MLModel::load(encoderPath, configuration);
    cohereLogger().info("Loading decoder from " + decoderPath.string());
    auto decoder = ml::MLModel::load(decoderPath, configuration);
    // decodeCacheExternal passes its caches by these input names and takes their element type from
    // k_cache_0, so a decoder without it is refused at load time.
    if (!decoder.modelDescription().inputDescriptionsByName.contains("k_cache_0"))
        throw CohereAsrError(
            CohereAsrError::DecodingFailed{"Decoder at " + decoderPath.string() + " is not cache-external (missing k_cache_0)."});
    auto vocabulary = loadVocabulary(vocabDir);
    // The variant travels with the models so that transcribeWindow picks the mask form this
    // decoder expects.
    return LoadedModels{std::move(encoder), std::move(decoder), std::move(vocabulary), decoderVariant};
}

std::unordered_map<int, std::string> CoherePipeline::loadVocabulary(const std::filesystem::path& vocabDir) {
    const auto path = vocabDir / std::string(ModelNames::CohereTranscribe::vocab);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw std::runtime_error("Cannot read " + path.string());
    const std::string text = content.str();
    std::string syntaxError;
    auto vocabulary = vocabularyFromJson(text, &syntaxError);
    // Text that is not JSON gives a runtime_error with the parser's message, while valid JSON of
    // the wrong kind gives the CohereAsrError below.
    if (!syntaxError.empty()) throw std::runtime_error(path.string() + " is not JSON: " + syntaxError);
    // Only an object of strings; the shared reader also takes arrays.
    // A byte-order mark before the object is allowed, as the JSON reader allows it.
    const auto start = text.find_first_not_of(" \t\r\n", text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    // The npos test must come before text[start] is read.
    if (!vocabulary || start == std::string::npos || text[start] != '{')
        throw CohereAsrError(CohereAsrError::ModelNotFound{"Invalid vocab.json format"});
    cohereLogger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens");
    // Moves the map out of the optional, which spares a copy of the whole vocabulary.
    return std::move(*vocabulary);
}

// Scales the mel length to encoder frames and rounds up, so a partly filled last frame counts. A
// length of 100 gives 100 * 438 / 3500 = 12.5, hence 13. The result is at most encoderSeqLen but
// never below 1, so cross-attention keeps at least one open frame.
int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames) {
    // Multiplied in long long, where the product of two ints cannot overflow.
    const long long product = static_cast<long long>(featureLength) * encoderFrames;
    const int frames = static_cast<int>(std::ceil(static_cast<double>(product) / static_cast<double>(melFrames)));
    return std::max(1, std::min(encoderSeqLen, frames));
}

CoherePipeline::EncoderOutput CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel, int featureLength,
                                                         const ml::MLModel& encoder) {
    const int bands = CohereAsrConfig::numMelBins;
    ml::MLMultiArray features({1, bands, kCohereMelFrames}, ml::MLMultiArrayDataType::float32);
    float* out = features.data<float>();
    for (int b = 0; b < bands; ++b) {
        // at() throws when the matrix has fewer rows than the encoder reads. Further rows are
        // ignored.
        const auto& row = paddedMel.at(static_cast<std::size_t>(b));
        const std::size_t frames = std::min<std::size_t>(row.size(), kCohereMelFrames);
        // The array is laid out band after band, so band 2 starts at element 7000. Rows are
        // expected to be padded to the full width already, as transcribeWindow does.
        std::copy_n(row.begin(), frames, out + static_cast<std::ptrdiff_t>(b) * kCohereMelFrames);
    }
    ml::MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
    *length.data<std::int32_t>() = featureLength;
    ml::MLDictionaryFeatureProvider inputs;
    inputs.set("input_features", ml::MLFeatureValue(features));
    inputs.set("feature_length", ml::MLFeatureValue(length));
    const auto outputs = encoder.prediction(inputs);
    const auto* hidden = outputs.find("hidden_states");
    if (!hidden || !hidden->multiArrayIfAny())
        throw CohereAsrError(CohereAsrError::EncodingFailed{"Encoder output missing 'hidden_states'"});
    const auto& states = *hidden->multiArrayIfAny();
    // Guards the read of shape()[1] below and in the decoder, and refuses an encoder result
    // without frames.
    if (states.shape().size() < 2 || states.shape()[1] < 1)
        throw CohereAsrError(CohereAsrError::EncodingFailed{"Encoder output 'hidden_states' has no time axis"});
    return {states, encoderValidFrames(featureLength, static_cast<int>(states.shape()[1]), kCohereMelFrames, kCohereEncoderFrames)};
}

// Runs one window through all three stages. The front end's valid frame count becomes
// featureLength, which runEncoder turns into the number of encoder frames the decoder may attend
// to.
CoherePipeline::WindowResult CoherePipeline::transcribeWindow(std::span<const float> samples, const LoadedModels& models,
                                                              CohereAsrConfig::Language language, int maxNewTokens,
                                                              float repetitionPenalty, int noRepeatNgram) const {
    auto mel = melExtractor_->compute(samples);
    auto padded = CohereMelSpectrogram::padOrTruncate(std::move(mel.mel), mel.validFrames, kCohereMelFrames);
    // Reached when the window is shorter than one hop: 159 samples at a hop of 160 give no valid
    // frame. The exception ends the whole transcription.
    if (padded.featureLength < 1) throw CohereAsrError(CohereAsrError::InvalidInput{"Audio too short to extract mel features"});
    WindowResult result;
    // Timing starts after the mel stage, so that cost shows only in totalSeconds.
    const double encoderStart = cohereNow();
    const auto encoded = runEncoder(padded.mel, padded.featureLength, models.encoder);
    result.encoderSeconds = cohereNow() - encoderStart;
    const double decoderStart = cohereNow();
    result.decoded = decodeCacheExternal(encoded.hidden, encoded.encoderValidFrames, language, maxNewTokens, repetitionPenalty,
                                         noRepeatNgram, models.decoder, usesStaticSelfMask(models.decoderVariant));
    result.decoderSeconds = cohereNow() - decoderStart;
    return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models,
                                                               CohereAsrConfig::Language language, int maxNewTokens,
                                                               float repetitionPenalty, int noRepeatNgram) const {
    // Short audio needs no path of its own: up to maxSamples, the loop runs a single window.
    return transcribeLong(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                                                   CohereAsrConfig::Language language, int maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram) const {
    const double start = cohereNow();
    TranscriptionResult result;
    const long long n = static_cast<long long>(audio.size());
    // The end test sits at the bottom, so the body runs at least once. Empty audio thus reaches
    // transcribeWindow and fails there as too short, rather than giving an empty result.
    for (long long windowStart = 0;; windowStart += kCohereHopSamples) {
        const long long windowEnd = std::min<long long>(n, windowStart + CohereAsrConfig::maxSamples);
        const auto window = transcribeWindow(audio.subspan(static_cast<std::size_t>(windowStart), static_cast<std::size_t>(windowEnd - windowStart)),
                                             models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
        result.encoderSeconds += window.encoderSeconds;
        result.decoderSeconds += window.decoderSeconds;
        // Stays true once one window has stopped without the end token.
        result.reachedStepLimit = result.reachedStepLimit || window.decoded.reachedStepLimit;
        // The tokens so far must come first and the new window's second, since the merge joins the
        // end of one to the start of the other.
        result.tokenIds = mergeTokenStreams(result.tokenIds, window.decoded.tokens, 32, 4);
        // Stops once this window has reached the end of the audio, so no further window covers
        // only samples already seen.
        if (windowStart + CohereAsrConfig::maxSamples >= n) break;
    }
    // Converted from the merged ids rather than per window, so a character split into byte pieces
    // across a join is still decoded whole.
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.totalSeconds = cohereNow() - start;
    return result;
}

std::vector<int> CoherePipeline::mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix, int windowTokens,
                                                   int minMatch) {
    // The namespace must be spelled out: inside the class the plain name finds this member, which
    // would call itself without end.
    return nimbrel::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

}  // namespace nimbrel
