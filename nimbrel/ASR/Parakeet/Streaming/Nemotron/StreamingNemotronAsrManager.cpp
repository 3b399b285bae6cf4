/*
 * Turns a stream of audio into text by cutting it into fixed-size chunks and passing each through
 * mel extraction, a cache-aware encoder and a greedy decoder/joint loop. loadModels has to succeed
 * before audio can be processed. After that, process or appendAudio with processBufferedAudio
 * feeds whole chunks, and finish handles the remainder and returns the text. The encoder caches,
 * mel cache, decoder state and last token carry over from chunk to chunk until reset. Public calls
 * that touch this state take one recursive mutex, so they can nest on a single thread, while the
 * internal helpers rely on their caller holding it.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBuffers.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelFiles.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ML/MLFeatureValue.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <array>
#include <set>
#include <tuple>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

ASRError notInitialized() { return ASRError(ASRError::NotInitialized{}); }

// Writes the first element only, so the shape must hold exactly one element, as {1} and {1, 1} do
// here.
ml::MLMultiArray int32Scalar(std::int32_t value, std::vector<std::int64_t> shape) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = value;
    return array;
}

// A missing feature and a feature that is not a multi-array both give an empty result, so callers
// need a single check for either case.
std::optional<ml::MLMultiArray> arrayOutput(const ml::MLFeatureProvider& output, const std::string& name) {
    if (const ml::MLFeatureValue* value = output.heldFeatureValue(name)) {
        if (const ml::MLMultiArray* array = value->multiArrayIfAny()) return *array;
    }
    return std::nullopt;
}

// Throws instead of wrapping, because a wrapped id would be fed back to the decoder as a different
// token.
std::int32_t checkedInt32(std::int64_t value, const char* what) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed(std::string(what) + " does not fit a 32-bit token id");
    }
    return static_cast<std::int32_t>(value);
}

// Dense float arrays (what the models give) are read straight from memory,
// not element by element through the strided accessor: these loops run for
// every decoder step.
const float* denseFloats(const ml::MLMultiArray& array) {
    // A null result sends the caller to the slower accessor. It is returned for other element
    // types, for strided memory and for an empty array.
    const bool dense = array.dataType() == ml::MLMultiArrayDataType::float32 && array.isContiguous() && array.count() > 0;
    return dense ? static_cast<const float*>(array.dataPointer()) : nullptr;
}

// The first index of the largest logit.
std::int64_t argmax(const ml::MLMultiArray& logits) {
    if (logits.count() == 0) throw ASRError::processingFailed("Empty logits");
    std::int64_t best = 0;
    if (const float* v = denseFloats(logits)) {
        // The strict comparison keeps the earliest index on a tie: logits {1, 3, 3} give 1.
        for (std::int64_t i = 1; i < logits.count(); ++i)
            if (v[i] > v[best]) best = i;
        return best;
    }
    // Same tie rule as the dense path, so the chosen token does not depend on how the array is
    // stored.
    double bestValue = logits.value(std::int64_t{0});
    for (std::int64_t i = 1; i < logits.count(); ++i) {
        const double v = logits.value(i);
        if (v > bestValue) {
            bestValue = v;
            best = i;
        }
    }
    return best;
}

}  // namespace

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : logger(AppLogger::defaultSubsystem(), "NemotronStreaming"), requestedChunkSize(requestedChunkSize) {
    // A given configuration is used whole; the defaults below are not merged into it.
    if (configuration) {
        mlConfiguration_ = *configuration;
    } else {
        mlConfiguration_.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
        mlConfiguration_.allowLowPrecisionAccumulationOnGPU = true;
    }
    // The decoder starts from the blank id, here that of the default config_. resetStates sets it
    // again from the loaded configuration.
    lastToken = checkedInt32(config_.blankIdx, "blank id");
}

// The callback later runs inside processChunk while mutex_ is held, so a slow callback holds up
// other threads that use this object.
void StreamingNemotronAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
    Lock lock(mutex_);
    partialCallback = std::move(callback);
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) { setPartialCallback(std::move(callback)); }

fs::path StreamingNemotronAsrManager::modelDirectory(const fs::path& baseDirectory, std::optional<NemotronChunkSize> size) {
    return baseDirectory / std::string(RepoInfo::folderName(repo(size.value_or(NemotronChunkSize::ms2240))));
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::optional<fs::path>{}, std::nullopt, {}); }

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& baseDirectory, std::optional<MLModelConfiguration> configuration,
                                             const DownloadProgressHandler& progressHandler) {
    Lock lock(mutex_);
    // Stored before anything is fetched, so the configuration also stays in force for later loads
    // that pass none.
    if (configuration) mlConfiguration_ = *configuration;
    const fs::path base = baseDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // Must fall back to the same size as modelDirectory, otherwise the files would be fetched for
    // one variant and looked up in the folder of another.
    const Repo modelRepo = repo(requestedChunkSize.value_or(NemotronChunkSize::ms2240));
    namespace names = ModelNames::NemotronStreaming;
    const std::set<std::string> required{std::string(names::encoderInt8File), std::string(names::decoderFile),
                                         std::string(names::jointFile), std::string(names::tokenizer)};
    // The hub places the repository's files in base + its folder name, the
    // very folder modelDirectory() names.
    ModelHub::loadWithRecovery<bool>(modelRepo, base, required, std::nullopt, DownloadConfig::defaultConfig(), progressHandler, [&] {
        // Locks mutex_ a second time while this call still holds it. That works only on the
        // calling thread, where the recursive mutex lets it through.
        loadModels(modelDirectory(base, requestedChunkSize));
        return true;
    });
}

void StreamingNemotronAsrManager::loadModels(const fs::path& from) {
    Lock lock(mutex_);
    logger.info("Loading Nemotron models from " + from.string() + "...");

    // Everything is built aside and committed at the end, so nothing of an
    // earlier folder (its geometry or its fused model) survives a reload,
    // and a failed load leaves the previous set working.
    NemotronStreamingConfig newConfig;
    const fs::path metadata = from / "metadata.json";
    // The folder's own metadata wins over the requested chunk size, which is consulted only when
    // the file is absent.
    if (fs::exists(metadata)) {
        newConfig = NemotronStreamingConfig::load(metadata);
        logger.info("Loaded config: " + std::to_string(newConfig.chunkMs) + "ms chunks, " + std::to_string(newConfig.chunkMelFrames) +
                    " mel frames");
    } else if (requestedChunkSize && *requestedChunkSize != NemotronChunkSize::ms560) {
        newConfig = NemotronStreamingConfig::builtIn(*requestedChunkSize);
    }
    // Runs before the extractor, the cache shapes and the chunk length are derived from these
    // values, and before any member changes.
    newConfig.validate();
    NemotronMelExtractor newMel(newConfig.melFeatures);

    const fs::path encoderPath = from / "encoder" / "encoder_int8.mlmodelc";
    const fs::path decoderPath = from / "decoder.mlmodelc";
    const fs::path jointPath = from / "joint.mlmodelc";
    const fs::path fusedPath = from / "decoder_joint.mlmodelc";
    const fs::path vocabPath = from / "tokenizer.json";
    // Checked before the first model is loaded, so an incomplete folder fails early. The fused
    // graph is not listed because it is optional.
    StreamingModelFiles::requireAll(from, {"encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "tokenizer.json"});

    MLModel newEncoder = MLModel::load(encoderPath, mlConfiguration_);
    MLModel newDecoder = MLModel::load(decoderPath, mlConfiguration_);
    MLModel newJoint = MLModel::load(jointPath, mlConfiguration_);
    std::optional<MLModel> newFused;
    // When present, processChunk uses this graph in place of the separate decoder and joint. Those
    // two are still loaded, since requireModels and processChunk insist on them.
    if (fs::exists(fusedPath)) newFused = MLModel::load(fusedPath, mlConfiguration_);
    Tokenizer newTokenizer(vocabPath);

    // Swap the set in, probe it, and put the old one back if the probe fails.
    std::optional<NemotronMelExtractor> oldMel = std::move(melExtractor);
    auto oldModels = std::make_tuple(encoder, decoder, joint, decoderJoint);
    std::optional<Tokenizer> oldTokenizer = std::move(tokenizer);
    const NemotronStreamingConfig oldConfig = config_;
    // resetStates installs new arrays instead of writing into the current ones, so what is saved
    // here keeps the old stream state intact for the rollback.
    auto oldState = std::make_tuple(cacheChannel, cacheTime, cacheLen, melCache, hState, cState, lastToken);

    config_ = newConfig;
    melExtractor = std::move(newMel);
    encoder = newEncoder;
    decoder = newDecoder;
    joint = newJoint;
    decoderJoint = newFused;
    tokenizer = std::move(newTokenizer);
    try {
        // Must precede the probe: encoderInput reads the caches, and their shapes have to match
        // the configuration just installed.
        resetStates();
        if (!encoderProducesNonZeroOutput()) {
            throw ASRError(ASRError::EncoderInstantiationFailed{
                "Nemotron int8 encoder returned all-zero output on a load-time probe — the accelerator program did not instantiate. "
                "This is the accelerator cold-start failure; re-download or update the encoder model."});
        }
        resetStates();
    } catch (...) {
        // Configuration, models, tokenizer and stream state go back together, because the caches
        // fit only the geometry they were built for.
        config_ = oldConfig;
        melExtractor = std::move(oldMel);
        std::tie(encoder, decoder, joint, decoderJoint) = oldModels;
        tokenizer = std::move(oldTokenizer);
        std::tie(cacheChannel, cacheTime, cacheLen, melCache, hState, cState, lastToken) = oldState;
        throw;
    }
    // A load clears neither the buffered audio nor the accumulated token ids. The text is
    // therefore rendered again from those ids with the new tokenizer.
    rebuildText();
    logger.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

// Dereferences the three caches unchecked, so callers must test them first, as the probe and
// processChunk do. mel_length is the configured total and is not measured from mel, so the array
// passed in must be that many frames wide.
ml::MLDictionaryFeatureProvider StreamingNemotronAsrManager::encoderInput(const MLMultiArray& mel) const {
    ml::MLDictionaryFeatureProvider input;
    input.set("mel", ml::MLFeatureValue(mel));
    input.set("mel_length", ml::MLFeatureValue(int32Scalar(checkedInt32(config_.totalMelFrames, "mel length"), {1})));
    input.set("cache_channel", ml::MLFeatureValue(*cacheChannel));
    input.set("cache_time", ml::MLFeatureValue(*cacheTime));
    input.set("cache_len", ml::MLFeatureValue(*cacheLen));
    return input;
}

// Runs the encoder once on made-up input and discards the caches it returns, so the stream state
// is left as it was.
bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() const {
    if (!encoder || !cacheChannel || !cacheTime || !cacheLen) throw notInitialized();
    MLMultiArray mel({1, config_.melFeatures, config_.totalMelFrames}, ml::MLMultiArrayDataType::float32);
    float* values = mel.data<float>();
    // Gives a varying input with no zeros: values climb from 0.10 to 0.26 in steps of 0.01 and
    // then repeat. Element 18, for instance, gets 1 * 0.01 + 0.1 = 0.11. An all-zero output can
    // then not be put down to an all-zero input.
    for (std::int64_t i = 0; i < mel.count(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    const auto output = encoder->prediction(encoderInput(mel));
    const auto encoded = arrayOutput(output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    // Stops at the first non-zero value. An output with no elements counts as all zero and fails
    // the load.
    for (std::int64_t i = 0; i < encoded->count(); ++i) {
        if (encoded->value(i) != 0) return true;
    }
    return false;
}

// Puts the encoder caches, decoder state and last token at their starting values for the current
// config_. It leaves buffered audio, text and timings alone; reset clears those.
void StreamingNemotronAsrManager::resetStates() {
    EncoderCacheManager::CacheConfig cacheConfig{config_.cacheChannelShape, config_.cacheTimeShape, {1}};
    // Built aside so that a failure leaves no half-reset state behind.
    auto caches = EncoderCacheManager::createInitialCaches(cacheConfig);
    caches.len.data<std::int32_t>()[0] = 1;
    const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
    MLMultiArray h = EncoderCacheManager::createZeroArray(stateShape, ml::MLMultiArrayDataType::float32);
    MLMultiArray c = EncoderCacheManager::createZeroArray(stateShape, ml::MLMultiArrayDataType::float32);
    // This conversion can throw, so it comes before the first member is changed.
    const std::int32_t blank = checkedInt32(config_.blankIdx, "blank id");
    cacheChannel = std::move(caches.channel);
    cacheTime = std::move(caches.time);
    cacheLen = std::move(caches.len);
    // Left empty rather than filled with zeros: the first chunk has no earlier mel frames to carry
    // over.
    melCache.reset();
    hState = std::move(h);
    cState = std::move(c);
    lastToken = blank;
}

// Starts a new stream while keeping the models, configuration and callback. The text, audio and
// counters are cleared first, so they are gone even when rebuilding the caches fails and the call
// throws.
void StreamingNemotronAsrManager::reset() {
    Lock lock(mutex_);
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    accumulatedText.clear();
    accumulatedTokenTimings.clear();
    lastFinishTokenTimings.clear();
    processedChunks_ = 0;
    // Token times are counted from this frame, so the next stream starts again at zero.
    absoluteFrameBase = 0;
    try {
        resetStates();
    } catch (const std::exception& error) {
        logger.error(std::string("Failed to reset states: ") + error.what());
        // The old caches must not carry into the next stream: drop them so
        // processing reports not-initialised, and tell the caller.
        cacheChannel.reset();
        cacheTime.reset();
        cacheLen.reset();
        melCache.reset();
        hState.reset();
        cState.reset();
        throw;
    }
}

void StreamingNemotronAsrManager::cleanup() {
    Lock lock(mutex_);
    try {
        reset();
    } catch (const std::exception&) {
        // Already logged; cleanup drops the state anyway.
    }
    melExtractor.reset();
    encoder.reset();
    decoder.reset();
    joint.reset();
    decoderJoint.reset();
    tokenizer.reset();
    // A successful reset() has just built fresh caches and decoder state from config_, so they
    // must be dropped here as well.
    cacheChannel.reset();
    cacheTime.reset();
    cacheLen.reset();
    melCache.reset();
    hState.reset();
    cState.reset();
    logger.info("StreamingNemotronAsrManager resources cleaned up");
}

// Only buffers, and therefore works before any model is loaded. Decoding waits for process,
// processBufferedAudio or finish.
void StreamingNemotronAsrManager::appendAudio(const orvanta::platform::audio::PcmBuffer& buffer) {
    Lock lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter, audioBuffer);
}

// Covers neither the tokenizer nor the stream state: finishLocked tests the first and processChunk
// the second.
void StreamingNemotronAsrManager::requireModels() const {
    if (!melExtractor || !encoder || !decoder || !joint) throw notInitialized();
}

// The returned string is always empty. Text is delivered through the partial callback,
// getPartialTranscript or finish. Models are checked before the audio is appended, so a call
// refused for missing models adds nothing to the buffer.
std::string StreamingNemotronAsrManager::process(const orvanta::platform::audio::PcmBuffer& buffer) {
    Lock lock(mutex_);
    requireModels();
    StreamingAsrUtils::appendAudio(buffer, audioConverter, audioBuffer);
    processChunksLocked();
    return {};
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    Lock lock(mutex_);
    requireModels();
    processChunksLocked();
}

void StreamingNemotronAsrManager::processChunksLocked() {
    const auto chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
    // With a size of zero the loop condition below would always hold and nothing would be erased,
    // so the loop would never end.
    if (chunkSamples == 0) throw ASRError::processingFailed("Chunk size is zero");
    // With 8960 samples per chunk and 20000 buffered, two chunks run and 2080 samples wait for
    // more audio or for finish.
    while (audioBuffer.size() >= chunkSamples) {
        const std::vector<float> chunk(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunkSamples));
        processChunk(chunk);
        // Samples leave the buffer only after their chunk was processed. If decoding throws, the
        // chunk is still at the front for another try.
        audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunkSamples));
    }
}

std::string StreamingNemotronAsrManager::finish() {
    Lock lock(mutex_);
    return finishLocked();
}

// Expects the caller to hold mutex_. Encoder caches, decoder state and the frame base are not
// rewound here, so an unrelated recording needs reset() first.
std::string StreamingNemotronAsrManager::finishLocked() {
    if (!tokenizer) throw notInitialized();
    requireModels();
    // Whole chunks first, then only the remainder is padded: no sample is dropped.
    processChunksLocked();
    StreamingAsrUtils::processRemainingAudio(audioBuffer, static_cast<int>(config_.chunkSamples()),
                                             [this](std::span<const float> chunk) { processChunk(chunk); });
    // Taken before the accumulators are cleared below. A throw further up leaves the text and
    // timings gathered so far in place.
    std::string text = transcript();
    lastFinishTokenTimings = std::move(accumulatedTokenTimings);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
    // tokens are added.
    accumulatedTokenTimings.clear();
    accumulatedTokenIds.clear();
    accumulatedText.clear();
    return text;
}

// Holds the lock across both steps, so another thread's finish cannot replace
// lastFinishTokenTimings between decoding and copying. The stored list stays until the next finish
// or reset.
std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings() {
    Lock lock(mutex_);
    std::string text = finishLocked();
    return {std::move(text), lastFinishTokenTimings};
}

namespace {

// The ids have already passed checkedInt32 in processChunk before they are accumulated, so the
// narrowing loses nothing.
std::vector<int> intIds(std::span<const std::int64_t> ids) {
    std::vector<int> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) out.push_back(static_cast<int>(id));
    return out;
}

}  // namespace

// Takes no lock itself, so callers must hold mutex_. Without a tokenizer the result is empty, even
// if ids have been accumulated.
std::string StreamingNemotronAsrManager::transcript() const { return tokenizer ? accumulatedText.text() : std::string(); }

void StreamingNemotronAsrManager::rebuildText() {
    accumulatedText.clear();
    if (tokenizer) accumulatedText.append(intIds(accumulatedTokenIds), *tokenizer);
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    Lock lock(mutex_);
    return transcript();
}

// Covers the tokens since the last finish or reset. finish moves the list away, so it is empty
// right afterwards.
std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    Lock lock(mutex_);
    return accumulatedTokenTimings;
}

std::string StreamingNemotronAsrManager::displayName() const {
    Lock lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    Lock lock(mutex_);
    return config_;
}

// Changes config_ alone. The current caches keep their shapes until a reset, and the mel extractor
// is rebuilt only by loadModels, which also replaces this configuration.
void StreamingNemotronAsrManager::setConfig(NemotronStreamingConfig config) {
    Lock lock(mutex_);
    config_ = std::move(config);
}

StreamingNemotronAsrManager::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    Lock lock(mutex_);
    return mlConfiguration_;
}

// Takes effect at the next load; models already loaded keep the configuration they were loaded
// with.
void StreamingNemotronAsrManager::setMlConfiguration(MLModelConfiguration configuration) {
    Lock lock(mutex_);
    mlConfiguration_ = configuration;
}

std::size_t StreamingNemotronAsrManager::bufferedSampleCount() const {
    Lock lock(mutex_);
    return audioBuffer.size();
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    Lock lock(mutex_);
    return processedChunks_;
}

// ---- One chunk ----

void StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
    // The caches and decoder state are tested too, because a failed reset() drops them while the
    // models stay loaded. The tokenizer is not required: without it, ids and timings are still
    // collected, with empty token strings.
    if (!melExtractor || !encoder || !decoder || !joint || !cacheChannel || !cacheTime || !cacheLen || !hState || !cState) {
        throw notInitialized();
    }
    const MLMultiArray mel = melExtractor->melSpectrogram(samples);
    const MLMultiArray encoderMel = prependMelCache(mel);

    const auto encoderOutput = encoder->prediction(encoderInput(encoderMel));

    // Staged: nothing below touches the recogniser until the whole chunk
    // decoded, so a failed chunk can be retried without duplicate tokens.
    MLMultiArray nextChannel = arrayOutput(encoderOutput, "cache_channel_out").value_or(*cacheChannel);
    MLMultiArray nextTime = arrayOutput(encoderOutput, "cache_time_out").value_or(*cacheTime);
    MLMultiArray nextLen = arrayOutput(encoderOutput, "cache_len_out").value_or(*cacheLen);
    const auto encoded = arrayOutput(encoderOutput, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    // The time axis is read as shape()[2] below, which needs all three dimensions.
    if (encoded->shape().size() != 3) throw ASRError::processingFailed("Encoder output has an unexpected shape");
    // Taken from this chunk's own mel, not from encoderMel, which already has the previous chunk's
    // frames in front.
    MLMultiArray nextMelCache = extractMelCache(mel);
    const std::int64_t frames = encoded->shape()[2];

    // Token and decoder state advance in these local copies and are written back only after the
    // last frame.
    std::int32_t token = lastToken;
    MLMultiArray h = *hState;
    MLMultiArray c = *cState;
    std::vector<std::int64_t> chunkIds;
    std::vector<TokenTiming> chunkTimings;
    for (std::int64_t t = 0; t < frames; ++t) {
        const MLMultiArray frame = extractEncoderStep(*encoded, t);
        int symbols = 0;
        // One frame may yield several tokens. If the steps give 5, 9 and then blank, both ids are
        // kept and token ends as 9. The next frame starts from 9 and the state returned by the
        // step that emitted it.
        while (true) {
            ml::MLDictionaryFeatureProvider stepInput;
            stepInput.set("token", ml::MLFeatureValue(int32Scalar(token, {1, 1})));
            stepInput.set("token_length", ml::MLFeatureValue(int32Scalar(1, {1})));
            stepInput.set("h_in", ml::MLFeatureValue(h));
            stepInput.set("c_in", ml::MLFeatureValue(c));
            std::optional<MLMultiArray> logits, hOut, cOut;
            // Both branches must leave logits, hOut and cOut filled. The fused graph takes the
            // encoder frame along with the decoder inputs, while the separate pair needs a second
            // prediction fed with the decoder's output.
            if (decoderJoint) {
                stepInput.set("encoder", ml::MLFeatureValue(frame));
                const auto out = decoderJoint->prediction(stepInput);
                logits = arrayOutput(out, "logits");
                hOut = arrayOutput(out, "h_out");
                cOut = arrayOutput(out, "c_out");
                if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
            } else {
                const auto out = decoder->prediction(stepInput);
                const auto decoderOut = arrayOutput(out, "decoder_out");
                hOut = arrayOutput(out, "h_out");
                cOut = arrayOutput(out, "c_out");
                if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
                ml::MLDictionaryFeatureProvider jointInput;
                jointInput.set("encoder", ml::MLFeatureValue(frame));
                jointInput.set("decoder", ml::MLFeatureValue(sliceDecoderOutput(*decoderOut)));
                logits = arrayOutput(joint->prediction(jointInput), "logits");
                if (!logits) throw ASRError::processingFailed("Joint failed");
            }
            const std::int64_t k = argmax(*logits);
            // Leaves before hOut and cOut are taken over, so a blank does not advance the decoder
            // state.
            if (k == config_.blankIdx) break;
            chunkIds.push_back(k);
            TokenTiming timing;
            timing.token = tokenizer ? tokenizer->rawToken(static_cast<int>(k)).value_or("") : "";
            timing.tokenId = k;
            // t counts within this chunk and absoluteFrameBase counts the frames before it. With a
            // base of 7 and t = 3, the token starts at 10 frame lengths and ends at 11. Tokens
            // emitted in the same frame share these times.
            timing.startTime = static_cast<double>(t + absoluteFrameBase) * secondsPerEncoderFrame;
            timing.endTime = timing.startTime + secondsPerEncoderFrame;
            // A fixed value; it is not derived from the logits.
            timing.confidence = 1.0f;
            chunkTimings.push_back(std::move(timing));
            token = checkedInt32(k, "token id");
            h = *hOut;
            c = *cOut;
            // Bounds the loop when the model keeps giving tokens without a blank. Decoding then
            // moves on to the next frame with the token and state reached so far.
            if (++symbols == maxSymbolsPerFrame) break;
        }
    }

    cacheChannel = std::move(nextChannel);
    cacheTime = std::move(nextTime);
    cacheLen = std::move(nextLen);
    melCache = std::move(nextMelCache);
    accumulatedTokenIds.insert(accumulatedTokenIds.end(), chunkIds.begin(), chunkIds.end());
    if (tokenizer) accumulatedText.append(intIds(chunkIds), *tokenizer);
    accumulatedTokenTimings.insert(accumulatedTokenTimings.end(), chunkTimings.begin(), chunkTimings.end());
    // Advances by the encoder's frame count even when no token was emitted, so silence still moves
    // later timings forward.
    absoluteFrameBase += frames;
    lastToken = token;
    hState = std::move(h);
    cState = std::move(c);
    processedChunks_ += 1;
    // Comes last, so a callback that reads the transcript or timings sees this chunk included. It
    // runs on the calling thread under the recursive mutex and is skipped when the chunk added no
    // tokens.
    if (!chunkIds.empty() && partialCallback && tokenizer) partialCallback(transcript());
}

// melCache is passed as an optional: empty for the first chunk after resetStates, then holding
// what extractMelCache took from the preceding chunk.
StreamingNemotronAsrManager::MLMultiArray StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& mel) const {
    return NemotronMultilingualBuffers::prependMelCache(mel, melCache, config_);
}

StreamingNemotronAsrManager::MLMultiArray StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& mel) const {
    return NemotronMultilingualBuffers::extractMelCache(mel, config_);
}

StreamingNemotronAsrManager::MLMultiArray StreamingNemotronAsrManager::extractEncoderStep(const MLMultiArray& encoded, std::int64_t timeIndex) {
    return NemotronMultilingualBuffers::extractEncoderStep(encoded, timeIndex);
}

StreamingNemotronAsrManager::MLMultiArray StreamingNemotronAsrManager::sliceDecoderOutput(const MLMultiArray& decoderOut) {
    return NemotronMultilingualBuffers::sliceDecoderOutput(decoderOut);
}

}  // namespace nimbrel
