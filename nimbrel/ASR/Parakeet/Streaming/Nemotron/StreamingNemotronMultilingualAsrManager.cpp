#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "platform/ML/MLFeatureValue.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <exception>
#include <limits>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

ASRError managerNotInitialized() { return ASRError(ASRError::NotInitialized{}); }

std::int32_t promptInt32(std::int64_t value, const std::string& what) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed(what + " " + std::to_string(value) + " does not fit 32 bits");
    }
    return static_cast<std::int32_t>(value);
}

std::optional<ml::MLMultiArray> seedOutput(const ml::MLFeatureProvider& output, const std::string& name) {
    if (const ml::MLFeatureValue* value = output.heldFeatureValue(name)) {
        if (const ml::MLMultiArray* array = value->multiArrayIfAny()) return *array;
    }
    return std::nullopt;
}

ml::MLMultiArray seedInt32Array(std::int32_t value, std::vector<std::int64_t> shape) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = value;
    return array;
}

}  // namespace

StreamingNemotronMultilingualAsrManager::BusyScope::BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
StreamingNemotronMultilingualAsrManager::BusyScope::~BusyScope() { flag_ = false; }

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(std::optional<MLModelConfiguration> configuration)
    : logger(AppLogger::defaultSubsystem(), "NemotronMultilingualStreaming"),
      lastToken(promptInt32(config_.blankIdx, "blank id")),
      currentPromptId(promptInt32(config_.defaultPromptId, "default prompt id")) {
    if (configuration) {
        mlConfiguration_ = *configuration;
    } else {
        mlConfiguration_.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
        mlConfiguration_.allowLowPrecisionAccumulationOnGPU = true;
    }
}

// ---- Guards ----

void StreamingNemotronMultilingualAsrManager::requireIdle() const {
    // Only reachable from inside a decode on the same thread (the partial
    // callback): other threads wait on the mutex.
    if (decoding_) throw ASRError::processingFailed("A decode is already running on this recogniser");
}

void StreamingNemotronMultilingualAsrManager::requireDecodePath() const {
    const bool fused = decoderJoint || decoderJointNoEncProj || decoderJointArgmax;
    if (!melExtractor || !encoder || !(fused || (decoder && joint))) throw managerNotInitialized();
    // After a failed reset the caches are gone: no stream may run on stale ones.
    const bool caches = (cacheChannel && cacheTime && cacheLen) || encoderState;
    if (!caches || !hState || !cState) throw managerNotInitialized();
}

bool StreamingNemotronMultilingualAsrManager::rescueActive() const { return blankRescueEnabled() && rescueRmsThreshold() > 0; }

// ---- Settings ----

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    Lock lock(mutex_);
    // Replacing the callback while it runs would destroy it mid-call.
    requireIdle();
    partialCallback = std::move(callback);
}

void StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> code) {
    Lock lock(mutex_);
    const std::int32_t id = promptInt32(config_.promptId(code ? std::optional<std::string_view>(*code) : std::nullopt), "prompt id");
    currentPromptId = id;
    currentLanguageCode = std::move(code);
    logger.info("Prompt id set to " + std::to_string(id) + " for language " + currentLanguageCode.value_or("auto"));
    if (useForcedPrefix) applyForcedPrefixLogged();
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    Lock lock(mutex_);
    useForcedPrefix = enabled;
    logger.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled) applyForcedPrefixLogged();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    Lock lock(mutex_);
    return useForcedPrefix;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t id) {
    Lock lock(mutex_);
    // The encoder indexes its prompt table with it: an id outside it is not a prompt.
    if (id < 0 || id >= config_.numPrompts || id > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("Prompt id " + std::to_string(id) + " outside 0..<" + std::to_string(config_.numPrompts));
    }
    currentPromptId = static_cast<std::int32_t>(id);
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    Lock lock(mutex_);
    return currentPromptId;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    Lock lock(mutex_);
    return firstDetectedLanguage;
}

std::int32_t StreamingNemotronMultilingualAsrManager::currentPromptIdValue() const { return currentPromptId; }

