/*
 * Turns audio windows and per-frame speaker weights into timed embeddings with PLDA features. The
 * main loop cuts one stretch of audio per chunk and queues it in an ExtractionRun; a full queue
 * goes through the FBANK model, after which each window's speakers are masked, embedded and queued
 * again for projection. Both queues are flushed once the stream ends, audio first, because that
 * step can still add records. The run object carries the queues, cache and counters of one
 * extraction through the const methods. embedSpan takes a shorter way: one tiled window, uniform
 * weights and no projection.
 */
#include "nimbrel/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "nimbrel/Diarizer/Clustering/SpeakerLogText.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Extraction/OfflineEmbeddingModelIO.hpp"
#include "nimbrel/Diarizer/Offline/Utils/ProfilingLog.hpp"
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace io = OfflineEmbeddingModelIO;
using Clock = std::chrono::steady_clock;

namespace {

OfflineDiarizationError processingFailed(std::string message) {
    return OfflineDiarizationError(OfflineDiarizationError::ProcessingFailed{std::move(message)});
}


// Puts a multiplication sign between dimensions for the log, so {1, 1, 800} reads 1×1×800; an
// empty shape gives an empty string.
std::string joinedShape(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += "\u00D7";
        text += std::to_string(shape[i]);
    }
    return text;
}

std::string formatted(const char* format, double value) {
    char text[64];
    // snprintf is bounded by the buffer, so a very long number is cut off rather than written past
    // the end.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Callers count elements in logical order and the array turns that into a storage offset, so the
// index arithmetic below does not depend on how the memory is laid out.
float& element(const ml::MLMultiArray& array, std::int64_t linearIndex) {
    return array.data<float>()[array.offsetOfLinearIndex(linearIndex)];
}

}  // namespace

// One window waiting for the FBANK model. Its audio sits at the same position in pendingInputs,
// and that position is the only link between the two.
struct OfflineEmbeddingExtractor::OfflineChunkBatchInfo {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    // Indexed by frame first, then by local speaker.
    std::vector<std::vector<float>> speakerWeights;
};

namespace {

// One embedded speaker mask waiting for projection. endFrame is inclusive, whereas endTime is the
// moment that frame ends.
struct OfflineEmbeddingPending {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
};

// The last mask of a speaker that really went through the embedding model, with its result. The
// mask is kept in segmentation frames, before any resampling.
struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

}  // namespace

// Working state of a single extraction. pendingInputs pairs with pendingInfos and
// pendingEmbeddings with pendingRecords, by index, so each pair must be filled and cleared
// together.
struct OfflineEmbeddingExtractor::ExtractionRun {
    std::size_t pldaBatchSize = 1;
    std::size_t fbankBatchSize = 1;
    std::optional<float> similarityThreshold;  // set for the mask-similarity skip

    std::vector<TimedEmbedding> results;
    std::vector<ml::MLMultiArray> pendingInputs;
    std::vector<OfflineChunkBatchInfo> pendingInfos;
    std::vector<std::vector<float>> pendingEmbeddings;
    std::vector<OfflineEmbeddingPending> pendingRecords;
    // Keyed by local speaker index and emptied after every FBANK batch.
    std::map<std::int64_t, CachedSpeakerEmbedding> cache;

    Clock::duration fbankTime{}, maskTime{}, resampleTime{}, embeddingTime{}, pldaTime{};
    std::int64_t fbankWindows = 0, fbankBatches = 0, pldaBatches = 0, pldaProjected = 0;
    std::int64_t maskEvaluations = 0, validMasks = 0, fallbackMasks = 0, emptyMasks = 0, reusedEmbeddings = 0;
    double activeWeightSum = 0;
};

