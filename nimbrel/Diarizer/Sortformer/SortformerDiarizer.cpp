/*
 * Turns incoming samples into speaker probabilities on a shared timeline. Samples gather in
 * audioBuffer_ until a mel frame's window is full, frames gather in featureBuffer_ until a chunk
 * has its core and right context, and the chunk then goes through the model and the state updater,
 * whose confirmed and tentative output is passed to timeline_. A model must be installed with
 * initialize() before process() or finalizeSession(); audio added earlier is dropped by the
 * installation. Outside the constructor, methods ending in Locked expect the caller to hold lock_,
 * which is not recursive. Once finalizeSession() has ended the input, new audio is ignored until
 * the buffers are reset.
 */
#include "nimbrel/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace nimbrel {

namespace {

std::string streamFixed(double value, const char* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

DiarizerTimelineConfig streamWithSpeakers(DiarizerTimelineConfig config, std::int64_t numSpeakers) {
    // Probability rows are numSpeakers wide, so the timeline has to use the model's count, not the
    // one the caller filled in.
    config.numSpeakers = numSpeakers;
    return config;
}

// Half of this, 256 samples, is the padding placed before the first sample and after the last one
// of a stream.
constexpr int kFftSize = 512;

}  // namespace

// timeline_ is declared before config_, so it is initialised first and still reads `config` before
// the move. The comma expression runs validate() ahead of anything built from the sizes.
// Reordering the members would make the timeline read a moved-from configuration.
SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : timeline_((config.validate(), std::make_shared<DiarizerTimeline>(streamWithSpeakers(std::move(timelineConfig), config.numSpeakers)))),
      config_(std::move(config)),
      state_(config_),
      stateUpdater_(config_),
      melSpectrogram_(16000, 128, kFftSize, 160, 400, 0.97f, 1, 5.9604645e-8f,
                      AudioMelSpectrogram::LogFloorMode::additive, false) {
    resetMelStreamLocked();
}

// MARK: set-up

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<orvanta::platform::ml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    // Compiling and loading can take long, so both happen before lock_ is taken and other calls go
    // on with the previous model. A load error or a mismatch leaves this method before anything is
    // replaced.
    auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    validateConfigMatch(models);
    const double duration = models.compilationDuration();
    {
        std::lock_guard guard(lock_);
        installLocked(std::move(models));
    }
    logger_.info("Sortformer initialized in " + streamFixed(duration, "%.2f") + "s");
}

void SortformerDiarizer::initialize(const SortformerModels& models) {
    validateConfigMatch(models);
    // The copy (with its own input arrays) is made before the lock is taken.
    SortformerModels own(models);
    std::lock_guard guard(lock_);
    installLocked(std::move(own));
    logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::installLocked(SortformerModels&& models) {
    // Built before the model is replaced, so that a failure here leaves the old model and its
    // state in place.
    SortformerStreamingState fresh(config_);
    models_.emplace(std::move(models));
    state_ = std::move(fresh);
    // A new model starts a new stream: buffered audio, counters and timeline are cleared along
    // with the speaker cache and FIFO.
    resetBuffersLocked(false);
}

void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    const auto embedded = models.embeddedConfig();
    // Without usable metadata there is nothing to compare and the model is accepted. Reading
    // config_ needs no lock because it is const.
    if (!embedded) return;
    const SortformerModels::EmbeddedConfig mine{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                                config_.fifoLen, config_.spkcacheLen};
    if (*embedded == mine) return;
    const auto describe = [](const SortformerModels::EmbeddedConfig& c) {
        return "(chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen) + ")";
    };
    const std::string message =
        "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces incorrect "
        "and much slower diarization. diarizer" +
        describe(mine) + " vs model" + describe(*embedded) +
        ". Construct SortformerDiarizer with the SortformerConfig matching the model variant.";
    logger_.error(message);
    throw SortformerError(SortformerError::ConfigurationError{message});
}

void SortformerDiarizer::setStopToken(std::stop_token stop) {
    std::lock_guard guard(lock_);
    // The token outlives reset(), cleanup() and initialize(). Once its stop is requested, further
    // model calls throw until another token is set.
    stop_ = std::move(stop);
}

// MARK: properties

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard guard(lock_);
    return numFramesProcessed_;
}

std::optional<double> SortformerDiarizer::modelFrameHz() const {
    // The frame length is computed in float and then widened: a factor of 8, a stride of 160 and
    // 16000 Hz give 0.08 s, hence about 12.5 frames per second.
    const float frame = static_cast<float>(config_.subsamplingFactor) * static_cast<float>(config_.melStride) /
                        static_cast<float>(config_.sampleRate);
    return 1.0 / static_cast<double>(frame);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    std::lock_guard guard(lock_);
    return timeline_;
}

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

