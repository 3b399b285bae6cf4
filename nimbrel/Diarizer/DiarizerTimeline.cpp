/*
 * Turns per-frame speaker probabilities into padded, merged speech segments as chunks arrive.
 * Predictions are flat arrays, frame after frame, with one value per slot. A chunk is verified and
 * stored, then updateSegments() runs over its finalised values, finalizedCursorFrame_ advances,
 * and a second pass covers the tentative values. Between chunks, scratches_ carries each slot's
 * open run and pending segment. The stored finalised values end at the cursor, which the trimming
 * and the probability lookups rely on. Outside the constructors, the Unlocked methods and the
 * private helpers need the caller to hold lock_.
 */
#include "nimbrel/Diarizer/DiarizerTimeline.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

namespace nimbrel {

namespace diarizertimeline_detail {

// A count of 0 gives 0 rather than a division by zero.
float mean(float sum, std::int64_t count) { return count >= 1 ? sum / static_cast<float>(count) : 0.0f; }

// Runs inside the initialiser list, before the cast to size_t: a negative count would turn into an
// enormous vector size there, long before validate() is reached.
std::int64_t checkedSpeakerCount(std::int64_t numSpeakers) {
    if (numSpeakers < 0) throw std::invalid_argument("a diariser timeline needs a speaker count of 0 or more");
    return numSpeakers;
}

}  // namespace diarizertimeline_detail

// scratches_ is sized from config_, so config_ has to be declared before it in the class.
DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(std::move(config)),
      scratches_(static_cast<std::size_t>(diarizertimeline_detail::checkedSpeakerCount(config_.numSpeakers))) {
    config_.validate();
}

// Rounds down, so the result is exact only for arrays that verifyPredictionCounts() accepts.
std::int64_t DiarizerTimeline::framesIn(const std::vector<float>& predictions) const noexcept {
    // A timeline without slots only ever accepts empty arrays: no frames.
    return config_.numSpeakers > 0 ? static_cast<std::int64_t>(predictions.size()) / config_.numSpeakers : 0;
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard guard(lock_);
    return finalizedPredictions_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard guard(lock_);
    return tentativePredictions_;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard guard(lock_);
    return framesIn(tentativePredictions_);
}

std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard guard(lock_);
    // Read under a single lock: adding the two public counters could count frames twice or miss
    // them if a chunk arrived in between.
    return finalizedCursorFrame_ + framesIn(tentativePredictions_);
}

DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
    std::lock_guard guard(lock_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard guard(lock_);
    return std::any_of(speakers_.begin(), speakers_.end(), [](const auto& entry) { return entry.second->hasSegments(); });
}

// The lock is taken inside numFinalizedFrames(); the same holds for the two durations below.
float DiarizerTimeline::finalizedDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}

float DiarizerTimeline::tentativeDuration() const {
    return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}

float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

void DiarizerTimeline::verifyPredictionCounts(const std::vector<float>& finalized,
                                              const std::vector<float>& tentative) const {
    const auto n = config_.numSpeakers;
    // With 4 slots, 12 values are 3 full frames and pass, while 10 values throw. The test for n >
    // 0 also keeps the remainder from dividing by zero.
    const auto aligned = [n](std::size_t count) {
        return n > 0 ? static_cast<std::int64_t>(count) % n == 0 : count == 0;
    };
    if (!aligned(finalized.size())) {
        throw DiarizerTimelineError(
            DiarizerTimelineError::MisalignedFinalizedPredictions{static_cast<std::int64_t>(finalized.size()), n});
    }
    if (!aligned(tentative.size())) {
        throw DiarizerTimelineError(
            DiarizerTimelineError::MisalignedTentativePredictions{static_cast<std::int64_t>(tentative.size()), n});
    }
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
    std::lock_guard guard(lock_);
    // Counted before the vectors are moved into the chunk, where their sizes would no longer be
    // available. The alignment check follows in _addChunkUnlocked().
    const auto finalizedFrames = framesIn(finalizedPredictions);
    const auto tentativeFrames = framesIn(tentativePredictions);
    return _addChunkUnlocked(DiarizerChunkResult(finalizedCursorFrame_, std::move(finalizedPredictions), finalizedFrames,
                                                 std::move(tentativePredictions), tentativeFrames));
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard guard(lock_);
    return _addChunkUnlocked(chunk);
}

void DiarizerTimeline::finalize() {
    std::lock_guard guard(lock_);
    _finalizeUnlocked();
}