// Checks both model descriptions by fixed feature names and derives the input shapes from them.
// The order matters: each lookup is tested before its iterator is dereferenced, and refuse throws,
// so no later line runs with a missing feature.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(MLModel fbankModel, MLModel embeddingModel, PLDATransform pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)),
      embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)),
      config_(std::move(config)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    const auto refuse = [this](const std::string& message) {
        logger_.error(message);
        throw processingFailed(message);
    };
    const auto& fbankInputs = fbankModel_.modelDescription().inputDescriptionsByName;
    const auto& fbankOutputs = fbankModel_.modelDescription().outputDescriptionsByName;
    const auto& embeddingInputs = embeddingModel_.modelDescription().inputDescriptionsByName;
    const auto& embeddingOutputs = embeddingModel_.modelDescription().outputDescriptionsByName;

    const auto audio = fbankInputs.find("audio");
    if (audio == fbankInputs.end() || !audio->second.multiArrayConstraint)
        refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    fbankInputName_ = "audio";
    const auto& audioConstraint = *audio->second.multiArrayConstraint;
    const std::int64_t windowSamples = config_.samplesPerWindow();
    // Never more than one window and never less than one sample: a model size resolved to 900 with
    // a window of 800 gives 800.
    audioSampleCount_ = std::max<std::int64_t>(1, std::min(io::resolveElementCount(audioConstraint, windowSamples), windowSamples));
    {
        // Shape offered to sanitizedShape as a fallback: at least three dimensions, all 1 except
        // the last. With 800 samples and a hint of 3 or less it is {1, 1, 800}.
        std::vector<std::int64_t> fallback(static_cast<std::size_t>(std::max<std::int64_t>(3, io::dimensionHint(audioConstraint))), 1);
        fallback.back() = audioSampleCount_;
        fbankInputShape_ = io::sanitizedShape(audioConstraint, fallback);
    }

    // Only the type is checked here, since no shape is derived from this feature; the audio and
    // weights inputs need a constraint because theirs is.
    const auto features = fbankOutputs.find("fbank_features");
    if (features == fbankOutputs.end() || features->second.type != ml::MLFeatureType::multiArray)
        refuse("FBANK model missing `fbank_features` multiarray output");
    fbankOutputName_ = "fbank_features";

    const auto featureInput = embeddingInputs.find("fbank_features");
    if (featureInput == embeddingInputs.end() || featureInput->second.type != ml::MLFeatureType::multiArray)
        refuse("Embedding model missing `fbank_features` multiarray input");
    fbankFeatureName_ = "fbank_features";

    const auto weights = embeddingInputs.find("weights");
    if (weights == embeddingInputs.end() || !weights->second.multiArrayConstraint)
        refuse("Embedding model missing `weights` multiarray input");
    weightInputName_ = "weights";
    const auto& weightConstraint = *weights->second.multiArrayConstraint;
    weightFrameCount_ = std::max<std::int64_t>(1, io::resolveElementCount(weightConstraint, 589));
    {
        // Same scheme as for the audio, but with at least two dimensions: 589 frames and a hint of
        // 2 or less give {1, 589}.
        std::vector<std::int64_t> fallback(static_cast<std::size_t>(std::max<std::int64_t>(2, io::dimensionHint(weightConstraint))), 1);
        fallback.back() = weightFrameCount_;
        weightInputShape_ = io::sanitizedShape(weightConstraint, fallback);
    }

    // Held within 1 to 32, so a configured 64 becomes 32 and a 0 becomes 1. The batch sizes of a
    // run rely on this lower bound.
    modelBatchLimit_ = std::max<std::int64_t>(1, std::min<std::int64_t>(config_.embedding.batchSize, 32));

    if (!embeddingOutputs.contains("embedding")) refuse("Embedding model missing `embedding` multiarray output");
    embeddingOutputName_ = "embedding";

    logger_.debug("Offline embedding configured with FBANK input " + fbankInputName_ + "[" + joinedShape(fbankInputShape_) +
                  "] \u2192 " + fbankOutputName_ + "; embedding consumes " + fbankFeatureName_ + " + " + weightInputName_ + "[" +
                  joinedShape(weightInputShape_) + "] (frames=" + std::to_string(weightFrameCount_) +
                  "), maxBatch=" + std::to_string(modelBatchLimit_) + ", output=" + embeddingOutputName_);
}

