/*
 * Holds the arithmetic behind a diariser timeline's settings, segments and chunk results, with
 * whole frames as the stored unit and seconds as a derived view. Durations in seconds come in
 * through one rounding function that refuses unusable values, and go back out by multiplying with
 * the frame duration. A configuration therefore needs its frame duration set before any setter
 * that takes seconds, and its ranges are checked only when validate is called, not while it is
 * built. Segments merge, compare and sort on frame numbers, while chunk lookups turn a slot and
 * frame into an offset in a flat array.
 */
#include "nimbrel/Diarizer/DiarizerTypes.hpp"

#include "nimbrel/Diarizer/DiarizerError.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nimbrel {

namespace diarizertypes_detail {

float identity(float p) { return p; }

// Log-odds of a probability, clamped first so that the result stays finite: 0 gives about -13.8,
// 0.5 gives 0 and 1 gives about 13.8. A NaN fails both comparisons and comes out as NaN.
float logit(float p) {
    float x = p;
    if (p <= 0.000001f) {
        x = 0.000001f;
    } else if (p > 0.999999f) {
        // At p = 1 the divisor 1 - x below would be 0 and the result infinite.
        x = 0.999999f;
    }
    return std::log(x / (1 - x));
}

// Bounds of an int64 that a float can hold exactly: 2^63 itself is out of range.
constexpr float kInt64Limit = 9223372036854775808.0f;

float framesToSeconds(std::int64_t frames, float frameDurationSeconds) {
    return frameDurationSeconds * static_cast<float>(frames);
}

// Visitor with one overload per alternative of the error's Case variant. An alternative added
// there needs an overload here, or the std::visit in describe no longer compiles.
struct Describe {
    std::string operator()(const DiarizerTimelineError::MisalignedFinalizedPredictions& c) const {
        return "The number of finalized predictions (" + std::to_string(c.count) + ") isn't a " +
               "multiple of the speaker count (" + std::to_string(c.speakerCount) + ").";
    }
    std::string operator()(const DiarizerTimelineError::MisalignedTentativePredictions& c) const {
        return "The number of tentative predictions (" + std::to_string(c.count) + ") isn't a " +
               "multiple of the speaker count (" + std::to_string(c.speakerCount) + ").";
    }
};

}  // namespace diarizertypes_detail

// The returned pointer refers to a plain function, so it carries no state and never expires. Both
// functions take a probability; the type only selects whether it is passed through or turned into
// log-odds.
DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) noexcept {
    return type == DiarizerActivityType::logits ? &diarizertypes_detail::logit : &diarizertypes_detail::identity;
}

// One second at 0.08 s per frame is 12.5 and becomes 13 frames. Negative seconds are accepted and
// give a negative count, which validate later refuses for pads and run lengths.
std::int64_t diarizerFrameCount(float seconds, float frameDurationSeconds) {
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // durations.
    if (!(frameDurationSeconds > 0) || !std::isfinite(frameDurationSeconds)) {
        throw std::invalid_argument("frame duration must be a positive finite number of seconds");
    }
    // The quotient is taken in single precision, as the frame duration is given.
    const float rounded = std::round(seconds / frameDurationSeconds);
    // This has to precede the cast, because converting a NaN or out-of-range float to an integer
    // is undefined behaviour. The upper limit is excluded since 2^63 does not fit, while -2^63
    // does and is let through.
    if (!std::isfinite(rounded) || rounded >= diarizertypes_detail::kInt64Limit ||
        rounded < -diarizertypes_detail::kInt64Limit) {
        throw std::invalid_argument("duration in seconds does not give a representable frame count");
    }
    return static_cast<std::int64_t>(rounded);
}

// DiarizerTimelineConfig