// Verification comes first, so a misaligned chunk throws before anything changes. The chunk's
// finalizedFrameCount must equal the frames its array holds, since the cursor advances by it while
// updateSegments() counts from the array.
DiarizerTimelineUpdate DiarizerTimeline::_addChunkUnlocked(const DiarizerChunkResult& chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions, chunk.tentativePredictions);

    // A limit of 0 or less stores no finalised predictions, so the copy is skipped; segments are
    // still built from the chunk itself.
    const bool storesNothing = config_.maxStoredFrames && *config_.maxStoredFrames <= 0;
    if (!storesNothing) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimPredictions();
    }
    tentativePredictions_ = chunk.tentativePredictions;
    // Tentative segments are rebuilt on every chunk: keep their storage.
    for (auto& [slot, speaker] : speakers_) speaker->clearTentative(true);

    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    updateSegments(chunk.finalizedPredictions, true, false, finalizedSegments, tentativeSegments);
    // Advanced after the finalised pass and before the tentative one: each pass numbers its first
    // frame with the cursor.
    finalizedCursorFrame_ += chunk.finalizedFrameCount;
    updateSegments(chunk.tentativePredictions, false, true, finalizedSegments, tentativeSegments);
    return DiarizerTimelineUpdate{std::move(finalizedSegments), std::move(tentativeSegments), chunk};
}

// The cursor moves by the tentative frame count while that array is still filled; clearing it
// first would add 0 and leave the stored values out of step with the cursor.
void DiarizerTimeline::_finalizeUnlocked() {
    finalizedCursorFrame_ += framesIn(tentativePredictions_);
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    tentativePredictions_.clear();
    for (auto& [slot, speaker] : speakers_) speaker->finalize();
    trimPredictions();
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    const auto keepFrames = std::max<std::int64_t>(*config_.maxStoredFrames, 0);
    const auto storedFrames = framesIn(finalizedPredictions_);
    if (storedFrames <= keepFrames) return;
    // Whole frames are dropped from the front, oldest first. With 10 frames stored, 6 to keep and
    // 4 slots, 16 values go. The cursor stays, so the first stored frame number rises by 4.
    const auto excess = static_cast<std::ptrdiff_t>((storedFrames - keepFrames) * config_.numSpeakers);
    finalizedPredictions_.erase(finalizedPredictions_.begin(), finalizedPredictions_.begin() + excess);
}

void DiarizerTimeline::emitSegment(std::int64_t slot, std::int64_t startFrame, std::int64_t endFrame, float activity,
                                   bool isFinalized, std::vector<DiarizerSegment>& emittingFinalizedTo,
                                   std::vector<DiarizerSegment>& emittingTentativeTo) {
    DiarizerSegment segment(slot, startFrame, endFrame, isFinalized, config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        // A speaker is created the first time its slot produces a segment. Without storeSegments
        // no speaker is touched, and the segment appears only in the lists returned to the caller.
        auto& speaker = speakers_[slot];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(orvanta::platform::Uuid::random(), slot);
        speaker->append(segment);
    }
    (isFinalized ? emittingFinalizedTo : emittingTentativeTo).push_back(std::move(segment));
}