// Sends silence and zero weights through both models once. It runs outside the clocks of
// ExtractionRun, so its cost does not show up in the logged timings. A standard exception is only
// logged, and the extraction goes on; a lasting model error then surfaces with the first real
// batch.
void OfflineEmbeddingExtractor::performEmbeddingWarmup() const {
    try {
        const auto audio = memoryOptimizer_->createAlignedArray(fbankInputShape_, ml::MLMultiArrayDataType::float32);
        const auto features = runFbankModel(audio);
        const auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 0.0f));
        (void)runEmbeddingModel(features, weights);
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
    }
}

// Pulls chunks until the stream ends, pairing each with its stretch of audio. Results are
// collected in the local run, so an exception from any step discards them all.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         SegmentationChunkStream& segmentationStream,
                                                                         std::stop_token stop) const {
    ExtractionRun run;
    // Both sizes come out equal to modelBatchLimit_: a configured 64 gives 32 and 32, a 0 gives 1
    // and 1.
    run.pldaBatchSize = static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(modelBatchLimit_, config_.embedding.batchSize)));
    run.fbankBatchSize = static_cast<std::size_t>(std::min<std::int64_t>(modelBatchLimit_, 32));
    if (const auto* similarity = std::get_if<OfflineDiarizerConfig::MaskSimilarity>(&config_.embedding.skipStrategy))
        run.similarityThreshold = similarity->threshold;

    const std::int64_t windowSamples = config_.samplesPerWindow();
    const double windowDuration = config_.segmentation.windowDurationSeconds;
    const double sampleRate = static_cast<double>(config_.segmentation.sampleRate);
    const std::int64_t totalSamples = audioSource.sampleCount();
    std::vector<float> buffer(static_cast<std::size_t>(windowSamples), 0.0f);

    performEmbeddingWarmup();

    while (auto chunk = segmentationStream.next(stop)) {
        orvanta::platform::throwIfStopped(stop);
        // A chunk without frames has nothing to embed, and its zero row count would be the divisor
        // in the fallback just below.
        if (chunk->speakerWeights.empty()) continue;
        // Without a usable duration the window is spread evenly over its rows: 10 s and 500 rows
        // give 0.02 s per frame.
        const double frameDuration = chunk->frameDuration > 0
                                         ? chunk->frameDuration
                                         : windowDuration / static_cast<double>(chunk->speakerWeights.size());
        // A non-finite offset is replaced by placing windows end to end, so chunk 3 of 10 s
        // windows starts at 30 s.
        const double offset = std::isfinite(chunk->chunkOffsetSeconds)
                                  ? chunk->chunkOffsetSeconds
                                  : windowDuration * static_cast<double>(chunk->chunkIndex);
        // Clamp as doubles first: a far-off offset must not overflow the cast.
        const double startPosition = std::clamp(std::round(offset * sampleRate), 0.0, static_cast<double>(totalSamples));
        const auto start = static_cast<std::int64_t>(startPosition);
        const std::int64_t end = std::min(totalSamples, start + windowSamples);
        // A chunk that starts at or beyond the end of the recording has no samples and is dropped
        // before it reaches any queue.
        if (end <= start) continue;

        // The buffer is reused for each chunk, so clearing it keeps samples of the previous window
        // out of any part that the copy leaves untouched.
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        audioSource.copySamples(buffer.data(), start, windowSamples);
        // The length passed on is the real sample count, which is shorter than a window at the
        // end: with 1000 samples in total, a window of 800 starting at 600 has 400.
        run.pendingInputs.push_back(prepareFbankInput(buffer.data(), end - start));
        ++run.fbankWindows;
        run.pendingInfos.push_back({chunk->chunkIndex, offset, frameDuration, std::move(chunk->speakerWeights)});
        if (run.pendingInfos.size() >= run.fbankBatchSize) processFbankBatch(run);
    }

    // The order of the two flushes matters: the last audio batch can leave new records pending,
    // and projecting first would lose them.
    if (!run.pendingInfos.empty()) processFbankBatch(run);
    if (!run.pendingRecords.empty()) projectPldaBatch(run);
    logSummary(run);
    // A member of a local object is not moved out implicitly, so without std::move the whole
    // result list would be copied.
    return std::move(run.results);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
    // Wrapping the finished segmentation in a stream lets it run through the same loop as live
    // chunks.
    const auto stream = SegmentationChunkStream::fromOutput(segmentation, config_.segmentation.windowDurationSeconds);
    return extractEmbeddings(audioSource, *stream, stop);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(std::vector<float> audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
    // The source takes over the samples and, as a local, outlives the extraction that reads from
    // it.
    const ArrayAudioSampleSource source(std::move(audio));
    return extractEmbeddings(source, segmentation, stop);
}

