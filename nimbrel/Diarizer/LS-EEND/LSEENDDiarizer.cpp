/*
 * Runs queued audio through the model chunk by chunk and records the resulting speaker
 * probabilities in a timeline. Audio enters the session's queue, and flush, which the processing,
 * finalising and enrolling paths share, empties the ready chunks into the model and passes the
 * output on in one batch. The session, the timeline and framesFedToModel_ describe the same
 * stream, so they are reset or rolled back together. A model must be set before audio is
 * processed, and the end of a stream is drained with silence before the timeline is finalised.
 */
#include "nimbrel/Diarizer/LS-EEND/LSEENDDiarizer.hpp"

#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace nimbrel {

namespace {

DiarizerTimelineConfig unloadedConfig() { return DiarizerTimelineConfig::make(1, 0.1f); }

// Keeps the caller's other settings but takes the speaker count and frame duration from the model,
// since the probabilities handed to the timeline are laid out by those two values.
DiarizerTimelineConfig forModel(const LSEENDMetadata& metadata, std::optional<DiarizerTimelineConfig> given) {
    DiarizerTimelineConfig config = given ? *given : DiarizerTimelineConfig::make();
    config.numSpeakers = metadata.maxSpeakers;
    config.frameDurationSeconds = metadata.frameDurationSeconds;
    return config;
}

LSEENDError notInitialized() { return LSEENDError(LSEENDError::NotInitialized{}); }

}  // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : unloadedConfig()) {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig) {
    if (!model) throw notInitialized();
    timelineConfig_ = forModel(model->metadata(), std::move(timelineConfig));
    auto session = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    applyModel(std::move(model), std::move(session));
}

std::unique_ptr<LSEENDDiarizer> LSEENDDiarizer::fromHub(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                                        std::optional<DiarizerTimelineConfig> timelineConfig) {
    auto model = LSEENDModel::loadFromHub(variant, stepSize, std::nullopt, orvanta::platform::ml::MLComputeUnits::cpuOnly);
    return std::make_unique<LSEENDDiarizer>(std::move(model), std::move(timelineConfig));
}

void LSEENDDiarizer::applyModel(std::shared_ptr<LSEENDModel> model, std::unique_ptr<LSEENDFeatureProvider> session) {
    const auto& metadata = model->metadata();
    targetSampleRate_ = metadata.sampleRate;
    // A frame duration of 0.1 s gives about 10 frames per second.
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = metadata.maxSpeakers;
    model_ = std::move(model);
    session_ = std::move(session);
    isAvailable_ = true;
}

// What may fail is built in locals first, and members change only afterwards. The present
// timelineConfig_ is the starting point, so settings given at construction survive a change of
// model. The timeline is a new object: a caller still holding the old pointer keeps the old
// results and sees no new ones.
void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    if (!model) throw notInitialized();
    auto session = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    auto config = forModel(model->metadata(), timelineConfig_);
    auto timeline = std::make_shared<DiarizerTimeline>(config);
    timelineConfig_ = config;
    timeline_ = std::move(timeline);
    applyModel(std::move(model), std::move(session));
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                orvanta::platform::ml::MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler) {
    initialize(LSEENDModel::loadFromHub(variant, stepSize, cacheDirectory, computeUnits, progressHandler));
}

std::int64_t LSEENDDiarizer::numFramesProcessed() const { return timeline_->numFinalizedFrames(); }

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // Empty input returns before the session check, so it is no error even with no model loaded.
    if (samples.empty()) return;
    if (!session_) throw notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return flush(true, {}); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return process();
}