// Runs a two-threshold state machine per slot: a run opens above the onset and lasts until a value
// drops below the offset. A finished run becomes a pending segment, held back because a nearby run
// may still extend it. The results are therefore grouped by slot, not ordered by time across
// slots.
void DiarizerTimeline::updateSegments(const std::vector<float>& predictions, bool isFinalized,
                                      bool addTrailingTentative, std::vector<DiarizerSegment>& emittingFinalizedTo,
                                      std::vector<DiarizerSegment>& emittingTentativeTo) {
    // An empty tentative array must still be processed when trailing output is wanted: a pending
    // segment or open run left by the finalised pass has to be shown.
    if (predictions.empty() && !addTrailingTentative) return;
    const auto n = config_.numSpeakers;
    const auto frames = framesIn(predictions);
    const auto c0 = finalizedCursorFrame_;
    const auto cEnd = c0 + frames;
    const auto onsetPad = config_.onsetPadFrames;
    const auto offsetPad = config_.offsetPadFrames;
    // The pads are part of both sides of the length test, so they cancel out and only minFramesOn
    // counts. With pads 1 and 2 and minFramesOn 3, minLen is 6: a run over frames 10 to 12 spans 9
    // to 15 and is kept, one over 10 and 11 spans 9 to 14 and is dropped.
    const auto minLen = onsetPad + offsetPad + config_.minFramesOn;
    // The earliest padded start of a later run is cEnd minus onsetPad. With cEnd 100, minFramesOff
    // 4 and pads 1 and 2, boundary is 93: a segment ending at 92 can be emitted, because even a
    // run from frame 100, padded to 99, starts more than 4 frames later.
    const auto boundary = cEnd - config_.minFramesOff - onsetPad - offsetPad;
    const auto act = evaluationFunction(config_.activityType);

    for (std::int64_t s = 0; s < n; ++s) {
        // Works on a copy, which only the finalised pass writes back. The tentative pass thus
        // continues a run from its true start, yet leaves nothing behind when the next chunk
        // replaces those frames.
        SegmentScratch S = scratches_[static_cast<std::size_t>(s)];
        for (std::int64_t i = 0; i < frames; ++i) {
            const auto f = c0 + i;
            const float p = predictions[static_cast<std::size_t>(i * n + s)];
            if (S.speaking) {
                if (p >= config_.offsetThreshold) {
                    S.unmergedActivitySum += act(p);
                    S.unmergedActiveFrameCount += 1;
                } else {  // below the offset, or NaN: the run ends
                    S.speaking = false;
                    const auto e = f + offsetPad;
                    if (e >= S.unmergedStartFrame + minLen) {
                        S.endFrame = e;
                        S.activitySum += S.unmergedActivitySum;
                        S.activeFrameCount += S.unmergedActiveFrameCount;
                        S.hasSegment = true;
                    } else {
                        // Too short: back to the pending segment it reopened, if any.
                        S.hasSegment = S.endFrame >= S.startFrame + minLen;
                    }
                }
            } else if (p > config_.onsetThreshold) {
                S.speaking = true;
                const auto b = f - onsetPad;
                // The new run's activity is kept apart from the pending segment's until the run
                // proves long enough; a run that is too short can then be dropped without spoiling
                // the average.
                S.unmergedStartFrame = b;
                S.unmergedActivitySum = act(p);
                S.unmergedActiveFrameCount = 1;
                // The gap is measured from the padded end to the padded start. With minFramesOff 4
                // and onsetPad 1, a segment ending at 15 is joined by a run from frame 20 (15 + 4
                // >= 19), but emitted when the run starts at 21. startFrame is left alone on a
                // join, so the segment keeps its original start.
                if (S.hasSegment && S.endFrame + config_.minFramesOff >= b) {
                    S.hasSegment = false;  // close enough: the new run extends the pending segment
                } else if (S.hasSegment) {
                    emitSegment(s, S.startFrame, S.endFrame, diarizertimeline_detail::mean(S.activitySum, S.activeFrameCount),
                                isFinalized, emittingFinalizedTo, emittingTentativeTo);
                    S.activitySum = 0;
                    S.activeFrameCount = 0;
                    // hasSegment is false whenever a run is open, so the trailing code below can
                    // treat a pending segment and an open run as alternatives.
                    S.hasSegment = false;
                    S.startFrame = b;
                } else {
                    S.startFrame = b;
                }
            }
        }

        if (isFinalized) {
            // A pending segment ending near the edge may still merge with the next chunk's run.
            if (S.hasSegment && S.endFrame < boundary) {
                emitSegment(s, S.startFrame, S.endFrame, diarizertimeline_detail::mean(S.activitySum, S.activeFrameCount),
                            true, emittingFinalizedTo, emittingTentativeTo);
                S.activitySum = 0;
                S.activeFrameCount = 0;
                S.hasSegment = false;
            }
            scratches_[static_cast<std::size_t>(s)] = S;
            continue;
        }

        // A tentative pass never changes the stored state.
        if (S.hasSegment) {
            emitSegment(s, S.startFrame, S.endFrame, diarizertimeline_detail::mean(S.activitySum, S.activeFrameCount),
                        false, emittingFinalizedTo, emittingTentativeTo);
        } else if (S.speaking && addTrailingTentative) {
            // A run still open at the end of the data is shown as if it stopped there, with the
            // usual end padding. The first test looks at the whole segment, the inner one at the
            // latest run alone; they differ only when that run reopened a pending segment.
            const auto e = cEnd + offsetPad;
            if (e >= S.startFrame + minLen) {
                if (e >= S.unmergedStartFrame + minLen) {
                    emitSegment(s, S.startFrame, e,
                                diarizertimeline_detail::mean(S.activitySum + S.unmergedActivitySum,
                                                              S.activeFrameCount + S.unmergedActiveFrameCount),
                                false, emittingFinalizedTo, emittingTentativeTo);
                } else {
                    // The new run is still too short: show the reopened pending segment alone.
                    emitSegment(s, S.startFrame, S.endFrame,
                                diarizertimeline_detail::mean(S.activitySum, S.activeFrameCount), false,
                                emittingFinalizedTo, emittingTentativeTo);
                }
            }
        }
    }
}

// Returns NaN for a slot or frame outside the stored range, including frames already trimmed. With
// the cursor at 100 and 40 frames stored, the first is 60, so frame 62 of slot 1 among 4 slots is
// read at index 2 * 4 + 1 = 9.
float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    const auto n = config_.numSpeakers;
    const auto firstStored = finalizedCursorFrame_ - framesIn(finalizedPredictions_);
    if (speaker < 0 || speaker >= n || frame < firstStored || frame >= finalizedCursorFrame_) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return finalizedPredictions_[static_cast<std::size_t>((frame - firstStored) * n + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    const auto n = config_.numSpeakers;
    // Tentative frames start at the cursor. The lower bound is tested first, so the subtraction
    // after it can't be negative, and comparing the difference avoids overflow in a sum.
    if (speaker < 0 || speaker >= n || frame < finalizedCursorFrame_ ||
        frame - finalizedCursorFrame_ >= framesIn(tentativePredictions_)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return tentativePredictions_[static_cast<std::size_t>((frame - finalizedCursorFrame_) * n + speaker)];
}

}  // namespace nimbrel