// Runs the queued windows through the FBANK model in one go, then handles them one by one in queue
// order, which keeps the results in window order.
void OfflineEmbeddingExtractor::processFbankBatch(ExtractionRun& run) const {
    const auto started = Clock::now();
    const auto features = runFbankBatch(run.pendingInputs);
    run.fbankTime += Clock::now() - started;
    ++run.fbankBatches;
    // Features are matched to windows by position alone, so a differing count would pair speakers
    // with the wrong audio or index past the end.
    if (features.size() != run.pendingInfos.size())
        throw processingFailed("FBANK batch produced mismatched output count (" + std::to_string(features.size()) + " vs " +
                               std::to_string(run.pendingInfos.size()) + ")");
    for (std::size_t i = 0; i < features.size(); ++i) processChunk(run, run.pendingInfos[i], features[i]);
    // Reuse therefore happens only between windows of the same batch. Each speaker index occurs
    // once per window, so with a batch size of 1 nothing is reused.
    if (run.similarityThreshold) run.cache.clear();
    run.pendingInputs.clear();
    run.pendingInfos.clear();
}

// Takes each local speaker of one window through the same steps: build the mask, remove overlapped
// frames, drop weak masks, resample to the model's frame count, embed or reuse, then queue for
// projection. A speaker dropped on the way counts as an empty mask and leaves no record.
void OfflineEmbeddingExtractor::processChunk(ExtractionRun& run, const OfflineChunkBatchInfo& info,
                                             const ml::MLMultiArray& fbankFeatures) const {
    const auto& rows = info.speakerWeights;
    const auto frames = static_cast<std::int64_t>(rows.size());
    if (frames == 0) return;
    // The first row fixes the speaker count. Shorter rows are padded with 0 when the buffer is
    // filled, and entries beyond the count get no mask.
    const auto speakers = static_cast<std::int64_t>(rows.front().size());
    if (speakers == 0) return;
    const auto F = static_cast<std::size_t>(frames);
    const auto S = static_cast<std::size_t>(speakers);

    // The minimum duration in frames, rounded up and at least 1: 0.25 s at 0.1 s per frame is 2.5,
    // hence 3. It is later compared with a sum of weights, so frames with half weight count half.
    const float minActive = info.frameDuration > 0
                                ? static_cast<float>(std::max(1.0, std::ceil(config_.embedding.minSegmentDurationSeconds / info.frameDuration)))
                                : 1.0f;
    const bool excludeOverlap = config_.embedding.excludeOverlap;
    // Marks frames where two or more speakers exceed 0.001, so {0.6, 0.3, 0} is overlapped and
    // {0.9, 0, 0} is not. All stay false when overlap is not excluded.
    std::vector<bool> overlap(F, false);
    if (excludeOverlap) {
        for (std::size_t f = 0; f < F; ++f)
            overlap[f] = std::count_if(rows[f].begin(), rows[f].end(), [](float w) { return w > 0.001f; }) >= 2;
    }

    const auto f64 = [](std::size_t v) { return std::to_string(v); };
    // The names contain the dimensions, so a window of another size asks for a different buffer. A
    // pooled buffer may still hold older values, which is why the loops below write every element.
    const auto rowMajor = memoryOptimizer_->getPooledBuffer("offline_embedding_row_major_" + f64(F) + "_" + f64(S),
                                                            {frames, speakers}, ml::MLMultiArrayDataType::float32);
    const auto transposed = memoryOptimizer_->getPooledBuffer("offline_embedding_transposed_" + f64(S) + "_" + f64(F),
                                                              {speakers, frames}, ml::MLMultiArrayDataType::float32);
    for (std::size_t f = 0; f < F; ++f)
        for (std::size_t s = 0; s < S; ++s)
            element(rowMajor, static_cast<std::int64_t>(f * S + s)) = s < rows[f].size() ? rows[f][s] : 0.0f;
    // Reorders the weights so that each speaker's frames are adjacent, starting at m * F. With 3
    // frames and 2 speakers, frame 1 of speaker 0 moves from index 2 to index 1.
    for (std::size_t f = 0; f < F; ++f)
        for (std::size_t s = 0; s < S; ++s)
            element(transposed, static_cast<std::int64_t>(s * F + f)) = element(rowMajor, static_cast<std::int64_t>(f * S + s));

    const float frameCount = static_cast<float>(frames);
    for (std::size_t m = 0; m < S; ++m) {
        ++run.maskEvaluations;
        auto clock = Clock::now();
        std::vector<float> mask(F);
        for (std::size_t f = 0; f < F; ++f) mask[f] = element(transposed, static_cast<std::int64_t>(m * F + f));
        float maskSum = 0;
        for (const float v : mask) maskSum += v;
        // The negated test drops a speaker who is silent throughout the window and also a mask
        // whose sum is NaN.
        if (!(maskSum > 0)) {
            ++run.emptyMasks;
            run.maskTime += Clock::now() - clock;
            continue;
        }
        // Works on a copy because the full mask is still needed if the cleaned one turns out too
        // short.
        std::vector<float> clean = mask;
        if (excludeOverlap)
            for (std::size_t f = 0; f < F; ++f)
                if (overlap[f]) clean[f] = 0;
        // The cleaned weight must reach a fifth of the frame count, for instance 100 out of 500
        // frames. This gate comes before the fallback, so a speaker heard almost entirely in
        // overlap is dropped and not rescued by the full mask.
        float cleanSum = 0;
        for (const float v : clean) cleanSum += v;
        // Also catches a NaN sum: such a mask has no usable weight.
        if (!(cleanSum >= 0.2f * frameCount)) {
            ++run.emptyMasks;
            run.maskTime += Clock::now() - clock;
            continue;
        }
        std::vector<float> chosen;
        float active = 0;
        // Falls back to the mask with overlap when the cleaned one passed the gate but misses the
        // minimum duration. With 50 frames and a minimum of 15, a cleaned sum of 12 passes the
        // gate of 10 and still ends up here.
        if (cleanSum >= minActive) {
            chosen = std::move(clean);
            active = cleanSum;
        } else {
            ++run.fallbackMasks;
            chosen = mask;
            active = maskSum;
        }
        auto now = Clock::now();
        run.maskTime += now - clock;
        clock = now;

        std::vector<float> weights;
        // Only the weights for the model are resampled. The chosen mask stays in segmentation
        // frames, since the similarity test, the frame range and the stored record all use that
        // scale.
        if (frames == weightFrameCount_) {
            weights = chosen;
        } else {
            const WeightInterpolation::InterpolationCoefficients coefficients(frames, weightFrameCount_);
            weights = coefficients.interpolate(chosen);
        }
        now = Clock::now();
        run.resampleTime += now - clock;
        clock = now;
        float weightSum = 0;
        for (const float v : weights) weightSum += v;
        // Checked again because the resampled weights are new values; a mask without positive
        // weight must not reach the model.
        if (weights.empty() || !(weightSum > 0)) {
            ++run.emptyMasks;
            continue;
        }

        const auto key = static_cast<std::int64_t>(m);
        std::vector<float> embedding;
        bool reused = false;
        if (run.similarityThreshold) {
            if (const auto cached = run.cache.find(key); cached != run.cache.end()) {
                const float threshold = *run.similarityThreshold;
                const auto& previous = cached->second.mask;
                if (!chosen.empty() && chosen.size() == previous.size()) {
                    // Cosine similarity of the two masks. {1, 1, 0} against {1, 1, 1} gives 2 /
                    // (1.414 * 1.732), about 0.816, which is reused at a threshold of 0.8 but not
                    // at 0.9.
                    float dot = 0, selfNew = 0, selfOld = 0;
                    for (std::size_t f = 0; f < chosen.size(); ++f) {
                        dot += chosen[f] * previous[f];
                        selfNew += chosen[f] * chosen[f];
                        selfOld += previous[f] * previous[f];
                    }
                    const float denominator = std::sqrt(selfNew) * std::sqrt(selfOld);
                    // With a zero norm the similarity counts as 0, so only a threshold of 0 or
                    // below allows reuse. Masks of different lengths are treated the same way.
                    reused = denominator > 0 ? dot / denominator >= threshold : threshold <= 0;
                } else {
                    reused = threshold <= 0;
                }
                if (reused) {
                    embedding = cached->second.embedding;
                    ++run.reusedEmbeddings;
                }
            }
        }
        if (!reused) {
            embedding = runEmbeddingModel(fbankFeatures, prepareWeightsInput(weights));
            run.embeddingTime += Clock::now() - clock;
            // Stored only after a real model run, so a mask that drifts slowly is compared with
            // the last embedded one and not with its reused neighbour. The mask is copied because
            // it is moved into the record below.
            if (run.similarityThreshold) run.cache[key] = {chosen, embedding};
        }

        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
        bool found = false;
        // Finds the first and last frame above 0.001; gaps in between stay inside the range. {0,
        // 0.5, 0, 0.7} gives 1 to 3.
        for (std::size_t f = 0; f < F; ++f) {
            if (chosen[f] > 0.001f) {
                if (!found) startFrame = static_cast<std::int64_t>(f);
                endFrame = static_cast<std::int64_t>(f);
                found = true;
            }
        }
        if (!found) endFrame = startFrame;

        ++run.validMasks;
        // Adds up weights, not frames, so the logged mean of active frames can be fractional.
        run.activeWeightSum += static_cast<double>(active);
        OfflineEmbeddingPending pending;
        pending.chunkIndex = info.chunkIndex;
        pending.speakerIndex = key;
        pending.startFrame = startFrame;
        pending.endFrame = endFrame;
        // The added 1 turns the inclusive last frame into its end: at offset 20 s and 0.02 s per
        // frame, frames 10 to 49 span 20.2 s to 21.0 s.
        pending.startTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame);
        pending.endTime = info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1);
        pending.frameWeights = std::move(chosen);
        // The record needs its own copy, taken before the next line moves the vector into the
        // projection queue.
        pending.embedding256 = embedding;
        run.pendingEmbeddings.push_back(std::move(embedding));
        run.pendingRecords.push_back(std::move(pending));
        // The queue can fill up in the middle of a window, so one projection batch may mix
        // speakers of several windows. Order is unaffected, as records are appended and projected
        // in sequence.
        if (run.pendingRecords.size() >= run.pldaBatchSize) projectPldaBatch(run);
    }
}