// Runs every chunk that is ready and adds the output to the timeline in a single call, so one
// update covers them all. With recording false, as for an enrolment clip, the frame counter stands
// still and the warm-up count is left as the session set it.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recording, const ProgressCallback& progress) {
    if (!session_ || !model_) throw notInitialized();
    const auto& metadata = model_->metadata();
    const std::int64_t chunk = metadata.chunkSize;
    // A hop of 160, subsampling of 10 and chunk of 5 make 8000 samples per chunk. Progress is
    // counted in these whole chunks, not in the samples the caller passed.
    const std::int64_t samplesPerChunk = metadata.hopLength * metadata.subsampling * chunk;
    const std::int64_t ready = session_->readyChunks();
    const std::int64_t total = ready * samplesPerChunk;

    std::vector<float> gathered;
    gathered.reserve(static_cast<std::size_t>(ready * metadata.maxSpeakers * chunk));
    std::int64_t chunksRun = 0;
    while (LSEENDInput* input = session_->emitNextChunk()) {
        const std::int64_t fedBefore = framesFedToModel_;
        if (recording) {
            // Spreads the model's convolution delay over the first chunks. With a delay of 9
            // frames and chunks of 5, the counts are 5, then 4, then 0 from there on; the clamp at
            // 0 matters once the counter has passed the delay.
            input->warmupFrames = std::max<std::int64_t>(0, std::min(chunk, metadata.convDelay - framesFedToModel_));
            framesFedToModel_ += chunk;
        }
        std::vector<float> probabilities;
        try {
            probabilities = model_->predict(*input);
        } catch (...) {
            // The failed call left the state as it was: the chunk goes back so
            // a later call runs it, and the frames already made are kept.
            if (session_->unreadLastChunk()) framesFedToModel_ = fedBefore;
            // The counter goes back only together with its chunk, so a retry gets the same warm-up
            // count. The update made here is lost to the exception, and the kept frames are seen
            // only through the timeline.
            if (!gathered.empty()) timeline_->addPredictions(std::move(gathered), {});
            throw;
        }
        gathered.insert(gathered.end(), probabilities.begin(), probabilities.end());
        ++chunksRun;
        if (progress) progress(chunksRun * samplesPerChunk, total, chunksRun);
    }
    if (gathered.empty()) return std::nullopt;
    return timeline_->addPredictions(std::move(gathered), {});
}

void LSEENDDiarizer::flushWithCompletion(bool recording, bool finalize, const ProgressCallback& progress) {
    if (!session_) throw notInitialized();
    // The silence must be queued before the flush, to give the last real audio the right context
    // it waits for, and the timeline finalised after it, once those frames have arrived. Setting
    // finalized_ makes a later finalizeSession do nothing.
    if (finalize) session_->drainRightContextWithSilence(true);
    (void)flush(recording, progress);
    if (finalize) {
        timeline_->finalize();
        finalized_ = true;
    }
}

// A whole recording starts a fresh stream; enrolled speakers stay unless told
// otherwise (by default only when nothing was diarised yet).
void LSEENDDiarizer::beginRecording(std::optional<bool> keepingEnrolledSpeakers) {
    if (!session_ || !model_) throw notInitialized();
    const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_->hasSegments();
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(keep);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion, ProgressCallback progressCallback) {
    beginRecording(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    flushWithCompletion(true, finalizeOnCompletion, progressCallback);
    // This is the diariser's own timeline, not a copy: the next recording resets the same object,
    // so results needed for longer must be read before then.
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion, ProgressCallback progressCallback) {
    beginRecording(keepingEnrolledSpeakers);
    // beginRecording has thrown already if there is no session, so session_ can be used here
    // unchecked. The samples come back converted, which is why they skip the source rate that
    // addAudio takes.
    const std::vector<float> samples = session_->converter().resampleAudioFile(audioFileURL);
    session_->appendConverted(samples);
    flushWithCompletion(true, finalizeOnCompletion, progressCallback);
    return timeline_;
}

// Works without a model too. Unlike the start of a recording, it drops enrolled speakers as well.
void LSEENDDiarizer::reset() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(false);
}

// Gives up this diariser's hold on the model; others sharing it keep theirs. The timeline and its
// configuration stay, so earlier results can still be read, while processing throws until
// initialize is called again.
void LSEENDDiarizer::cleanup() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
    isAvailable_ = false;
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    // A second call returns nothing instead of draining more silence into the stream. The flag is
    // cleared by initialize, reset, cleanup and the start of a whole recording.
    if (finalized_) return std::nullopt;
    if (!session_) throw notInitialized();
    session_->drainRightContextWithSilence(true);
    auto update = flush(true, {});
    timeline_->finalize();
    finalized_ = true;
    return update;
}