DiarizerTimelineConfig DiarizerTimelineConfig::make(std::optional<std::int64_t> numSpeakers,
                                                    std::optional<float> frameDurationSeconds, float onsetThreshold,
                                                    float offsetThreshold, std::int64_t onsetPadFrames,
                                                    std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                                    std::int64_t minFramesOff, DiarizerActivityType activityType,
                                                    std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
    // Values are copied as given, with no range check; a negative count stays in the configuration
    // until validate is called.
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers.value_or(1);
    config.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
    config.onsetThreshold = onsetThreshold;
    config.offsetThreshold = offsetThreshold;
    config.onsetPadFrames = onsetPadFrames;
    config.offsetPadFrames = offsetPadFrames;
    config.minFramesOn = minFramesOn;
    config.minFramesOff = minFramesOff;
    config.maxStoredFrames = maxStoredFrames;
    config.activityType = activityType;
    config.storeSegments = storeSegments;
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::makeSeconds(std::optional<std::int64_t> numSpeakers,
                                                           std::optional<float> frameDurationSeconds,
                                                           float onsetThreshold, float offsetThreshold,
                                                           float onsetPadSeconds, float offsetPadSeconds,
                                                           float minDurationOn, float minDurationOff,
                                                           DiarizerActivityType activityType,
                                                           std::optional<std::int64_t> maxStoredFrames,
                                                           bool storeSegments) {
    // The four frame counts start at 0 as placeholders. The frame duration must already be in
    // place here, because each setter below divides by it; an unusable one makes the first setter
    // throw even if all the durations are 0.
    auto config = make(numSpeakers, frameDurationSeconds, onsetThreshold, offsetThreshold, 0, 0, 0, 0, activityType,
                       maxStoredFrames, storeSegments);
    config.setOnsetPadSeconds(onsetPadSeconds);
    config.setOffsetPadSeconds(offsetPadSeconds);
    config.setMinDurationOn(minDurationOn);
    config.setMinDurationOff(minDurationOff);
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds) {
    return make(numSpeakers, frameDurationSeconds);
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
    // Built once on the first call, which C++ makes thread-safe for a local static, so the
    // returned reference stays valid for later callers.
    static const DiarizerTimelineConfig config = make(4, 0.08f);
    return config;
}

// Reports the rounded value, not the one that was set: 1 s at 0.08 s per frame is stored as 13
// frames and reads back as 1.04 s. Changing the frame duration later keeps the frames and shifts
// the seconds.
float DiarizerTimelineConfig::onsetPadSeconds() const noexcept {
    return diarizertypes_detail::framesToSeconds(onsetPadFrames, frameDurationSeconds);
}
float DiarizerTimelineConfig::offsetPadSeconds() const noexcept {
    return diarizertypes_detail::framesToSeconds(offsetPadFrames, frameDurationSeconds);
}
float DiarizerTimelineConfig::minDurationOn() const noexcept {
    return diarizertypes_detail::framesToSeconds(minFramesOn, frameDurationSeconds);
}
float DiarizerTimelineConfig::minDurationOff() const noexcept {
    return diarizertypes_detail::framesToSeconds(minFramesOff, frameDurationSeconds);
}
// If the conversion throws, the assignment never happens and the previous count is kept.
void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    onsetPadFrames = diarizerFrameCount(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames = diarizerFrameCount(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    minFramesOn = diarizerFrameCount(seconds, frameDurationSeconds);
}
void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff = diarizerFrameCount(seconds, frameDurationSeconds);
}

// Rules are tested in order and the first broken one throws, so the message names a single problem
// even when there are several.
void DiarizerTimelineConfig::validate() const {
    const auto refuse = [](const std::string& rule) {
        throw DiarizerError(DiarizerError::ProcessingFailed{"Invalid timeline configuration: " + rule});
    };
    if (numSpeakers < 0) refuse("numSpeakers must be 0 or more, got " + std::to_string(numSpeakers));
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) refuse("frameDurationSeconds must be a finite number above 0");
    if (!std::isfinite(onsetThreshold) || !std::isfinite(offsetThreshold)) refuse("onsetThreshold and offsetThreshold must be finite");
    // Each value is paired with its field name so that one check can still say which field was
    // wrong.
    for (const auto& [name, value] : {std::pair{"onsetPadFrames", onsetPadFrames}, std::pair{"offsetPadFrames", offsetPadFrames},
                                      std::pair{"minFramesOn", minFramesOn}, std::pair{"minFramesOff", minFramesOff}}) {
        if (value < 0) refuse(std::string(name) + " must be 0 or more, got " + std::to_string(value));
    }
    // An absent bound is skipped, and 0 is an accepted bound.
    if (maxStoredFrames && *maxStoredFrames < 0) refuse("maxStoredFrames must be 0 or more, got " + std::to_string(*maxStoredFrames));
}

// DiarizerSegment

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