// Projects the queued embeddings together and joins each output with the record at the same index
// to form a final result.
void OfflineEmbeddingExtractor::projectPldaBatch(ExtractionRun& run) const {
    const auto started = Clock::now();
    auto rho = pldaTransform_.transform(run.pendingEmbeddings);
    run.pldaTime += Clock::now() - started;
    run.pldaProjected += static_cast<std::int64_t>(rho.size());
    ++run.pldaBatches;
    // Tested before anything is appended, because the loop below indexes the records by the size
    // of the output.
    if (rho.size() != run.pendingRecords.size())
        throw processingFailed("PldaRho batch size mismatch (expected " + std::to_string(run.pendingRecords.size()) + ", got " +
                               std::to_string(rho.size()) + ")");
    for (std::size_t i = 0; i < rho.size(); ++i) {
        auto& record = run.pendingRecords[i];
        run.results.push_back(TimedEmbedding{record.chunkIndex, record.speakerIndex, record.startFrame, record.endFrame,
                                             std::move(record.frameWeights), record.startTime, record.endTime,
                                             std::move(record.embedding256), std::move(rho[i])});
    }
    // The loop has moved the contents out of the records, so both queues must be emptied before
    // new entries arrive.
    run.pendingEmbeddings.clear();
    run.pendingRecords.clear();
}