void StreamingNemotronMultilingualAsrManager::recordDetectedLanguage(const std::string& language) {
    if (!firstDetectedLanguage) firstDetectedLanguage = language;
}

// ---- Forced prefix ----

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixLogged() {
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        logger.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    Lock lock(mutex_);
    // Seeding inside a chunk would be overwritten by the chunk's own state.
    requireIdle();
    seedForcedPrefix();
}

void StreamingNemotronMultilingualAsrManager::seedForcedPrefix() {
    if (!useForcedPrefix || !currentLanguageCode || !tokenizer || !decoder || !hState || !cState) return;
    const std::string code = *currentLanguageCode;
    const std::optional<std::int64_t> tag = tokenizer->langTagTokenId(code);
    if (!tag) {
        logger.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    const std::int32_t tag32 = promptInt32(*tag, "language tag id");
    ml::MLDictionaryFeatureProvider input;
    input.set("token", ml::MLFeatureValue(seedInt32Array(tag32, {1, 1})));
    input.set("token_length", ml::MLFeatureValue(seedInt32Array(1, {1})));
    input.set("h_in", ml::MLFeatureValue(*hState));
    input.set("c_in", ml::MLFeatureValue(*cState));
    const auto output = decoder->prediction(input, MLPredictionOptions{});
    auto h = seedOutput(output, "h_out");
    auto c = seedOutput(output, "c_out");
    if (!h || !c) {
        logger.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    hState = std::move(*h);
    cState = std::move(*c);
    lastToken = tag32;
    if (!firstDetectedLanguage) firstDetectedLanguage = code;
    logger.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(tag32) + " for " + code);
}

// ---- Resets ----

void StreamingNemotronMultilingualAsrManager::resetStates() {
    Lock lock(mutex_);
    requireIdle();
    resetStatesForRescue();
    resetRescueState();
}

void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel = std::move(caches.channel);
    cacheTime = std::move(caches.time);
    cacheLen = std::move(caches.len);
    if (encoder && !encoder->modelDescription().stateDescriptionsByName.empty()) encoderState = encoder->makeState();
    if (cacheLen) cacheLen->setValue(std::int64_t{0}, 1.0);
    melCache.reset();
    prefetchedMel.reset();
    prefetchedEncoded.reset();
    prefetchedEncoderProj.reset();
    prefetchedCacheChannel.reset();
    prefetchedCacheTime.reset();
    prefetchedCacheLen.reset();
    const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
    hState = EncoderCacheManager::createZeroArray(stateShape, ml::MLMultiArrayDataType::float32);
    cState = EncoderCacheManager::createZeroArray(stateShape, ml::MLMultiArrayDataType::float32);
    lastToken = promptInt32(config_.blankIdx, "blank id");
}