// MARK: streaming

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
    // The rates are compared exactly. A match still yields a copy, so the caller owns the result
    // in both cases.
    if (!sourceSampleRate || *sourceSampleRate == static_cast<double>(config_.sampleRate))
        return {samples.begin(), samples.end()};
    if (samples.empty()) return {};
    return AudioConverter::withSampleRate(static_cast<double>(config_.sampleRate)).resample(samples, *sourceSampleRate);
}

void SortformerDiarizer::addAudio(std::span<const float> samples) {
    std::lock_guard guard(lock_);
    addConvertedAudioLocked(samples, std::nullopt);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    addConvertedAudioLocked(samples, sourceSampleRate);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    std::lock_guard guard(lock_);
    return processLocked(true);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    addConvertedAudioLocked(samples, sourceSampleRate);
    // After the input has ended, remaining chunks are left to finalizeSession(), also when that
    // call failed and has yet to be retried.
    if (melInputExhausted_) return std::nullopt;
    return processLocked(true);
}

void SortformerDiarizer::appendAudioLocked(std::span<const float> samples) {
    if (melInputExhausted_) {
        // The flag limits the warning to one per session, since a caller may go on feeding blocks.
        if (!warnedDroppedAudio_) {
            warnedDroppedAudio_ = true;
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
        }
        return;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    // Counts the caller's samples without the zeros at the front of audioBuffer_; the frame
    // arithmetic below relies on that.
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    preprocessAudioToFeaturesLocked();
}

void SortformerDiarizer::preprocessAudioToFeaturesLocked() {
    const std::int64_t halfWindow = config_.melWindow / 2;
    if (melInputExhausted_ || realSamplesReceived_ < halfWindow) return;
    // Frame t is centred on sample t * melStride and needs half a window after it. With a window
    // of 400 and a stride of 160, 1000 samples give (1000 - 200) / 160 = 5, so frames 0 to 5 are
    // ready. Another 100 samples still give 5, and nothing new is emitted.
    const std::int64_t last = (realSamplesReceived_ - halfWindow) / config_.melStride;
    const std::int64_t count = last + 1 - melFramesEmitted_;
    if (count > 0) emitMelFramesLocked(count);
}

void SortformerDiarizer::emitMelFramesLocked(std::int64_t count) {
    auto mel = melSpectrogram_.computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                     AudioMelSpectrogram::PaddingMode::prePadded,
                                                     static_cast<int>(count));
    const auto values = static_cast<std::size_t>(count * config_.melFeatures);
    // The min keeps the copy within what the front end returned, should that be less than the
    // frames asked for.
    featureBuffer_.insert(featureBuffer_.end(), mel.mel.begin(),
                          mel.mel.begin() + static_cast<std::ptrdiff_t>(std::min(values, mel.mel.size())));
    // The buffer moves on by whole strides and keeps the overlap for the next frame. After 1000
    // samples and 6 frames, 960 of 1256 values go; the remaining 296 start at sample 704, which is
    // 256 before the centre of frame 6 at 960.
    const auto consumed = std::min(audioBuffer_.size(), static_cast<std::size_t>(count * config_.melStride));
    // The first sample of the next call is pre-emphasised against the one before it, so that one
    // is saved before the erase.
    if (consumed > 0) lastAudioSample_ = audioBuffer_[consumed - 1];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    melFramesEmitted_ += count;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    if (melInputExhausted_) return;
    // Set before any work is done, so that a retried finalizeSession() does not pad the stream a
    // second time.
    melInputExhausted_ = true;
    if (realSamplesReceived_ == 0) return;
    // The frame count of the whole signal with 256 samples of padding on both sides. For 1000
    // samples, a window of 400 and a stride of 160 it is (1000 + 512 - 400) / 160 + 1 = 7; if 6
    // were emitted while streaming, one is left.
    const std::int64_t total = (realSamplesReceived_ + kFftSize - config_.melWindow) / config_.melStride + 1;
    const std::int64_t count = total - melFramesEmitted_;
    if (count <= 0) return;
    // Each tail sample is 0.97 times the one before it, so the pre-emphasised
    // tail is exactly zero, as centre padding of the whole signal would be.
    const float p = AudioMelSpectrogram::defaultPreemph;
    float value = audioBuffer_.empty() ? 0.0f : audioBuffer_.back();
    for (int i = 0; i < kFftSize / 2; ++i) {
        value = audioBuffer_.empty() ? 0.0f : p * value;
        audioBuffer_.push_back(value);
    }
    emitMelFramesLocked(count);
}