void OfflineEmbeddingExtractor::logSummary(const ExtractionRun& run) const {
    // Besides choosing the message, this keeps the mean below from dividing by zero.
    if (run.validMasks < 1) {
        logger_.debug("Embedding extractor produced no valid speaker masks");
    } else {
        logger_.debug("Embedding masks generated: " + std::to_string(run.results.size()) + " (meanActiveFrames=" +
                      formatted("%.2f", run.activeWeightSum / static_cast<double>(run.validMasks)) +
                      ", fallbackMasks=" + std::to_string(run.fallbackMasks) + ", emptyMasks=" + std::to_string(run.emptyMasks) + ")");
    }
    // When no window, mask or projection was counted there is nothing to time, so the second line
    // is left out.
    if (run.fbankWindows <= 0 && run.maskEvaluations <= 0 && run.pldaProjected <= 0) return;
    // A count of zero yields 0.0, so a stage that never ran does not print NaN.
    const auto average = [](Clock::duration total, std::int64_t count) {
        return count < 1 ? 0.0 : milliseconds(total) / static_cast<double>(count);
    };
    std::string line = "Embedding timings: fbankTotal=" + formatted("%.2f", milliseconds(run.fbankTime)) +
                       "ms (perWindow=" + formatted("%.3f", average(run.fbankTime, run.fbankWindows)) +
                       "ms), maskPrepTotal=" + formatted("%.2f", milliseconds(run.maskTime)) +
                       "ms (perEval=" + formatted("%.3f", average(run.maskTime, run.maskEvaluations)) +
                       "ms), resampleTotal=" + formatted("%.2f", milliseconds(run.resampleTime)) +
                       "ms (perValid=" + formatted("%.3f", average(run.resampleTime, run.validMasks)) +
                       "ms), embeddingTotal=" + formatted("%.2f", milliseconds(run.embeddingTime)) +
                       "ms (perValid=" + formatted("%.3f", average(run.embeddingTime, run.validMasks)) +
                       "ms), pldaTotal=" + formatted("%.2f", milliseconds(run.pldaTime)) +
                       "ms (perValid=" + formatted("%.3f", average(run.pldaTime, run.validMasks)) +
                       "ms), batches(fbank=" + std::to_string(run.fbankBatches) + ", plda=" + std::to_string(run.pldaBatches) + ")";
    // Reused embeddings are part of validMasks. The embedding time per valid mask is therefore
    // averaged over them too and falls as reuse rises.
    if (run.reusedEmbeddings >= 1)
        line += ", skipped=" + std::to_string(run.reusedEmbeddings) + "/" + std::to_string(run.validMasks);
    logger_.debug(line);
    emitProfileLog(line, logger_);
}

