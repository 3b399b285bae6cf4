#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/DiarizerTypes.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace nimbrel {

// The speaker of one timeline slot. Every operation takes the speaker's own lock
// (name and index included, so readers on other threads never race a rename);
// a timeline takes it only while holding its own lock, never the other way round.
class DiarizerSpeaker {
public:
    using Snapshot = DiarizerSpeakerSnapshot;
    using Predicate = std::function<bool(const DiarizerSegment&)>;

    explicit DiarizerSpeaker(orvanta::platform::Uuid id = orvanta::platform::Uuid::random(), std::int64_t index = 0,
                             std::optional<std::string> name = std::nullopt);
    // A new id; name, slot and segments from the snapshot.
    explicit DiarizerSpeaker(Snapshot snapshot);
    virtual ~DiarizerSpeaker() = default;
    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    const orvanta::platform::Uuid& id() const noexcept { return id_; }

    virtual std::optional<std::string> name() const;
    virtual void setName(std::optional<std::string> name);
    virtual std::int64_t index() const;
    virtual void setIndex(std::int64_t index);
    virtual std::vector<DiarizerSegment> finalizedSegments() const;
    virtual void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    virtual std::vector<DiarizerSegment> tentativeSegments() const;
    virtual void setTentativeSegments(std::vector<DiarizerSegment> segments);

    // The name, else "Speaker <index>".
    virtual std::string description() const;
    virtual bool hasSegments() const;
    virtual std::int64_t segmentCount() const;
    virtual std::int64_t finalizedSegmentCount() const;
    virtual std::int64_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalised one.
    virtual std::optional<DiarizerSegment> lastSegment() const;
    virtual float speechDuration() const;
    virtual float finalizedSpeechDuration() const;
    virtual float tentativeSpeechDuration() const;
    virtual std::int64_t numSpeechFrames() const;
    virtual std::int64_t numFinalizedSpeechFrames() const;
    virtual std::int64_t numTentativeSpeechFrames() const;

    virtual void rename(std::optional<std::string> to);
    virtual void reassign(std::int64_t toSlot);
    // Tentative segments move, unchanged, to the end of the finalised list.
    virtual void finalize();
    // Segments go; id, name and slot stay.
    virtual void reset();
    virtual void rollback(Snapshot to, bool keepingName);
    virtual Snapshot takeSnapshot() const;
    virtual void clearTentative(bool keepingCapacity);
    virtual void appendTentative(DiarizerSegment segment);
    virtual void appendFinalized(DiarizerSegment segment);
    // Filed by the segment's isFinalized flag.
    virtual void append(DiarizerSegment segment);
    virtual std::optional<DiarizerSegment> popLastTentative();
    virtual std::optional<DiarizerSegment> popLastFinalized();
    virtual std::optional<DiarizerSegment> popLast(bool fromFinalized);
    // From the tentative list, or the finalised one when that is empty.
    virtual std::optional<DiarizerSegment> popLast();
    // Removes the segment lastSegment() names when the predicate accepts it. The
    // predicate runs without the lock held; an exception from it leaves the speaker
    // unchanged. Nothing is removed if the last segment changed meanwhile.
    virtual std::optional<DiarizerSegment> popLastIf(const Predicate& predicate);

private:
    using Lock = std::lock_guard<std::mutex>;
    std::optional<DiarizerSegment> lastSegmentLocked() const;

    mutable std::mutex lock_;
    const orvanta::platform::Uuid id_;
    std::optional<std::string> name_;
    std::int64_t index_ = 0;
    std::vector<DiarizerSegment> finalizedSegments_;
    std::vector<DiarizerSegment> tentativeSegments_;
};

}  // namespace nimbrel