std::optional<SortformerDiarizer::ChunkCut> SortformerDiarizer::nextChunkLocked(bool flushing) const {
    const std::int64_t S = config_.subsamplingFactor;
    const std::int64_t C = S * config_.chunkLen, L = S * config_.chunkLeftContext, R = S * config_.chunkRightContext;
    const std::int64_t available = static_cast<std::int64_t>(featureBuffer_.size()) / config_.melFeatures;
    // With a factor of 8, a core of 6 and contexts of 1 and 7, C is 48, L is 8 and R is 56. The
    // first chunk has its core in frames 0 to 47 and needs 104 frames in the buffer. At the end of
    // a stream the core shrinks to the frames that exist.
    const std::int64_t end = std::min(available, startFeat_ + C);
    if (startFeat_ >= end) return std::nullopt;
    std::int64_t stop = end + R;
    if (available < stop) {
        if (!flushing) return std::nullopt;
        stop = available;
    }
    // The left context is cut short at the start of the stream, where fewer than L frames precede
    // the core.
    return ChunkCut{startFeat_ - std::min(startFeat_, L), end, stop};
}

void SortformerDiarizer::consumeChunkLocked(const ChunkCut& cut) {
    const std::int64_t L = config_.subsamplingFactor * config_.chunkLeftContext;
    startFeat_ = cut.end;
    // The last L frames of the finished core stay as left context for the next one. With a core
    // end of 48 and L of 8, 40 frames are erased and startFeat_ becomes 8, which still points at
    // the same frame.
    const std::int64_t drop = cut.end - L;
    if (drop >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(),
                             featureBuffer_.begin() + static_cast<std::ptrdiff_t>(drop * config_.melFeatures));
        startFeat_ -= drop;
    }
}

StreamingUpdateResult SortformerDiarizer::runChunkLocked(std::span<const float> features, std::int64_t frameCount,
                                                         std::int64_t leftContext, std::int64_t rightContext) {
    orvanta::platform::throwIfStopped(stop_);
    auto output = models_->runMainModel(features, frameCount, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                        state_.fifoLength, config_);
    // The model's output array can be longer than its valid part, so embeddings beyond chunkLength
    // frames are cut off before they can enter the FIFO. A negative length counts as zero.
    const auto keep = std::min<std::int64_t>(static_cast<std::int64_t>(output.chunkEmbeddings.size()),
                                             std::max<std::int64_t>(0, output.chunkLength) * config_.preEncoderDims);
    output.chunkEmbeddings.resize(static_cast<std::size_t>(keep));
    // The update refreshes the FIFO's probabilities before it can fail; undo that.
    const bool hadFifoPreds = state_.fifoPreds.has_value();
    if (hadFifoPreds) savedFifoPreds_.assign(state_.fifoPreds->begin(), state_.fifoPreds->end());
    try {
        return stateUpdater_.streamingUpdate(state_, output.chunkEmbeddings, output.predictions, leftContext,
                                             rightContext);
    } catch (...) {
        if (hadFifoPreds) state_.fifoPreds->assign(savedFifoPreds_.begin(), savedFifoPreds_.end());
        else state_.fifoPreds.reset();
        throw;
    }
}