// Plays the clip through the model, picks the speaker slot that responded most, and ties the name
// to it. A null result means no slot could be given, and everything is then rolled back, as it is
// when the model throws. Success clears the timeline's earlier segments but keeps its speakers.
std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> withAudio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> named,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_) throw notInitialized();
    auto frontEndSnapshot = session_->takeSnapshot();
    auto timelineSnapshot = timeline_->takeSnapshot();
    const std::int64_t framesBefore = framesFedToModel_;
    // The frame counter is restored along with both snapshots, because the warm-up count of the
    // next chunk depends on it.
    const auto rollback = [&] {
        session_->rollback(frontEndSnapshot, false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = framesBefore;
    };

    if (timeline_->hasSegments()) logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

    std::optional<DiarizerTimelineUpdate> update;
    std::set<std::int64_t> taken;
    try {
        // Everything heard so far goes through the model first.
        session_->drainRightContextWithSilence(true);
        (void)flush(true, {});
        // For a named enrolment only slots that already carry a name are taken; without a name,
        // every known slot is. This is settled before the clip is queued, so that a slot first
        // heard in the clip does not count as taken.
        for (const auto& [slot, speaker] : timeline_->speakers()) {
            if (!named || speaker->name()) taken.insert(slot);
        }
        session_->enqueueAudio(withAudio, sourceSampleRate, false);
        session_->drainRightContextWithSilence(true);
        // Earlier audio was flushed above, so this update covers the clip alone.
        update = flush(false, {});
    } catch (...) {
        // Nothing of a failed enrolment stays behind.
        rollback();
        throw;
    }

    if (!update || update->finalizedSegments.empty()) {
        rollback();
        return nullptr;
    }

    // Each slot scores activity times length: 0.8 over 50 frames gives 40 and beats 0.9 over 10
    // frames, which gives 9. The map is walked in ascending slot order, which is why a strict
    // comparison below leaves ties with the lower slot.
    std::map<std::int64_t, double> scores;
    for (const auto* list : {&update->finalizedSegments, &update->tentativeSegments}) {
        for (const auto& segment : *list) {
            scores[segment.speakerIndex] += static_cast<double>(segment.activity) * static_cast<double>(segment.endFrame - segment.startFrame);
        }
    }

    // A slot not yet taken beats a taken one; a higher score decides between
    // slots of the same kind; equal scores keep the lower slot.
    std::optional<std::pair<std::int64_t, double>> best;
    for (const auto& [slot, score] : scores) {
        if (!best) {
            best = {slot, score};
            continue;
        }
        // With scores 40, 9 and 12 for slots 0, 1 and 2 and slot 0 taken, slot 1 replaces 0
        // despite its lower score, then 2 replaces 1.
        const bool candidateTaken = taken.contains(slot);
        const bool bestTaken = taken.contains(best->first);
        bool replace;
        if (taken.empty()) replace = score > best->second;
        else if (!candidateTaken) replace = bestTaken || score > best->second;
        else replace = bestTaken && score > best->second;
        if (replace) best = {slot, score};
    }
    if (!best) {
        rollback();
        return nullptr;
    }

    // The best slot is a taken one only when no free slot scored at all. Its existing name is then
    // replaced only if the caller allowed it.
    if (named && !overwritingAssignedSpeakerName && taken.contains(best->first)) {
        rollback();
        return nullptr;
    }

    auto speaker = timeline_->upsertSpeaker(named, best->first);
    if (!speaker) {
        rollback();
        return nullptr;
    }

    // The front end keeps the state reached after the clip, so the model goes
    // on associating that voice with the chosen slot. The silence of the drain
    // left in its queues would otherwise open the next stream and shift every
    // later frame by up to a chunk.
    session_->restartKeepingState();
    // The clip's frames went into the timeline during the flush and belong to no recording, so
    // they are cleared while the speakers stay. The zeroed counter makes the warm-up start over
    // with the next chunk.
    timeline_->reset(true);
    framesFedToModel_ = 0;
    return speaker;
}

}  // namespace nimbrel