// Start and end are rounded separately, so the length can differ from the rounded duration. At
// 0.08 s per frame, 0.03 s to 0.05 s becomes frames 0 to 1, one frame long, although 0.02 s alone
// rounds to 0.
DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    return DiarizerSegment(speakerIndex, diarizerFrameCount(startTime, frameDurationSeconds),
                           diarizerFrameCount(endTime, frameDurationSeconds), finalized, frameDurationSeconds,
                           activity);
}

float DiarizerSegment::duration() const noexcept {
    return diarizertypes_detail::framesToSeconds(length(), frameDurationSeconds);
}
float DiarizerSegment::startTime() const noexcept {
    return diarizertypes_detail::framesToSeconds(startFrame, frameDurationSeconds);
}
float DiarizerSegment::endTime() const noexcept {
    return diarizertypes_detail::framesToSeconds(endFrame, frameDurationSeconds);
}
std::string DiarizerSegment::speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

// The end frame is exclusive, so >= is what makes touching ranges count: [0, 10) and [10, 20)
// match, [0, 10) and [11, 20) do not. The speaker index is not compared, so callers must pair
// segments of the same speaker themselves if that matters.
bool DiarizerSegment::overlaps(const DiarizerSegment& other) const noexcept {
    return endFrame >= other.startFrame && other.endFrame >= startFrame;
}

// Activity becomes the mean weighted by length. Merging [0, 10) at 0.8 with [12, 17) at 0.5 gives
// (8 + 2.5) / 15 = 0.7 over [0, 17); the two gap frames add no weight. The id, speaker index and
// finalised flag of this segment are kept.
void DiarizerSegment::absorb(const DiarizerSegment& other) noexcept {
    // Both lengths are read before the bounds move below, otherwise the weight would cover the
    // merged range.
    const auto la = static_cast<float>(length());
    const auto lb = static_cast<float>(other.length());
    const float l = la + lb;
    // Two empty segments have no weight to divide by, so the activity falls to 0 instead of NaN.
    activity = l > 0 ? (activity * la + other.activity * lb) / l : 0;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

// Extending never shrinks: a frame already inside the segment leaves the bound as it is.
void DiarizerSegment::extendEnd(std::int64_t toFrame) noexcept { endFrame = std::max(endFrame, toFrame); }
void DiarizerSegment::extendStart(std::int64_t toFrame) noexcept { startFrame = std::min(startFrame, toFrame); }

bool DiarizerSegment::operator==(const DiarizerSegment& other) const noexcept {
    return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
}

// Orders by start, then end, then speaker. These are the same three fields operator== tests, and
// the two must stay in step so that sorting and equality agree.
std::strong_ordering DiarizerSegment::operator<=>(const DiarizerSegment& other) const noexcept {
    if (auto c = startFrame <=> other.startFrame; c != 0) return c;
    if (auto c = endFrame <=> other.endFrame; c != 0) return c;
    return speakerIndex <=> other.speakerIndex;
}

// DiarizerChunkResult

DiarizerChunkResult::DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                                         std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                                         std::int64_t tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)),
      finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame),
      tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

namespace diarizertypes_detail {

// A frame count that disagrees with the array, or a negative index, must not read past it.
float blockValue(const std::vector<float>& values, std::int64_t frameCount, std::int64_t speaker, std::int64_t frame,
                 std::int64_t numSpeakers) noexcept {
    // Requiring 0 <= speaker < numSpeakers also rejects a slot count of zero or less, which
    // protects the division below.
    if (frame < 0 || speaker < 0 || frame >= frameCount || speaker >= numSpeakers) return 0;
    // Integer division counts whole frames only: 10 values for 4 slots hold 2 frames, so frame 2
    // reads 0 even if the stated frame count is 3.
    const auto frames = static_cast<std::int64_t>(values.size()) / numSpeakers;
    if (frame >= frames) return 0;
    // With 4 slots, slot 1 of frame 2 is at 2 x 4 + 1 = 9.
    return values[static_cast<std::size_t>(frame * numSpeakers + speaker)];
}

}  // namespace diarizertypes_detail

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const noexcept {
    return diarizertypes_detail::blockValue(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

// Frame 0 here is the absolute frame tentativeStartFrame(): a chunk starting at 100 with 6
// finalised frames has its first tentative frame at 106.
float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const noexcept {
    return diarizertypes_detail::blockValue(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

// DiarizerTimelineError

std::string DiarizerTimelineError::describe(const Case& c) { return std::visit(diarizertypes_detail::Describe{}, c); }

}  // namespace nimbrel