// Embeds a single span without the batching, masks or cache of a run. A span longer than one
// window is represented by its beginning.
std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
    const double sampleRate = static_cast<double>(config_.segmentation.sampleRate);
    const std::int64_t windowSamples = config_.samplesPerWindow();
    const double totalSamples = static_cast<double>(audioSource.sampleCount());
    // The bounds are cut to the recording: at 16000 samples per second, 1.0 s to 2.5 s becomes
    // 16000 to 40000, or 24000 samples before the window limit.
    const double start = std::max(0.0, std::round(startSeconds * sampleRate));
    const double end = std::min(totalSamples, std::round(endSeconds * sampleRate));
    // Computed as doubles so a NaN or a far-off bound reads as empty, not as a
    // wrapped count.
    const double count = std::min(end - start, static_cast<double>(windowSamples));
    // NaN must be tested on the arguments, because std::max and std::min return their first
    // argument when the second is NaN: two NaN bounds would otherwise pass as the entire
    // recording.
    if (std::isnan(startSeconds) || std::isnan(endSeconds) || !(count >= 1))
        throw processingFailed("embedSpan: empty span [" + speakerlog::number(startSeconds) + "s, " + speakerlog::number(endSeconds) + "s)");

    // The count is now between 1 and one window, so the casts to integers are in range.
    std::vector<float> span(static_cast<std::size_t>(count), 0.0f);
    audioSource.copySamples(span.data(), static_cast<std::int64_t>(start), static_cast<std::int64_t>(count));
    const auto window = io::tiledWindow(span, windowSamples);
    const auto features = runFbankModel(prepareFbankInput(window.data(), windowSamples));
    // Repetition fills the window, so each frame carries speech from the span and gets the same
    // weight of 1.
    const auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount_), 1.0f));
    return runEmbeddingModel(features, weights);
}

}  // namespace nimbrel
