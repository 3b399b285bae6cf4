#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/DiarizerSpeaker.hpp"
#include "nimbrel/Diarizer/DiarizerTypes.hpp"

namespace nimbrel {

// The result store of a streaming diariser: frame predictions in, speaker
// segments out. One non-recursive lock guards everything; a speaker's own lock
// is only ever taken while holding it (timeline first, speaker second).
class DiarizerTimeline {
public:
    using Snapshot = DiarizerTimelineSnapshot;
    using ConfiguredSnapshot = DiarizerTimelineConfiguredSnapshot;
    using SpeakerMap = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;
    using SpeakerPredicate = std::function<bool(const DiarizerSpeaker&)>;

    // Which speakers a reset keeps; callers map it onto reset's predicate form.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    // Throws std::invalid_argument for a negative speaker count.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // Speakers come back (with new ids) only when the configuration stores segments.
    // Throws std::invalid_argument when the snapshot's slot count differs from the
    // configuration's, and DiarizerTimelineError for misaligned predictions.
    DiarizerTimeline(Snapshot snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(ConfiguredSnapshot configured);
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);
    virtual ~DiarizerTimeline() = default;
    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    const DiarizerTimelineConfig& config() const noexcept { return config_; }

    virtual std::vector<float> finalizedPredictions() const;
    virtual std::vector<float> tentativePredictions() const;
    // Every frame finalised since the start, trimmed ones included.
    virtual std::int64_t numFinalizedFrames() const;
    virtual std::int64_t numTentativeFrames() const;
    virtual std::int64_t numFrames() const;
    virtual SpeakerMap speakers() const;
    virtual bool hasSegments() const;
    virtual float finalizedDuration() const;
    virtual float tentativeDuration() const;
    virtual float duration() const;
    virtual std::int64_t speakerCapacity() const noexcept { return config_.numSpeakers; }

    // The finalised frames continue at the cursor; throws DiarizerTimelineError
    // on misaligned counts, leaving the timeline unchanged.
    virtual DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                                  std::vector<float> tentativePredictions);
    virtual DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    // Ends a stream: tentative predictions and segments become final.
    virtual void finalize();
    virtual void reset(bool keepingSpeakers);
    // The predicate is asked before the lock is taken, so it may read the timeline;
    // the speakers it approves stay (their segments emptied), all others go.
    virtual void reset(const SpeakerPredicate& keepingSpeakersWhere);
    virtual DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions,
                                           std::vector<float> tentativePredictions, bool keepingSpeakers,
                                           bool isComplete);
    virtual void rollback(Snapshot to, bool keepingSpeakers);
    virtual Snapshot takeSnapshot() const;

    virtual std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> named,
                                                           std::optional<std::int64_t> atIndex = std::nullopt);
    virtual std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                           std::optional<std::int64_t> atIndex,
                                                           bool transferCurrentSegment);
    virtual std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);

    // NaN outside the stored frames or slots.
    virtual float probability(std::int64_t speaker, std::int64_t frame) const;
    virtual float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

    // For a caller that runs several steps in one critical section and then calls
    // the *Unlocked operations, which expect this lock held.
    [[nodiscard]] std::unique_lock<std::mutex> acquireLock() const { return std::unique_lock<std::mutex>(lock_); }
    virtual DiarizerTimelineUpdate _addChunkUnlocked(const DiarizerChunkResult& chunk);
    virtual void _finalizeUnlocked();
    virtual void _resetUnlocked(bool keepingSpeakers);

protected:
    virtual void updateSegments(const std::vector<float>& predictions, bool isFinalized, bool addTrailingTentative,
                                std::vector<DiarizerSegment>& emittingFinalizedTo,
                                std::vector<DiarizerSegment>& emittingTentativeTo);
    virtual void trimPredictions();
    virtual void verifyPredictionCounts(const std::vector<float>& finalized, const std::vector<float>& tentative) const;

private:
    std::int64_t framesIn(const std::vector<float>& predictions) const noexcept;
    void emitSegment(std::int64_t slot, std::int64_t startFrame, std::int64_t endFrame, float activity,
                     bool isFinalized, std::vector<DiarizerSegment>& emittingFinalizedTo,
                     std::vector<DiarizerSegment>& emittingTentativeTo);
    std::optional<std::int64_t> chooseSlotUnlocked(std::optional<std::int64_t> atIndex) const;
    DiarizerTimelineUpdate rebuildUnlocked(std::vector<float> finalizedPredictions,
                                           std::vector<float> tentativePredictions, bool keepingSpeakers,
                                           bool isComplete);
    void restoreUnlocked(Snapshot& snapshot);

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    SpeakerMap speakers_;
    std::vector<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace nimbrel
