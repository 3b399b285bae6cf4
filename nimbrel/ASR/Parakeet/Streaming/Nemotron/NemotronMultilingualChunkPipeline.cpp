/*
 * Takes one chunk of samples through the level gate, the encoder and the decoder, then moves the
 * stream on. The encoding comes from a call made here or from slots filled while the preceding
 * chunk was decoded. For a decoded chunk, new caches and tokens stay in locals until the decode is
 * done, and are then written to the shared caches, transcript and gate. Meanwhile a worker may
 * encode the following chunk from those new caches; its result is stored last, tagged with the
 * position and prompt it fits.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualChunkPipeline.hpp"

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

std::uint64_t pipelineNowNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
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
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF. After lowering, "FALSE" and "No" switch the feature off, while "off" leaves
    // it on.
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
    // Borrowed from the front end. run() joins the worker before it returns, so the pointer has to
    // stay valid only for that call.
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
    // The inputs mirror the explicit-cache branch of run(), name for name. A change to one call
    // has to be made in the other, or a prefetched chunk would be encoded differently.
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
    // Stricter than run(), which keeps the old cache when an output is absent: here a missing
    // cache discards the whole prefetch. Only encoder_proj may be absent.
    if (!encoded || !channel || !time || !length) return std::nullopt;
    return PipelinePrefetchResult{std::move(*encoded),
                                  pipelineOutput(output, "encoder_proj"),
                                  std::move(*channel),
                                  std::move(*time),
                                  std::move(*length),
                                  NemotronMultilingualBuffers::extractMelCachePure(nextMel, in.melFeatures, in.preEncodeCache)};
}


}  // namespace

// A chunk the gate skips moves the gate and the frame position but no cache; an encoder or decoder
// exception leaves before the commit. The explicit caches must exist even when the encoder keeps
// its own state.
void NemotronMultilingualChunkPipeline::run(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples) {
    // Loaded check; the decode graphs are checked where a step needs them.
    if (!frontEnd_.melExtractor || !models_.encoder || !caches_.cacheChannel || !caches_.cacheTime || !caches_.cacheLen || !decoderState_.hState || !decoderState_.cState || !models_.tokenizer) {
        throw ASRError(ASRError::NotInitialized{});
    }
    // Everything the chunk changes in the stream is staged and committed at
    // the end, so a chunk that fails leaves the recogniser as it was and,
    // offered again, decodes exactly as if it had never failed.
    NemotronMultilingualChunkDecoder decoder(models_, decoderState_, transcript_, bias_, stats_);
    NemotronMultilingualChunkDecodeState staged = decoder.begin();
    // Counts attempts: skipped and failed chunks are included, whereas processedChunks rises only
    // on a commit.
    stats_.chunkCount += 1;

    const NemotronMultilingualLevelGate::Settings gate = gate_.settings();
    // Kept in a local until the chunk is skipped or committed, so a failing chunk offered again
    // does not lengthen the quiet run twice.
    std::int64_t lowRun = gate_.lowRun;
    if (gate.rmsThreshold > 0) {
        if (NemotronMultilingualLevelGate::isQuiet(chunk, gate.rmsThreshold)) {
            lowRun += 1;
            // With hangoverChunks at 3, the first two quiet chunks in a row are still decoded and
            // the third and later ones are skipped, until a louder chunk sets the run back to 0.
            if (lowRun >= gate.hangoverChunks) {
                gate_.lowRun = lowRun;
                gate_.skipCount += 1;
                // There is no encoder output to count, so the frames come from the samples: 17920
                // samples make 14 frames, and a rest under 1280 is dropped. Without this step,
                // later positions would lag behind the audio.
                transcript_.absoluteFrameBase += static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame;
                return;
            }
        } else {
            lowRun = 0;
        }
    }

    // ---- Encoder stage ----
    const std::uint64_t startTime = pipelineNowNanos();
    const std::int32_t promptId = promptId_;
    const bool stateful = caches_.encoderState.has_value();
    std::optional<MLMultiArray> encoded;
    std::optional<MLMultiArray> encoderProj;
    // Starting from the committed caches means that an output the encoder does not return leaves
    // that cache unchanged at the commit. With a stateful encoder only the length is read back.
    std::optional<MLMultiArray> newCacheChannel = caches_.cacheChannel;
    std::optional<MLMultiArray> newCacheTime = caches_.cacheTime;
    std::optional<MLMultiArray> newCacheLen = caches_.cacheLen;
    std::optional<MLMultiArray> newMelCache;
    std::optional<ml::MLState> newEncoderState;

    bool usedPrefetch = false;
    if (caches_.prefetchedEncoded) {
        // The tag holds the frame position reached after the chunk that started the prefetch. If
        // that chunk began at frame 100 and gave 14 frames, the tag says 114, and only a chunk
        // starting at 114 with the same prompt id may take the result.
        const bool matches = !stateful && caches_.prefetchTag && caches_.prefetchTag->frameBase == transcript_.absoluteFrameBase &&
                             caches_.prefetchTag->promptId == promptId && caches_.prefetchedCacheChannel && caches_.prefetchedCacheTime &&
                             caches_.prefetchedCacheLen;
        if (matches) {
            // Copied, not moved: if the decode throws, the slots are still filled and the same
            // chunk can use them when offered again.
            encoded = caches_.prefetchedEncoded;
            encoderProj = caches_.prefetchedEncoderProj;
            newCacheChannel = caches_.prefetchedCacheChannel;
            newCacheTime = caches_.prefetchedCacheTime;
            newCacheLen = caches_.prefetchedCacheLen;
            newMelCache = caches_.prefetchTag->melCache;
            usedPrefetch = true;
            stats_.prepNanos += pipelineNowNanos() - startTime;
        } else {
            // Computed for another chunk (or prompt): useless here, and using it would misalign the audio.
            logger_.debug("Discarding next-chunk prefetch computed for another stream position or prompt");
            caches_.clearPrefetchSlots();
        }
    }

    if (!usedPrefetch) {
        // When set, prefetchedMel stands in for this chunk's mel. It is kept until the commit, so
        // a chunk offered again finds it.
        const MLMultiArray chunkMel = caches_.prefetchedMel ? *caches_.prefetchedMel : frontEnd_.melExtractor->melSpectrogram(chunk);
        const std::uint64_t encoderStart = pipelineNowNanos();
        stats_.prepNanos += encoderStart - startTime;

        ml::MLDictionaryFeatureProvider input;
        input.set("mel", ml::MLFeatureValue(NemotronMultilingualBuffers::prependMelCache(chunkMel, caches_.melCache, models_.config)));
        input.set("mel_length", ml::MLFeatureValue(pipelineInt32Scalar(models_.config.totalMelFrames)));
        input.set("cache_len", ml::MLFeatureValue(*caches_.cacheLen));
        input.set("prompt_id", ml::MLFeatureValue(pipelineInt32Scalar(promptId)));
        const ml::MLPredictionOptions defaultOptions;
        const ml::MLPredictionOptions& options = models_.encoderPredictionOptions ? *models_.encoderPredictionOptions : defaultOptions;
        ml::MLDictionaryFeatureProvider output;
        if (stateful) {
            // The graph updates its state in place: run it on a copy, kept only if the chunk succeeds.
            newEncoderState = models_.encoder->makeState();
            for (const auto& [name, buffer] : caches_.encoderState->buffers()) ml::copyElements(buffer, newEncoderState->multiArray(name));
            output = models_.encoder->prediction(input, *newEncoderState, options);
            if (auto length = pipelineOutput(output, "cache_len_out")) newCacheLen = std::move(length);
        } else {
            input.set("cache_channel", ml::MLFeatureValue(*caches_.cacheChannel));
            input.set("cache_time", ml::MLFeatureValue(*caches_.cacheTime));
            output = models_.encoder->prediction(input, options);
            if (auto channel = pipelineOutput(output, "cache_channel_out")) newCacheChannel = std::move(channel);
            if (auto time = pipelineOutput(output, "cache_time_out")) newCacheTime = std::move(time);
            if (auto length = pipelineOutput(output, "cache_len_out")) newCacheLen = std::move(length);
        }
        encoded = pipelineOutput(output, "encoded");
        if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
        encoderProj = pipelineOutput(output, "encoder_proj");
        stats_.encNanos += pipelineNowNanos() - encoderStart;
        // Cut from the chunk's own mel, without the prepended cache, for the next chunk to
        // prepend.
        newMelCache = NemotronMultilingualBuffers::extractMelCache(chunkMel, models_.config);
    }
    if (encoded->shape().size() != 3) throw ASRError::processingFailed("Encoder output is not of rank 3");
    const std::int64_t frames = encoded->shape()[2];

    // ---- Next-chunk prefetch, beside the decode ----
    // Always joined before this call returns: the future of std::async waits
    // in its destructor, so a decode failure cannot leave it running.
    std::future<std::optional<PipelinePrefetchResult>> prefetch;
    // The worker passes explicit caches only, so a stateful encoder gets no prefetch. Neither does
    // a next chunk under the gate's threshold, even if the hangover would still let it be decoded;
    // it then encodes itself.
    const bool prefetchWanted = nextChunkSamples && !stateful && !pipelineTripleStageDisabled() && newCacheChannel &&
                                newCacheTime && newCacheLen && frontEnd_.prefetchMelExtractor &&
                                !(gate.rmsThreshold > 0 && NemotronMultilingualLevelGate::isQuiet(*nextChunkSamples, gate.rmsThreshold));
    if (prefetchWanted) {
        // Filled by position, so the order must follow the fields of PipelinePrefetchInputs. The
        // caches are those after this chunk, which are not committed yet.
        PipelinePrefetchInputs inputs{std::vector<float>(nextChunkSamples->begin(), nextChunkSamples->end()),
                                      *newCacheChannel,
                                      *newCacheTime,
                                      *newCacheLen,
                                      newMelCache,
                                      &*frontEnd_.prefetchMelExtractor,
                                      promptId,
                                      models_.config.totalMelFrames,
                                      models_.config.melFeatures,
                                      models_.config.preEncodeCache,
                                      *models_.encoder};
        try {
            // std::async throws std::system_error when no thread can be started. The future then
            // stays invalid, which is tested at the end, and the decode goes on without a
            // prefetch.
            prefetch = std::async(std::launch::async, [inputs = std::move(inputs)] { return pipelineRunPrefetch(inputs); });
        } catch (const std::system_error& error) {
            logger_.warning(std::string("Next-chunk prefetch not started: ") + error.what());
        }
    }

    // ---- Decode ----
    const std::uint64_t decodeStart = pipelineNowNanos();
    // The speculative path needs the batched joint, the decoder and the projected encoder output.
    // Lacking one of them, or with the switch off, the chunk is decoded frame by frame.
    if (pipelineSmartSpeculativeEnabled() && models_.jointNoEncProjBatched && models_.decoder && encoderProj) {
        decoder.runSpeculativeBlankDecodeV2(staged, *encoded, *encoderProj);
    } else if (frames > 0) {
        decoder.decodeFrames(staged, *encoded, encoderProj);
    }
    stats_.decNanos += pipelineNowNanos() - decodeStart;

    // ---- End of chunk: commit ----
    const bool emitted = !staged.newTokens.empty();
    decoder.commit(std::move(staged));
    if (stateful && newEncoderState) caches_.encoderState = std::move(newEncoderState);
    caches_.cacheChannel = std::move(newCacheChannel);
    caches_.cacheTime = std::move(newCacheTime);
    caches_.cacheLen = std::move(newCacheLen);
    caches_.melCache = std::move(newMelCache);
    // This mel and the slots belong to the chunk just committed. They are cleared before the
    // worker's result is stored below, which would otherwise be wiped.
    caches_.prefetchedMel.reset();
    caches_.clearPrefetchSlots();
    gate_.lowRun = lowRun;
    // Uses the encoder's own frame count, and must come before the prefetch tag is written, since
    // the tag records where the next chunk starts.
    transcript_.absoluteFrameBase += frames;
    transcript_.processedChunks += 1;

    // Called before waiting for the worker, so a slow prefetch does not hold back the partial
    // text.
    if (emitted) reportPartial_();

    if (prefetch.valid()) {
        // A failed prefetch costs only time: the next chunk encodes itself from the committed caches.
        try {
            // get() waits for the worker and rethrows what it threw. An empty result leaves the
            // slots cleared.
            if (std::optional<PipelinePrefetchResult> result = prefetch.get()) {
                caches_.prefetchedEncoded = std::move(result->encoded);
                caches_.prefetchedEncoderProj = std::move(result->encoderProj);
                caches_.prefetchedCacheChannel = std::move(result->cacheChannel);
                caches_.prefetchedCacheTime = std::move(result->cacheTime);
                caches_.prefetchedCacheLen = std::move(result->cacheLen);
                caches_.prefetchTag = NemotronMultilingualEncoderCaches::PrefetchTag{transcript_.absoluteFrameBase, promptId, std::move(result->newMelCache)};
            }
        } catch (const std::exception& error) {
            logger_.warning(std::string("Next-chunk prefetch failed; the next chunk encodes itself: ") + error.what());
        }
    }
}

// Works on the transcript and counters alone: the gate is not asked, and the encoder caches and
// decoder state stay as they are.
void NemotronMultilingualChunkPipeline::commitScripted(std::span<const float> chunk, const std::vector<std::int64_t>& ids) {
    const std::int64_t frames = static_cast<std::int64_t>(chunk.size()) / samplesPerEncoderFrame;
    std::vector<TokenTiming> timings;
    timings.reserve(ids.size());
    for (std::int64_t id : ids) {
        TokenTiming timing;
        timing.token = models_.tokenizer ? models_.tokenizer->rawToken(id).value_or("") : "";
        timing.tokenId = id;
        // A frame lasts 0.08 s, so at frame 25 each id gets 2.00 to 2.08 s. The ids share this one
        // span because the position moves only after the loop.
        timing.startTime = static_cast<double>(transcript_.absoluteFrameBase) * 0.08;
        timing.endTime = timing.startTime + 0.08;
        timing.confidence = 1.0f;
        timings.push_back(std::move(timing));
    }
    transcript_.accumulatedTokenIds.insert(transcript_.accumulatedTokenIds.end(), ids.begin(), ids.end());
    transcript_.accumulatedTokenTimings.insert(transcript_.accumulatedTokenTimings.end(), timings.begin(), timings.end());
    transcript_.absoluteFrameBase += frames;
    stats_.chunkCount += 1;
    transcript_.processedChunks += 1;
    if (!ids.empty()) reportPartial_();
}

}  // namespace nimbrel