void StreamingNemotronMultilingualAsrManager::reset() {
    Lock lock(mutex_);
    requireIdle();
    audioBuffer.clear();
    audioBufferOffset = 0;
    accumulatedTokenIds.clear();
    accumulatedTokenTimings.clear();
    lastFinishTokenTimings.clear();
    processedChunks = 0;
    absoluteFrameBase = 0;
    firstDetectedLanguage.reset();
    // A new stream must not inherit the previous one's run of quiet chunks.
    vadConsecutiveLowChunks = 0;
    if (vocabularyBias) vocabularyBias->resetMatchState();
    std::exception_ptr failure;
    try {
        resetStates();
    } catch (const std::exception& error) {
        logger.error(std::string("Failed to reset states: ") + error.what());
        // Half-reset caches must not carry into the next stream: drop them,
        // so audio is refused as not initialised until a reset succeeds.
        cacheChannel.reset();
        cacheTime.reset();
        cacheLen.reset();
        encoderState.reset();
        hState.reset();
        cState.reset();
        failure = std::current_exception();
    }
    if (useForcedPrefix) applyForcedPrefixLogged();
    if (failure) std::rethrow_exception(failure);
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    Lock lock(mutex_);
    requireIdle();
    try {
        reset();
    } catch (const std::exception&) {
        // Already logged; the state is dropped below anyway.
    }
    melExtractor.reset();
    prefetchMelExtractor.reset();
    encoder.reset();
    decoder.reset();
    joint.reset();
    tokenizer.reset();
    cacheChannel.reset();
    cacheTime.reset();
    cacheLen.reset();
    melCache.reset();
    hState.reset();
    cState.reset();
    logger.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// ---- Audio ----

void StreamingNemotronMultilingualAsrManager::appendAudio(const PcmBuffer& buffer) {
    const auto samples = audioConverter.resampleBuffer(buffer);
    Lock lock(mutex_);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const PcmBuffer& buffer) {
    const auto samples = audioConverter.resampleBuffer(buffer);
    return process(std::span<const float>(samples));
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    Lock lock(mutex_);
    requireIdle();
    requireDecodePath();
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
    BusyScope busy(decoding_);
    processBufferedChunks();
    return {};
}

void StreamingNemotronMultilingualAsrManager::processBufferedChunks() {
    const std::int64_t n = config_.chunkSamples();
    if (n <= 0) throw ASRError::processingFailed("Chunk size is zero");
    const auto chunkSize = static_cast<std::size_t>(n);
    while (audioBuffer.size() - audioBufferOffset >= chunkSize) {
        // Copies: the callback may append audio, which can move the buffer.
        const auto begin = audioBuffer.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset);
        const std::vector<float> chunk(begin, begin + static_cast<std::ptrdiff_t>(chunkSize));
        std::optional<std::vector<float>> next;
        if (audioBuffer.size() - audioBufferOffset >= 2 * chunkSize) {
            next.emplace(begin + static_cast<std::ptrdiff_t>(chunkSize), begin + static_cast<std::ptrdiff_t>(2 * chunkSize));
        }
        runChunk(chunk, next ? std::optional<std::span<const float>>(*next) : std::nullopt, true);
    }
}

void StreamingNemotronMultilingualAsrManager::runChunk(std::span<const float> chunk, std::optional<std::span<const float>> next,
                                                       bool consumesFromBuffer) {
    const auto consume = [&] {
        if (consumesFromBuffer) {
            audioBufferOffset += chunk.size();
            compactIfNeeded();
        } else {
            audioBuffer.clear();
            audioBufferOffset = 0;
        }
    };
    if (rescueActive() && !inBlankRescue) {
        const std::int64_t chunkStartFrame = rescueFrameCursor;
        processChunk(chunk, next);
        // Consumed before the bookkeeping: a bookkeeping failure must not
        // have an already decoded chunk offered again.
        consume();
        rescueFrameCursor += static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame;
        updateRescueSpans(chunk, chunkStartFrame);
    } else {
        processChunk(chunk, next);
        consume();
    }
}

void StreamingNemotronMultilingualAsrManager::compactIfNeeded() {
    const auto limit = static_cast<std::size_t>(compactionChunks * config_.chunkSamples());
    if (audioBufferOffset > limit) {
        audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset));
        audioBufferOffset = 0;
    }
}

std::string StreamingNemotronMultilingualAsrManager::finish() {
    Lock lock(mutex_);
    return finishLocked();
}

std::string StreamingNemotronMultilingualAsrManager::finishLocked() {
    requireIdle();
    requireDecodePath();
    if (!tokenizer) throw managerNotInitialized();
    BusyScope busy(decoding_);
    // Every whole chunk first, so only the true remainder is padded.
    processBufferedChunks();
    const std::size_t remaining = audioBuffer.size() - audioBufferOffset;
    if (remaining > 0) {
        // Padded in a copy: a failed final chunk leaves the buffer as it was,
        // with no zeros inside the stream.
        std::vector<float> finalChunk(static_cast<std::size_t>(config_.chunkSamples()), 0.0f);
        std::copy(audioBuffer.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset), audioBuffer.end(), finalChunk.begin());
        runChunk(finalChunk, std::nullopt, false);
    } else {
        audioBuffer.clear();
        audioBufferOffset = 0;
    }
    if (rescueActive() && rescueSpanOpen) closeSpanAndMaybeRescue();

    NemotronMultilingualDecoded decoded = tokenizer->decode(accumulatedTokenIds);
    if (!firstDetectedLanguage) firstDetectedLanguage = decoded.detectedLanguage;
    lastFinishTokenCount = static_cast<std::int64_t>(accumulatedTokenIds.size());
    lastFinishDetectedLanguage = firstDetectedLanguage;
    lastFinishProcessedChunks = processedChunks;
    lastFinishTokenTimings = accumulatedTokenTimings;
    accumulatedTokenIds.clear();
    accumulatedTokenTimings.clear();
    if (vocabularyBias) vocabularyBias->resetMatchState();
    if (appendTerminalPunctuation_) return tidyTerminalPunctuation(decoded.text, lastFinishDetectedLanguage);
    return std::move(decoded.text);
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    Lock lock(mutex_);
    std::string text = finishLocked();
    return {std::move(text), lastFinishTokenTimings};
}

NemotronMultilingualDecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    Lock lock(mutex_);
    return {lastFinishTokenCount, lastFinishDetectedLanguage, lastFinishProcessedChunks};
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    Lock lock(mutex_);
    if (!tokenizer) return {};
    NemotronMultilingualDecoded decoded = tokenizer->decode(accumulatedTokenIds);
    if (!firstDetectedLanguage) firstDetectedLanguage = decoded.detectedLanguage;
    return std::move(decoded.text);
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    Lock lock(mutex_);
    return accumulatedTokenTimings;
}

// ---- Final text ----

std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language) {
    const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::int32_t start = 0;
    std::int32_t end = whole.length();
    while (start < end && u_isUWhiteSpace(whole.char32At(start))) start = whole.moveIndex32(start, 1);
    while (end > start) {
        const std::int32_t before = whole.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(whole.char32At(before))) break;
        end = before;
    }
    if (start == end) return std::string(text);

    const UChar32 first = whole.char32At(start);
    icu::UnicodeString result(first);
    result.toUpper(icu::Locale::getRoot());
    result.append(whole, start + U16_LENGTH(first), end - start - U16_LENGTH(first));
    std::string out;
    result.toUTF8String(out);

    static constexpr std::array<std::string_view, 7> finalMarks{".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
    for (std::string_view mark : finalMarks) {
        if (out.ends_with(mark)) return out;
    }
    const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
    out += cjk ? "\u3002" : ".";
    return out;
}

// ---- Accessors ----

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    Lock lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool enabled) {
    Lock lock(mutex_);
    appendTerminalPunctuation_ = enabled;
}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    Lock lock(mutex_);
    return config_;
}

StreamingNemotronMultilingualAsrManager::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    Lock lock(mutex_);
    return mlConfiguration_;
}

#define NIMBREL_STAT_GETTER(type, name)                              \
    type StreamingNemotronMultilingualAsrManager::name() const {     \
        Lock lock(mutex_);                                           \
        return name##_;                                              \
    }
NIMBREL_STAT_GETTER(std::uint64_t, prepNanos)
NIMBREL_STAT_GETTER(std::uint64_t, encNanos)
NIMBREL_STAT_GETTER(std::uint64_t, decNanos)
NIMBREL_STAT_GETTER(std::int64_t, chunkCount)
NIMBREL_STAT_GETTER(std::int64_t, vadSkipCount)
NIMBREL_STAT_GETTER(std::int64_t, specWindowsTotal)
NIMBREL_STAT_GETTER(std::int64_t, specWindowsAllBlank)
NIMBREL_STAT_GETTER(std::int64_t, specWindowsHitNonBlank)
NIMBREL_STAT_GETTER(std::int64_t, detectedBlankSpanCount)
NIMBREL_STAT_GETTER(std::int64_t, blankRescueCount)
#undef NIMBREL_STAT_GETTER

void StreamingNemotronMultilingualAsrManager::setChunkProcessorForTesting(ChunkProcessorForTesting processor) {
    Lock lock(mutex_);
    chunkProcessorForTesting_ = std::move(processor);
}

void StreamingNemotronMultilingualAsrManager::setRescueBookkeepingForTesting(RescueBookkeepingForTesting bookkeeping) {
    Lock lock(mutex_);
    rescueBookkeepingForTesting_ = std::move(bookkeeping);
}

}  // namespace nimbrel