SortformerDiarizer::ChunkRun SortformerDiarizer::makeStreamingChunkLocked(bool flushing) {
    // Thrown directly, not through run.failure, since no chunk can have run yet.
    if (!models_) throw SortformerError(SortformerError::NotInitialized{});
    const std::int64_t N = config_.numSpeakers, S = config_.subsamplingFactor, F = config_.melFeatures;
    ChunkRun run;
    std::vector<float> confirmed, tentative;
    std::int64_t confirmedFrames = 0;
    while (const auto cut = nextChunkLocked(flushing)) {
        try {
            const std::span<const float> features(featureBuffer_.data() + cut->from * F,
                                                  static_cast<std::size_t>((cut->stop - cut->from) * F));
            // The very first chunk has no audio before it, so the updater must not skip any
            // leading frames. The index advances after a success, so a retried first chunk is
            // still treated as the first.
            const std::int64_t leftContext = diarizerChunkIndex_ == 0 ? 0 : config_.chunkLeftContext;
            // A last chunk may have less right context than configured.
            const std::int64_t rightContext = (cut->stop - cut->end + S - 1) / S;
            // The right context was rounded up to output frames: 20 mel frames at a factor of 8
            // give (20 + 7) / 8 = 3.
            auto update = runChunkLocked(features, cut->stop - cut->from, leftContext, rightContext);
            // The chunk is given up after both the model and the state update have succeeded.
            // Consuming it earlier would lose its audio when one of them throws.
            consumeChunkLocked(*cut);
            confirmed.insert(confirmed.end(), update.confirmed.begin(), update.confirmed.end());
            confirmedFrames += static_cast<std::int64_t>(update.confirmed.size()) / N;
            // The next chunk covers these frames again, so the last chunk's tentative values are
            // the ones to keep.
            tentative = std::move(update.tentative);
            ++diarizerChunkIndex_;
        } catch (...) {
            // Stored instead of passed on, so that the caller can deliver the chunks before it and
            // then rethrow. A requested stop arrives here as well.
            run.failure = std::current_exception();
            break;
        }
    }
    // No confirmed values means no result, which is also how finalizeSession() knows that the
    // frames are used up.
    if (confirmed.empty()) return run;
    DiarizerChunkResult result;
    result.finalizedPredictions = std::move(confirmed);
    result.finalizedFrameCount = confirmedFrames;
    result.startFrame = numFramesProcessed_;
    result.tentativeFrameCount = static_cast<std::int64_t>(tentative.size()) / N;
    result.tentativePredictions = std::move(tentative);
    run.result = std::move(result);
    return run;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(bool updateTimeline) {
    auto run = makeStreamingChunkLocked(false);
    std::optional<DiarizerTimelineUpdate> update;
    if (run.result) {
        numFramesProcessed_ += run.result->finalizedFrameCount;
        if (updateTimeline) update = timeline_->addChunk(*run.result);
    }
    // Comes after the timeline update, so finished chunks are not lost. Their update is not
    // returned in that case and can be seen on the timeline alone.
    if (run.failure) std::rethrow_exception(run.failure);
    return update;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError(SortformerError::NotInitialized{});
    if (finalized_) return std::nullopt;
    const std::int64_t N = config_.numSpeakers;
    // The order matters: the resampler's remainder must be in audioBuffer_ before the tail is
    // padded, because padding ends the input and later samples are dropped.
    finishResamplingLocked();
    padAndEmitRemainingMelLocked();
    std::vector<float> all, tail;
    bool ranAny = false;
    for (;;) {
        auto run = makeStreamingChunkLocked(true);
        if (run.failure) {
            // What ran before the failure is delivered; the session stays open for a retry.
            if (run.result) {
                // These frames are counted and delivered now because their chunks are already
                // consumed and a retry starts at the failed one.
                numFramesProcessed_ += run.result->finalizedFrameCount;
                timeline_->addChunk(*run.result);
            }
            std::rethrow_exception(run.failure);
        }
        if (!run.result) break;
        ranAny = true;
        all.insert(all.end(), run.result->finalizedPredictions.begin(), run.result->finalizedPredictions.end());
        numFramesProcessed_ += run.result->finalizedFrameCount;
        tail = std::move(run.result->tentativePredictions);
    }
    // With no chunk left to run, the tentative frames already on the timeline become final.
    // Otherwise they are superseded by the chunks just run.
    if (!ranAny) tail = timeline_->tentativePredictions();
    all.insert(all.end(), tail.begin(), tail.end());
    numFramesProcessed_ += static_cast<std::int64_t>(tail.size()) / N;
    std::optional<DiarizerTimelineUpdate> update;
    // Everything goes in as final with an empty tentative part, since no later audio can change
    // it.
    if (!all.empty()) update = timeline_->addPredictions(std::move(all), {});
    timeline_->finalize();
    // Set last, so an exception in any step above leaves the session open and the call can be
    // repeated.
    finalized_ = true;
    return update;
}

// MARK: lifecycle

void SortformerDiarizer::resetMelStreamLocked() {
    featureBuffer_.clear();
    startFeat_ = 0;
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    realSamplesReceived_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    // Padding before the first sample, which lets frame 0 be centred on sample 0.
    audioBuffer_.assign(kFftSize / 2, 0.0f);
    resampler_.reset();
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    // Zero makes the next chunk run without left context.
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
    const std::int64_t S = config_.subsamplingFactor;
    // Room for one full chunk plus one more core, to avoid reallocation while streaming. Sizes of
    // 6, 1 and 7 with a factor of 8 and 128 features give (112 + 48) * 128 = 20480 values.
    featureBuffer_.reserve(static_cast<std::size_t>(
        ((config_.chunkLen + config_.chunkLeftContext + config_.chunkRightContext) * S + S * config_.chunkLen) *
        config_.melFeatures));
}

void SortformerDiarizer::reset() {
    std::lock_guard guard(lock_);
    // The model stays installed, so streaming can resume at once; speaker cache and FIFO start
    // empty.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard guard(lock_);
    // isAvailable() is false from here on, and processing throws NotInitialized until initialize()
    // is called again.
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

}  // namespace nimbrel
