#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBuffers.hpp"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <future>
#include <system_error>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using MLMultiArray = ml::MLMultiArray;

namespace {

std::optional<std::string> rescueEnvironmentValue(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

std::uint64_t pipelineNowNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// No samples, or a root mean square below the threshold.
bool pipelineIsQuiet(std::span<const float> samples, float threshold) {
    return samples.empty() || NemotronMultilingualBuffers::rootMeanSquare(samples) < threshold;
}

MLMultiArray pipelineInt32Scalar(std::int64_t value) {
    MLMultiArray array({1}, ml::MLMultiArrayDataType::int32);
    array.setValue(std::int64_t{0}, static_cast<double>(value));
    return array;
}

// A named output that is a multi-array, or none.
std::optional<MLMultiArray> pipelineOutput(const ml::MLDictionaryFeatureProvider& result, const std::string& name) {
    const ml::MLFeatureValue* value = result.find(name);
    if (value == nullptr) return std::nullopt;
    const MLMultiArray* array = value->multiArrayIfAny();
    if (array == nullptr) return std::nullopt;
    return *array;
}

// Read at every chunk: unset or anything but "0", "false", "no" means on.
bool pipelineSmartSpeculativeEnabled() {
    const char* value = std::getenv("NIMBREL_ENABLE_SMART_SPECULATIVE");
    if (value == nullptr) return true;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !(lower == "0" || lower == "false" || lower == "no");
}

// Read at every chunk: present with any value (empty and "0" included) turns the prefetch off.
bool pipelineTripleStageDisabled() { return std::getenv("NIMBREL_DISABLE_TRIPLE_STAGE") != nullptr; }

// What the prefetch captured on the recogniser; the worker reads nothing else.
struct PipelinePrefetchInputs {
    std::vector<float> samples;
    MLMultiArray cacheChannel;
    MLMultiArray cacheTime;
    MLMultiArray cacheLen;
    std::optional<MLMultiArray> melCache;
    const NemotronMelExtractor* melExtractor;
    std::int32_t promptId;
    std::int64_t totalMelFrames;
    std::int64_t melFeatures;
    std::int64_t preEncodeCache;
    ml::MLModel encoder;
};

struct PipelinePrefetchResult {
    MLMultiArray encoded;
    std::optional<MLMultiArray> encoderProj;
    MLMultiArray cacheChannel;
    MLMultiArray cacheTime;
    MLMultiArray cacheLen;
    MLMultiArray newMelCache;
};

// The next chunk's encoder call on the caches after this chunk. Models may be
// run from several threads at once, and the worker has its own mel front end.
std::optional<PipelinePrefetchResult> pipelineRunPrefetch(const PipelinePrefetchInputs& in) {
    const MLMultiArray nextMel = in.melExtractor->melSpectrogram(in.samples);
    ml::MLDictionaryFeatureProvider input;
    input.set("mel", ml::MLFeatureValue(NemotronMultilingualBuffers::prependMelCachePure(
                         in.melCache, nextMel, in.totalMelFrames, in.melFeatures, in.preEncodeCache)));
    input.set("mel_length", ml::MLFeatureValue(pipelineInt32Scalar(in.totalMelFrames)));
    input.set("cache_channel", ml::MLFeatureValue(in.cacheChannel));
    input.set("cache_time", ml::MLFeatureValue(in.cacheTime));
    input.set("cache_len", ml::MLFeatureValue(in.cacheLen));
    input.set("prompt_id", ml::MLFeatureValue(pipelineInt32Scalar(in.promptId)));
    const ml::MLDictionaryFeatureProvider output = in.encoder.prediction(input, ml::MLPredictionOptions{});
    auto encoded = pipelineOutput(output, "encoded");
    auto channel = pipelineOutput(output, "cache_channel_out");
    auto time = pipelineOutput(output, "cache_time_out");
    auto length = pipelineOutput(output, "cache_len_out");
    if (!encoded || !channel || !time || !length) return std::nullopt;
    return PipelinePrefetchResult{std::move(*encoded),
                                  pipelineOutput(output, "encoder_proj"),
                                  std::move(*channel),
                                  std::move(*time),
                                  std::move(*length),
                                  NemotronMultilingualBuffers::extractMelCachePure(nextMel, in.melFeatures, in.preEncodeCache)};
}


}  // namespace

float StreamingNemotronMultilingualAsrManager::vadRmsThreshold(const std::optional<std::string>& value) {
    if (!value || value->empty()) return 0;
    std::string_view text = *value;
    // The C parser's optional plus sign; from_chars takes only a minus.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return 0;
    float parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc{} || end != text.data() + text.size()) return 0;
    return parsed > 0 && parsed < 1 ? parsed : 0;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks(const std::optional<std::string>& value) {
    constexpr std::int64_t fallback = 2;
    if (!value || value->empty()) return fallback;
    std::string_view text = *value;
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return fallback;
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc{} || end != text.data() + text.size()) return fallback;
    return parsed > 0 ? parsed : fallback;
}

