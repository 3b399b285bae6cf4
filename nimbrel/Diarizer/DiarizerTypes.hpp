#pragma once

#include <compare>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Foundation/Uuid.hpp"
#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Predictions are flat frame-major arrays: frame f, slot s at f x numSpeakers + s.
// Frame ranges are half-open; frame indices are absolute from the stream start.

enum class DiarizerActivityType { sigmoids, logits };

using DiarizerActivityFunction = float (*)(float);
// Applied to each active frame's probability when a segment's activity is summed.
DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) noexcept;

// Settings of a diariser timeline. The seconds forms round to the nearest frame,
// halves away from zero, and throw std::invalid_argument when the frame duration
// is not positive or the frame count is not representable.
struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 1;
    float frameDurationSeconds = 0.08f;
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    std::int64_t minFramesOn = 0;
    std::int64_t minFramesOff = 0;
    std::optional<std::int64_t> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;

    // Frame form: an absent speaker count is 1, an absent frame duration 0.08 s.
    static DiarizerTimelineConfig make(std::optional<std::int64_t> numSpeakers = std::nullopt,
                                       std::optional<float> frameDurationSeconds = std::nullopt,
                                       float onsetThreshold = 0.5f, float offsetThreshold = 0.5f,
                                       std::int64_t onsetPadFrames = 0, std::int64_t offsetPadFrames = 0,
                                       std::int64_t minFramesOn = 0, std::int64_t minFramesOff = 0,
                                       DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                       std::optional<std::int64_t> maxStoredFrames = std::nullopt,
                                       bool storeSegments = true);
    // Seconds form: the four frame counts given in seconds.
    static DiarizerTimelineConfig makeSeconds(std::optional<std::int64_t> numSpeakers = std::nullopt,
                                              std::optional<float> frameDurationSeconds = std::nullopt,
                                              float onsetThreshold = 0.5f, float offsetThreshold = 0.5f,
                                              float onsetPadSeconds = 0, float offsetPadSeconds = 0,
                                              float minDurationOn = 0, float minDurationOff = 0,
                                              DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                              std::optional<std::int64_t> maxStoredFrames = std::nullopt,
                                              bool storeSegments = true);
    static DiarizerTimelineConfig defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds);
    static const DiarizerTimelineConfig& sortformerDefault();

    float onsetPadSeconds() const noexcept;
    float offsetPadSeconds() const noexcept;
    float minDurationOn() const noexcept;
    float minDurationOff() const noexcept;
    void setOnsetPadSeconds(float seconds);
    void setOffsetPadSeconds(float seconds);
    void setMinDurationOn(float seconds);
    void setMinDurationOff(float seconds);

    // DiarizerError processingFailed for a negative speaker count, a frame
    // duration that is not a finite positive number, a NaN or infinite
    // threshold, a negative pad, run length or stored-frame bound.
    void validate() const;

    bool operator==(const DiarizerTimelineConfig&) const = default;
};

// Nearest frame to seconds / frameDurationSeconds, halves away from zero.
std::int64_t diarizerFrameCount(float seconds, float frameDurationSeconds);

struct DiarizerSegment {
    orvanta::platform::Uuid id = orvanta::platform::Uuid::random();
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    bool isFinalized = false;
    float frameDurationSeconds = 0.08f;
    float activity = 0;

    DiarizerSegment() = default;
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0);
    // Times in seconds, each taken to the nearest frame.
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0);

    std::int64_t length() const noexcept { return endFrame - startFrame; }
    float duration() const noexcept;
    float startTime() const noexcept;
    float endTime() const noexcept;
    std::string speakerLabel() const;

    // Touching segments count as overlapping.
    bool overlaps(const DiarizerSegment& other) const noexcept;
    void absorb(const DiarizerSegment& other) noexcept;
    void extendEnd(std::int64_t toFrame) noexcept;
    void extendStart(std::int64_t toFrame) noexcept;

    // Identity, finalisation, activity and frame duration take no part in comparisons.
    bool operator==(const DiarizerSegment& other) const noexcept;
    std::strong_ordering operator<=>(const DiarizerSegment& other) const noexcept;
};

struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::int64_t startFrame = 0;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    DiarizerChunkResult() = default;
    DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions, std::int64_t finalizedFrameCount,
                        std::vector<float> tentativePredictions, std::int64_t tentativeFrameCount);

    std::int64_t tentativeStartFrame() const noexcept { return startFrame + finalizedFrameCount; }
    // Frames count from the start of their block; anything outside it reads 0.
    float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const noexcept;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const noexcept;
};

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

struct DiarizerTimelineErrorCases {
    struct MisalignedFinalizedPredictions {
        std::int64_t count = 0;
        std::int64_t speakerCount = 0;
    };
    struct MisalignedTentativePredictions {
        std::int64_t count = 0;
        std::int64_t speakerCount = 0;
    };
    using Case = std::variant<MisalignedFinalizedPredictions, MisalignedTentativePredictions>;
};

class DiarizerTimelineError : public orvanta::platform::TypedError<DiarizerTimelineError, DiarizerTimelineErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

// Segment-building state of one slot, carried between chunks and in snapshots.
struct SegmentScratch {
    static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();

    bool speaking = false;
    bool hasSegment = false;
    std::int64_t startFrame = none;
    std::int64_t endFrame = none;
    float activitySum = 0;
    std::int64_t activeFrameCount = 0;
    std::int64_t unmergedStartFrame = none;
    float unmergedActivitySum = 0;
    std::int64_t unmergedActiveFrameCount = 0;

    bool operator==(const SegmentScratch&) const = default;
};

// DiarizerSpeaker::Snapshot; it does not carry the speaker's id.
struct DiarizerSpeakerSnapshot {
    std::optional<std::string> name;
    std::int64_t index = 0;
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
};

// DiarizerTimeline::Snapshot.
struct DiarizerTimelineSnapshot {
    std::map<std::int64_t, DiarizerSpeakerSnapshot> speakers;
    std::vector<float> finalizedPredictions;
    std::vector<float> tentativePredictions;
    std::int64_t numFinalizedFrames = 0;
    std::vector<SegmentScratch> scratches;
};

// DiarizerTimeline::ConfiguredSnapshot: enough to build a new timeline.
struct DiarizerTimelineConfiguredSnapshot {
    DiarizerTimelineConfig config;
    DiarizerTimelineSnapshot snapshot;
};

}  // namespace nimbrel
