/*
 * Manages the timeline's state as a whole and the speakers in its slots: building from snapshots
 * or prediction arrays, saving, rolling back, resetting, rebuilding, and placing or removing
 * speakers. Three things have to stay in step: the stored predictions with their cursor, the
 * per-slot scratch state, and the map from slot to speaker. The public methods take the timeline's
 * lock and pass the work to the Unlocked helpers; the constructors call those directly, since no
 * other thread can know the object yet. Input is checked before state is replaced, so a rejected
 * snapshot or array leaves the timeline as it was.
 */
#include <set>
#include <stdexcept>
#include <utility>

#include "nimbrel/Diarizer/DiarizerTimeline.hpp"

namespace nimbrel {

DiarizerTimeline::DiarizerTimeline(Snapshot snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
    // restoreUnlocked() moves the predictions and scratches out of the snapshot but leaves its
    // speakers, which the loop below still needs. They are taken over only when the configuration
    // stores segments.
    restoreUnlocked(snapshot);
    if (config_.storeSegments) {
        for (auto& [slot, entry] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(std::move(entry));
    }
}

DiarizerTimeline::DiarizerTimeline(ConfiguredSnapshot configured)
    : DiarizerTimeline(std::move(configured.snapshot), std::move(configured.config)) {}

DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                                   DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    // The returned update is dropped; the segments can be read from the speakers afterwards if the
    // configuration stores them.
    rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, std::move(config), isComplete) {}

// Predictions, cursor and slot states from a snapshot, checked first: a snapshot
// made for another slot count would leave the per-slot state out of step.
void DiarizerTimeline::restoreUnlocked(Snapshot& snapshot) {
    if (static_cast<std::int64_t>(snapshot.scratches.size()) != config_.numSpeakers) {
        throw std::invalid_argument("the snapshot holds " + std::to_string(snapshot.scratches.size()) +
                                    " speaker slots, the timeline " + std::to_string(config_.numSpeakers));
    }
    // The last check that can throw on bad input comes before the first assignment, so a
    // misaligned snapshot changes nothing.
    verifyPredictionCounts(snapshot.finalizedPredictions, snapshot.tentativePredictions);
    finalizedPredictions_ = std::move(snapshot.finalizedPredictions);
    tentativePredictions_ = std::move(snapshot.tentativePredictions);
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    scratches_ = std::move(snapshot.scratches);
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    // The speakers are copied while the timeline's lock is held, so no chunk can be added between
    // copying their segments and copying the cursor and scratches that belong to them.
    for (const auto& [slot, speaker] : speakers_) snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    snapshot.finalizedPredictions = finalizedPredictions_;
    snapshot.tentativePredictions = tentativePredictions_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches = scratches_;
    return snapshot;
}

void DiarizerTimeline::rollback(Snapshot to, bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    restoreUnlocked(to);
    // Speakers are restored in place, so pointers held by callers stay valid. A snapshot slot that
    // has no speaker now is passed over and stays empty. keepingSpeakers also preserves the
    // current names.
    for (auto& [slot, entry] : to.speakers) {
        if (const auto found = speakers_.find(slot); found != speakers_.end()) {
            found->second->rollback(std::move(entry), keepingSpeakers);
        }
    }
    // Speakers in slots that the snapshot doesn't have were added after it was taken; they go
    // unless the caller keeps speakers.
    if (!keepingSpeakers) {
        std::erase_if(speakers_, [&to](const auto& entry) { return !to.speakers.contains(entry.first); });
    }
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    _resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::reset(const SpeakerPredicate& keepingSpeakersWhere) {
    // Ask the caller's predicate outside the lock; speakers that appear meanwhile
    // were never approved and go.
    std::set<const DiarizerSpeaker*> kept;
    // speakers() returns a copy of the map, so the predicate can call back into the timeline
    // without meeting a held lock.
    for (const auto& [slot, speaker] : speakers()) {
        if (keepingSpeakersWhere(*speaker)) kept.insert(speaker.get());
    }
    std::lock_guard guard(lock_);
    // Resets with the speakers kept, which empties their segments; the next line then drops those
    // not approved. They are compared by object, not by slot, so an approved speaker that moved to
    // another slot meanwhile still stays.
    _resetUnlocked(true);
    std::erase_if(speakers_, [&kept](const auto& entry) { return !kept.contains(entry.second.get()); });
}

// The caller holds the lock. Cursor, predictions and scratches are cleared together because frame
// numbers restart at 0: an old run start would otherwise be compared with new frame numbers.
void DiarizerTimeline::_resetUnlocked(bool keepingSpeakers) {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursorFrame_ = 0;
    scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
    if (keepingSpeakers) {
        for (auto& [slot, speaker] : speakers_) speaker->reset();
    } else {
        speakers_.clear();
    }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    std::lock_guard guard(lock_);
    return rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers,
                           isComplete);
}

DiarizerTimelineUpdate DiarizerTimeline::rebuildUnlocked(std::vector<float> finalizedPredictions,
                                                         std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                         bool isComplete) {
    verifyPredictionCounts(finalizedPredictions, tentativePredictions);
    _resetUnlocked(keepingSpeakers);
    // Built before the vectors are moved into the members below, because it needs their contents
    // and frame counts.
    DiarizerChunkResult chunk(0, finalizedPredictions, framesIn(finalizedPredictions), tentativePredictions,
                              framesIn(tentativePredictions));
    finalizedPredictions_ = std::move(finalizedPredictions);
    tentativePredictions_ = std::move(tentativePredictions);

    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    updateSegments(finalizedPredictions_, true, false, finalizedSegments, tentativeSegments);
    // The cursor must advance between the two passes, since updateSegments() numbers frames from
    // it. With 50 finalised frames, the first tentative frame is number 50.
    finalizedCursorFrame_ = chunk.finalizedFrameCount;
    updateSegments(tentativePredictions_, false, true, finalizedSegments, tentativeSegments);
    if (isComplete) {
        // Finalising moves the speakers' tentative segments, but the update returned below still
        // lists them as tentative, as they were emitted.
        _finalizeUnlocked();
    } else {
        trimPredictions();
    }
    return DiarizerTimelineUpdate{std::move(finalizedSegments), std::move(tentativeSegments), std::move(chunk)};
}

// A requested slot is accepted when it is in range, even if occupied, so the callers decide what
// happens to the occupant. Without a request the lowest free slot is taken: with slots 0 and 2 in
// use, slot 1. Nothing is returned when all are full.
std::optional<std::int64_t> DiarizerTimeline::chooseSlotUnlocked(std::optional<std::int64_t> atIndex) const {
    const auto n = config_.numSpeakers;
    if (atIndex) {
        if (*atIndex < 0 || *atIndex >= n) return std::nullopt;
        return atIndex;
    }
    for (std::int64_t slot = 0; slot < n; ++slot) {
        if (!speakers_.contains(slot)) return slot;
    }
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<std::int64_t> atIndex) {
    std::lock_guard guard(lock_);
    const auto slot = chooseSlotUnlocked(atIndex);
    if (!slot) return nullptr;
    // operator[] creates an empty entry for a free slot, and both branches leave a speaker in it.
    // An existing speaker keeps its id and segments and only changes name; passing no name clears
    // it.
    auto& speaker = speakers_[*slot];
    if (speaker) {
        speaker->rename(std::move(named));
    } else {
        speaker = std::make_shared<DiarizerSpeaker>(orvanta::platform::Uuid::random(), *slot, std::move(named));
    }
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
    if (!speaker) return nullptr;
    std::lock_guard guard(lock_);
    const auto slot = chooseSlotUnlocked(atIndex);
    if (!slot) return nullptr;
    auto& scratch = scratches_[static_cast<std::size_t>(*slot)];
    if (transferCurrentSegment) {
        const auto current = speakers_.find(*slot);
        if (scratch.speaking && current != speakers_.end()) {
            const auto runStart = scratch.startFrame;
            // Moves the occupant's last segment only if it belongs to the run still open, meaning
            // it starts at or after that run's start. With a run start of 40, a segment from 40
            // moves and one from 12 stays with the old speaker.
            auto moved = current->second->popLastIf(
                [runStart](const DiarizerSegment& segment) { return segment.startFrame >= runStart; });
            if (moved) speaker->append(std::move(*moved));
        }
    } else {
        // Without a transfer the open run and any pending segment are forgotten, so speech heard
        // before the change isn't credited to the new speaker.
        scratch = SegmentScratch{};
    }
    // A speaker holds one slot: registering it again moves it here.
    std::erase_if(speakers_, [&](const auto& entry) { return entry.second == speaker && entry.first != *slot; });
    speakers_[*slot] = speaker;
    speaker->reassign(*slot);
    return speaker;
}

// Returns the removed speaker with its segments, or nullptr for an empty or invalid slot. Clearing
// the scratch state comes first, so it takes effect even when the slot has no speaker. If it isn't
// cleared, a run in progress continues, and its segment creates a new speaker in the slot when
// segments are stored.
std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment) {
    std::lock_guard guard(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers) return nullptr;
    if (clearCurrentSegment) scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
    const auto found = speakers_.find(atIndex);
    if (found == speakers_.end()) return nullptr;
    auto removed = std::move(found->second);
    speakers_.erase(found);
    return removed;
}

}  // namespace nimbrel