StreamingNemotronMultilingualAsrManager::LevelGate StreamingNemotronMultilingualAsrManager::levelGate() {
    static const LevelGate gate{vadRmsThreshold(rescueEnvironmentValue("NIMBREL_VAD_RMS_THRESHOLD")),
                                vadHangoverChunks(rescueEnvironmentValue("NIMBREL_VAD_HANGOVER_CHUNKS"))};
    return gate;
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled(const std::optional<std::string>& disableValue) {
    if (!disableValue) return true;
    std::string lower = *disableValue;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "0" || lower == "false" || lower == "no";
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold(const std::optional<std::string>& thresholdValue) {
    constexpr float fallback = 0.0025f;
    if (!thresholdValue || thresholdValue->empty()) return fallback;
    std::string_view text = *thresholdValue;
    if (text.front() == '+') text.remove_prefix(1);
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return fallback;
    return value;
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() {
    static const bool enabled = blankRescueEnabled(rescueEnvironmentValue("NIMBREL_DISABLE_BLANK_RESCUE"));
    return enabled;
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() {
    static const float threshold = rescueRmsThreshold(rescueEnvironmentValue("NIMBREL_RESCUE_RMS_THRESHOLD"));
    return threshold;
}

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                           std::optional<std::span<const float>> nextChunkSamples) {
    if (chunkProcessorForTesting_) {
        processChunkForTesting(chunk, nextChunkSamples);
        return;
    }
    // Loaded check; the decode graphs are checked where a step needs them.
    if (!melExtractor || !encoder || !cacheChannel || !cacheTime || !cacheLen || !hState || !cState || !tokenizer) {
        throw ASRError(ASRError::NotInitialized{});
    }
    // Everything the chunk changes in the stream is staged and committed at
    // the end, so a chunk that fails leaves the recogniser as it was and,
    // offered again, decodes exactly as if it had never failed.
    ChunkDecodeState staged = beginChunkDecode();
    chunkCount_ += 1;

    const LevelGate gate = levelGateForTesting_ ? *levelGateForTesting_ : levelGate();
    std::int64_t lowRun = vadConsecutiveLowChunks;
    if (gate.rmsThreshold > 0) {
        if (pipelineIsQuiet(chunk, gate.rmsThreshold)) {
            lowRun += 1;
            if (lowRun >= gate.hangoverChunks) {
                vadConsecutiveLowChunks = lowRun;
                vadSkipCount_ += 1;
                absoluteFrameBase += static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame;
                return;
            }
        } else {
            lowRun = 0;
        }
    }

    // ---- Encoder stage ----
    const std::uint64_t startTime = pipelineNowNanos();
    const std::int32_t promptId = currentPromptId;
    const bool stateful = encoderState.has_value();
    std::optional<MLMultiArray> encoded;
    std::optional<MLMultiArray> encoderProj;
    std::optional<MLMultiArray> newCacheChannel = cacheChannel;
    std::optional<MLMultiArray> newCacheTime = cacheTime;
    std::optional<MLMultiArray> newCacheLen = cacheLen;
    std::optional<MLMultiArray> newMelCache;
    std::optional<MLState> newEncoderState;

    bool usedPrefetch = false;
    if (prefetchedEncoded) {
        const bool matches = !stateful && prefetchTag_ && prefetchTag_->frameBase == absoluteFrameBase &&
                             prefetchTag_->promptId == promptId && prefetchedCacheChannel && prefetchedCacheTime &&
                             prefetchedCacheLen;
        if (matches) {
            encoded = prefetchedEncoded;
            encoderProj = prefetchedEncoderProj;
            newCacheChannel = prefetchedCacheChannel;
            newCacheTime = prefetchedCacheTime;
            newCacheLen = prefetchedCacheLen;
            newMelCache = prefetchTag_->melCache;
            usedPrefetch = true;
            prepNanos_ += pipelineNowNanos() - startTime;
        } else {
            // Computed for another chunk (or prompt): useless here, and using it would misalign the audio.
            logger.debug("Discarding next-chunk prefetch computed for another stream position or prompt");
            clearPrefetchSlots();
        }
    }

    if (!usedPrefetch) {
        const MLMultiArray chunkMel = prefetchedMel ? *prefetchedMel : melExtractor->melSpectrogram(chunk);
        const std::uint64_t encoderStart = pipelineNowNanos();
        prepNanos_ += encoderStart - startTime;

        ml::MLDictionaryFeatureProvider input;
        input.set("mel", ml::MLFeatureValue(NemotronMultilingualBuffers::prependMelCache(chunkMel, melCache, config_)));
        input.set("mel_length", ml::MLFeatureValue(pipelineInt32Scalar(config_.totalMelFrames)));
        input.set("cache_len", ml::MLFeatureValue(*cacheLen));
        input.set("prompt_id", ml::MLFeatureValue(pipelineInt32Scalar(promptId)));
        const ml::MLPredictionOptions defaultOptions;
        const ml::MLPredictionOptions& options = encoderPredictionOptions ? *encoderPredictionOptions : defaultOptions;
        ml::MLDictionaryFeatureProvider output;
        if (stateful) {
            // The graph updates its state in place: run it on a copy, kept only if the chunk succeeds.
            newEncoderState = encoder->makeState();
            for (const auto& [name, buffer] : encoderState->buffers()) ml::copyElements(buffer, newEncoderState->multiArray(name));
            output = encoder->prediction(input, *newEncoderState, options);
            if (auto length = pipelineOutput(output, "cache_len_out")) newCacheLen = std::move(length);
        } else {
            input.set("cache_channel", ml::MLFeatureValue(*cacheChannel));
            input.set("cache_time", ml::MLFeatureValue(*cacheTime));
            output = encoder->prediction(input, options);
            if (auto channel = pipelineOutput(output, "cache_channel_out")) newCacheChannel = std::move(channel);
            if (auto time = pipelineOutput(output, "cache_time_out")) newCacheTime = std::move(time);
            if (auto length = pipelineOutput(output, "cache_len_out")) newCacheLen = std::move(length);
        }
        encoded = pipelineOutput(output, "encoded");
        if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
        encoderProj = pipelineOutput(output, "encoder_proj");
        encNanos_ += pipelineNowNanos() - encoderStart;
        newMelCache = NemotronMultilingualBuffers::extractMelCache(chunkMel, config_);
    }
    if (encoded->shape().size() != 3) throw ASRError::processingFailed("Encoder output is not of rank 3");
    const std::int64_t frames = encoded->shape()[2];

    // ---- Next-chunk prefetch, beside the decode ----
    // Always joined before this call returns: the future of std::async waits
    // in its destructor, so a decode failure cannot leave it running.
    std::future<std::optional<PipelinePrefetchResult>> prefetch;
    const bool prefetchWanted = nextChunkSamples && !stateful && !pipelineTripleStageDisabled() && newCacheChannel &&
                                newCacheTime && newCacheLen && prefetchMelExtractor &&
                                !(gate.rmsThreshold > 0 && pipelineIsQuiet(*nextChunkSamples, gate.rmsThreshold));
    if (prefetchWanted) {
        PipelinePrefetchInputs inputs{std::vector<float>(nextChunkSamples->begin(), nextChunkSamples->end()),
                                      *newCacheChannel,
                                      *newCacheTime,
                                      *newCacheLen,
                                      newMelCache,
                                      &*prefetchMelExtractor,
                                      promptId,
                                      config_.totalMelFrames,
                                      config_.melFeatures,
                                      config_.preEncodeCache,
                                      *encoder};
        try {
            prefetch = std::async(std::launch::async, [inputs = std::move(inputs)] { return pipelineRunPrefetch(inputs); });
        } catch (const std::system_error& error) {
            logger.warning(std::string("Next-chunk prefetch not started: ") + error.what());
        }
    }

    // ---- Decode ----
    const std::uint64_t decodeStart = pipelineNowNanos();
    if (pipelineSmartSpeculativeEnabled() && jointNoEncProjBatched && decoder && encoderProj) {
        runSpeculativeBlankDecodeV2(staged, *encoded, *encoderProj);
    } else if (frames > 0) {
        decodeFrames(staged, *encoded, encoderProj);
    }
    decNanos_ += pipelineNowNanos() - decodeStart;

    // ---- End of chunk: commit ----
    const bool emitted = !staged.newTokens.empty();
    commitChunkDecode(std::move(staged));
    if (stateful && newEncoderState) encoderState = std::move(newEncoderState);
    cacheChannel = std::move(newCacheChannel);
    cacheTime = std::move(newCacheTime);
    cacheLen = std::move(newCacheLen);
    melCache = std::move(newMelCache);
    prefetchedMel.reset();
    clearPrefetchSlots();
    vadConsecutiveLowChunks = lowRun;
    absoluteFrameBase += frames;
    processedChunks += 1;

    if (emitted) reportPartial();

    if (prefetch.valid()) {
        // A failed prefetch costs only time: the next chunk encodes itself from the committed caches.
        try {
            if (std::optional<PipelinePrefetchResult> result = prefetch.get()) {
                prefetchedEncoded = std::move(result->encoded);
                prefetchedEncoderProj = std::move(result->encoderProj);
                prefetchedCacheChannel = std::move(result->cacheChannel);
                prefetchedCacheTime = std::move(result->cacheTime);
                prefetchedCacheLen = std::move(result->cacheLen);
                prefetchTag_ = PrefetchTag{absoluteFrameBase, promptId, std::move(result->newMelCache)};
            }
        } catch (const std::exception& error) {
            logger.warning(std::string("Next-chunk prefetch failed; the next chunk encodes itself: ") + error.what());
        }
    }
}

void StreamingNemotronMultilingualAsrManager::clearPrefetchSlots() {
    prefetchedEncoded.reset();
    prefetchedEncoderProj.reset();
    prefetchedCacheChannel.reset();
    prefetchedCacheTime.reset();
    prefetchedCacheLen.reset();
}

void StreamingNemotronMultilingualAsrManager::processChunkForTesting(std::span<const float> chunk,
                                                                     std::optional<std::span<const float>> nextChunkSamples) {
    // Staged: nothing is committed unless the whole chunk went through.
    const std::vector<std::int64_t> ids = chunkProcessorForTesting_(chunk, nextChunkSamples);
    const std::int64_t frames = static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame;
    std::vector<TokenTiming> timings;
    timings.reserve(ids.size());
    for (std::int64_t id : ids) {
        TokenTiming timing;
        timing.token = tokenizer ? tokenizer->rawToken(id).value_or("") : "";
        timing.tokenId = id;
        timing.startTime = static_cast<double>(absoluteFrameBase) * 0.08;
        timing.endTime = timing.startTime + 0.08;
        timing.confidence = 1.0f;
        timings.push_back(std::move(timing));
    }
    accumulatedTokenIds.insert(accumulatedTokenIds.end(), ids.begin(), ids.end());
    accumulatedTokenTimings.insert(accumulatedTokenTimings.end(), timings.begin(), timings.end());
    absoluteFrameBase += frames;
    chunkCount_ += 1;
    processedChunks += 1;
    if (!ids.empty()) reportPartial();
}

void StreamingNemotronMultilingualAsrManager::reportPartial() {
    if (!partialCallback || !tokenizer) return;
    // Called once the tokens are committed: a failing callback must not have
    // them offered again or undone.
    const PartialCallback callback = partialCallback;
    try {
        callback(tokenizer->decode(accumulatedTokenIds).text);
    } catch (const std::exception& error) {
        logger.error(std::string("Partial callback failed: ") + error.what());
    } catch (...) {
        logger.error("Partial callback failed: unknown error");
    }
}

void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    // The windows are counted in stream frames, like the token timings they
    // are compared with: a state reset in mid-stream (a model load) must not
    // restart them at 0, or spans that already have their words look blank
    // and are decoded twice. reset() zeroes the stream position first.
    rescueFrameCursor = absoluteFrameBase;
    rescueSpanOpen = false;
    rescueSpanStartFrame = 0;
    rescueSpanLastSpeechFrame = 0;
    rescueSpanSpeechWindows = 0;
    rescueSpanPreRollFrames = 0;
    rescueSilentWindowRun = 0;
    rescueSpanAudio.clear();
    rescuePreRollTail.clear();
    rescueSpanOverflowed = false;
    inBlankRescue = false;
    detectedBlankSpanCount_ = 0;
    blankRescueCount_ = 0;
}

}  // namespace nimbrel
