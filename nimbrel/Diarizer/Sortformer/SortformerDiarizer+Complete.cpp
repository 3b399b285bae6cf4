/*
 * Runs a whole recording or an enrolment clip through the chunked model while holding the
 * diarizer's lock. For a recording, chunk results are gathered in local vectors and the timeline
 * is rebuilt once at the end. For enrolment, the clip is streamed into the timeline, the slot that
 * spoke longest gets the name, and the clip's segments are then cleared while the model state it
 * produced stays. Models must be installed before either can run.
 */
#include "nimbrel/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"

// Whole recordings and speaker enrolment, on the streaming machinery.
namespace nimbrel {

namespace {

std::string completeFixed(double value, const char* format) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

// Converts the samples before taking the lock, so resampling a long recording does not hold up
// other threads.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      ProgressCallback progressCallback) {
    const auto converted = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    return processCompleteLocked(converted, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      ProgressCallback progressCallback) {
    // Reading and resampling the file also happen outside the lock, straight to the rate the model
    // expects.
    const auto samples =
        AudioConverter::withSampleRate(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFileURL);
    std::lock_guard guard(lock_);
    return processCompleteLocked(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

// The caller must hold lock_, which stays held for the whole recording.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteLocked(std::span<const float> samples,
                                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                                            bool finalizeOnCompletion,
                                                                            const ProgressCallback& progressCallback) {
    if (!models_) throw SortformerError(SortformerError::NotInitialized{});
    // Left alone, enrolled speakers survive only when nothing was streamed since.
    const bool keep = keepingEnrolledSpeakers.value_or(realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);
    // A fresh state forgets the enrolled voices; when they are kept, the state from enrolment
    // carries into the first chunk.
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    const std::int64_t S = config_.subsamplingFactor, N = config_.numSpeakers;
    const std::int64_t total = static_cast<std::int64_t>(samples.size());
    SortformerFeatureLoader loader(config_, samples);
    std::vector<float> all, tail;
    std::int64_t chunks = 0;
    try {
        while (auto chunk = loader.next()) {
            // Offsets in mel frames become output frames, the left rounded to nearest and the
            // right rounded up. With S = 8, a left offset of 8 gives 1, and a right offset of 50
            // gives (50 + 7) / 8 = 7.
            const std::int64_t leftContext = (chunk->leftOffset + S / 2) / S;
            const std::int64_t rightContext = (chunk->rightOffset + S - 1) / S;
            auto update = runChunkLocked(chunk->chunkFeatures, chunk->chunkLength, leftContext, rightContext);
            all.insert(all.end(), update.confirmed.begin(), update.confirmed.end());
            // Replaced rather than appended: tentative values are provisional, so only those of
            // the last chunk end up in the timeline.
            tail = std::move(update.tentative);
            ++diarizerChunkIndex_;
            ++chunks;
            // The minimum matters for the last chunk, which may be partly filled. With S = 8,
            // chunkLen = 6 and melStride = 160, a chunk stands for 7680 samples, so 20000 samples
            // report 7680, 15360, then 20000. The callback runs under the lock, and an exception
            // from it ends the run through the catch below.
            if (progressCallback)
                progressCallback(std::min(total, diarizerChunkIndex_ * S * config_.chunkLen * config_.melStride), total,
                                 chunks);
        }
    } catch (...) {
        // The chunks that ran stay in the timeline, not finalised.
        numFramesProcessed_ = static_cast<std::int64_t>(all.size() + tail.size()) / N;
        timeline_->rebuild(std::move(all), std::move(tail), keep, false);
        throw;
    }
    // Counted before the vectors are handed over to the timeline. Each frame has N values: with 4
    // slots, 480 confirmed and 112 tentative values make 148 frames.
    numFramesProcessed_ = static_cast<std::int64_t>(all.size() + tail.size()) / N;
    if (config_.debugMode) {
        std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << diarizerChunkIndex_
                  << ", totalProbs=" << (all.size() + tail.size()) << ", totalFrames=" << numFramesProcessed_
                  << std::endl;
    }
    timeline_->rebuild(std::move(all), std::move(tail), keep, finalizeOnCompletion);
    // The caller shares the diarizer's own timeline object, not a copy.
    return timeline_;
}

// Streams the clip as if it were live audio, counts the active frames of each slot and names the
// winner. Returns null when the clip is empty, too short or silent, when the slot's existing name
// may not be overwritten, or when the timeline gives no speaker; other failures throw.
std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> withAudio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> named,
                                                                   bool overwritingAssignedSpeakerName) {
    const std::string namePart = named ? "named '" + *named + "'" : "(no name)";
    // Comes before the model check, so an empty clip returns null even when no models are
    // installed.
    if (withAudio.empty()) {
        logger_.warning("Failed to enroll speaker " + namePart + " because no speech detected");
        return nullptr;
    }
    const auto samples = normalizeSamples(withAudio, sourceSampleRate);
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError(SortformerError::NotInitialized{});

    if (timeline_->hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    // A failed enrolment leaves no trace of the clip in the model's memory or the timeline.
    const SortformerStreamingState savedState = state_;
    auto savedTimeline = timeline_->takeSnapshot();
    // Used on success and failure alike, so the next audio starts at chunk and frame zero. A chunk
    // index of zero is also one of the conditions for processComplete to keep enrolled speakers by
    // default.
    const auto endEnrolment = [&] {
        resetMelStreamLocked();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
    };
    // The snapshot is moved out, so this can restore only once; each failing branch leaves right
    // after calling it.
    const auto undo = [&] {
        state_ = savedState;
        timeline_->rollback(std::move(savedTimeline), false);
        endEnrolment();
    };

    timeline_->reset(true);
    // Collected after the reset, so it holds the slots that survived it. The reset at the end
    // keeps these and the winner, and drops other slots that the clip brought up.
    std::set<std::int64_t> known;
    for (const auto& [index, speaker] : timeline_->speakers()) known.insert(index);

    std::shared_ptr<DiarizerSpeaker> enrolled;
    try {
        resetMelStreamLocked();
        diarizerChunkIndex_ = 0;
        realSamplesReceived_ = static_cast<std::int64_t>(samples.size());
        // The whole clip is queued at once, and chunks are then drawn until none is left.
        audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
        padAndEmitRemainingMelLocked();

        // The first chunk is taken outside the loop so that a clip too short for any chunk gets
        // its own warning, apart from one without speech.
        auto run = makeStreamingChunkLocked(false);
        // A failure comes back as a stored exception; rethrowing it here leads to the catch, which
        // undoes the enrolment.
        if (run.failure) std::rethrow_exception(run.failure);
        if (!run.result) {
            // Seconds per output frame times the frames a first chunk needs. With a factor of 8, a
            // stride of 160 and a rate of 16000, a frame lasts 0.08 s, so 6 + 7 frames ask for
            // 1.04 s.
            const float seconds = static_cast<float>(config_.subsamplingFactor) * static_cast<float>(config_.melStride) /
                                  static_cast<float>(config_.sampleRate) *
                                  static_cast<float>(config_.chunkLen + config_.chunkRightContext);
            logger_.warning("Failed to enroll speaker " + namePart + ": not enough audio was provided. " +
                            "Please provide at least " + completeFixed(seconds, "%.2f") + " seconds of speech.");
            undo();
            return nullptr;
        }
        std::map<std::int64_t, std::int64_t> tally;
        DiarizerTimelineUpdate last;
        while (run.result) {
            numFramesProcessed_ += run.result->finalizedFrameCount;
            last = timeline_->addChunk(*run.result);
            // Finalized segments are counted as each update delivers them, in frames per slot.
            for (const auto& segment : last.finalizedSegments) tally[segment.speakerIndex] += segment.endFrame - segment.startFrame;
            run = makeStreamingChunkLocked(false);
            if (run.failure) std::rethrow_exception(run.failure);
        }
        // Tentative segments count only from the last update; adding them every time could count
        // the same speech repeatedly.
        for (const auto& segment : last.tentativeSegments) tally[segment.speakerIndex] += segment.endFrame - segment.startFrame;

        // Ties go to the lowest slot.
        std::optional<std::int64_t> winner;
        std::int64_t best = 0;
        for (const auto& [index, frames] : tally) {
            // The map runs in ascending slot order and only a larger count replaces the winner:
            // with 40 frames for slots 0 and 2 and 25 for slot 3, slot 0 wins.
            if (!winner || frames > best) {
                winner = index;
                best = frames;
            }
        }
        if (!winner || best <= 0) {
            logger_.warning("Failed to enroll speaker " + namePart + " because no speech detected");
            undo();
            return nullptr;
        }
        const auto speakers = timeline_->speakers();
        if (const auto found = speakers.find(*winner); found != speakers.end()) {
            // A slot without a name is taken over silently; only an existing name needs the
            // caller's permission.
            if (const auto oldName = found->second->name()) {
                if (!overwritingAssignedSpeakerName) {
                    logger_.warning("Failed to enroll speaker " + namePart + ": diarizer matched existing speaker '" +
                                    *oldName + "' " + "at index " + std::to_string(*winner) +
                                    " and overwritingAssignedSpeakerName=false");
                    undo();
                    return nullptr;
                }
                logger_.warning("Newly-enrolled speaker " + namePart + " will overwrite the old one named " + *oldName +
                                " at index " + std::to_string(*winner));
            }
        }
        enrolled = timeline_->upsertSpeaker(named, *winner);
        if (!enrolled) {
            undo();
            return nullptr;
        }
        // Must precede the reset, whose predicate would otherwise drop the speaker just enrolled.
        known.insert(*winner);
        timeline_->reset([&known](const DiarizerSpeaker& speaker) { return known.contains(speaker.index()); });
    } catch (...) {
        undo();
        throw;
    }
    // The samples are already converted, so dividing by the configured rate gives the clip's true
    // length.
    logger_.info("Enrolled speaker " + namePart + " with " + std::to_string(samples.size()) + " samples (" +
                 completeFixed(static_cast<double>(samples.size()) / static_cast<double>(config_.sampleRate), "%.1f") +
                 "s), " + "spkcache=" + std::to_string(state_.spkcacheLength) +
                 ", fifo=" + std::to_string(state_.fifoLength));
    // Unlike undo, this leaves state_ as the clip made it, so the audio that follows meets a model
    // that has already heard this speaker.
    endEnrolment();
    return enrolled;
}

}  // namespace nimbrel
