/*
 * Pins down the value types behind speaker timelines: how seconds become whole frames, how
 * segments compare and merge, and how chunk probabilities are looked up. Frames are the stored
 * unit, and seconds are converted on the way in and derived from the frame count and frame
 * duration on the way out. The later cases build on that with segment ordering, growth and
 * activity averaging. The tests share no state, and the expected numbers can be worked out by hand
 * from the arguments.
 */
#include "nimbrel/Diarizer/Diarizer.hpp"
#include "nimbrel/Diarizer/DiarizerTypes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace DiarizerTypesTests {

using nimbrel::DiarizerActivityType;
using nimbrel::DiarizerChunkResult;
using nimbrel::DiarizerSegment;
using nimbrel::DiarizerTimelineConfig;
using nimbrel::DiarizerTimelineError;

TEST(DiarizerTimelineConfig, AbsentCountAndDurationTakeTheirDefaults) {
    const auto config = DiarizerTimelineConfig::make();
    EXPECT_EQ(config.numSpeakers, 1);
    EXPECT_FLOAT_EQ(config.frameDurationSeconds, 0.08f);
    EXPECT_EQ(config, DiarizerTimelineConfig::defaultConfig(1, 0.08f));

    const auto& sortformer = DiarizerTimelineConfig::sortformerDefault();
    EXPECT_EQ(sortformer.numSpeakers, 4);
    EXPECT_FLOAT_EQ(sortformer.onsetThreshold, 0.5f);
    EXPECT_FLOAT_EQ(sortformer.offsetThreshold, 0.5f);
    EXPECT_FALSE(sortformer.maxStoredFrames.has_value());
    EXPECT_EQ(sortformer.activityType, DiarizerActivityType::sigmoids);
    EXPECT_TRUE(sortformer.storeSegments);
}

// Rounding happens once, when the value is stored, so reading it back gives the rounded length and
// not the seconds passed in: 0.2 s becomes 3 frames, which read back as 3 * 0.08 = 0.24 s.
TEST(DiarizerTimelineConfig, SecondsRoundToTheNearestFrameHalvesAwayFromZero) {
    // 0.2 / 0.08 is exactly 2.5 in single precision.
    auto config = DiarizerTimelineConfig::makeSeconds(2, 0.08f, 0.6f, 0.4f, 0.2f, 0.1f, 0.33f, -0.2f);
    EXPECT_EQ(config.onsetPadFrames, 3);
    EXPECT_FLOAT_EQ(config.onsetPadSeconds(), 0.24f);
    EXPECT_EQ(config.offsetPadFrames, 1);  // 1.25
    EXPECT_EQ(config.minFramesOn, 4);      // 4.125
    // A negative minimum is accepted and kept, not clamped to zero.
    EXPECT_EQ(config.minFramesOff, -3);    // -2.5 goes away from zero
    EXPECT_FLOAT_EQ(config.onsetThreshold, 0.6f);
    EXPECT_FLOAT_EQ(config.offsetThreshold, 0.4f);

    // The setter converts with the config's own frame duration: 0.4 / 0.08 = 5 frames, a whole
    // number, so this time the seconds survive the round trip.
    config.setMinDurationOff(0.4f);
    EXPECT_EQ(config.minFramesOff, 5);
    EXPECT_FLOAT_EQ(config.minDurationOff(), 0.4f);
}

TEST(DiarizerTimelineConfig, UnconvertibleSecondsAreRefused) {
    // A zero frame duration is accepted by make, because no seconds are converted there; the
    // refusal comes at the first setter that has to divide by it.
    auto zeroFrames = DiarizerTimelineConfig::make(1, 0.0f);
    EXPECT_THROW(zeroFrames.setOnsetPadSeconds(0.2f), std::invalid_argument);
    EXPECT_THROW(DiarizerTimelineConfig::makeSeconds(1, -0.08f), std::invalid_argument);
    auto config = DiarizerTimelineConfig::make(1, 0.08f);
    EXPECT_THROW(config.setOffsetPadSeconds(std::numeric_limits<float>::infinity()), std::invalid_argument);
    EXPECT_THROW(config.setMinDurationOn(std::nanf("")), std::invalid_argument);
    // 1e30 is finite, but divided by 0.08 it gives about 1.25e31 frames, far beyond a 64-bit
    // integer, so the range has to be checked before the cast.
    EXPECT_THROW(config.setMinDurationOn(1e30f), std::invalid_argument);
    // Both refused calls to setMinDurationOn must leave the field as it was, so the check has to
    // come before the assignment.
    EXPECT_EQ(config.minFramesOn, 0);
    EXPECT_THROW(DiarizerSegment::fromTimes(0, 1.0f, 2.0f, true, 0.0f), std::invalid_argument);
}

// Sigmoid activity passes through unchanged, while logit activity becomes log(p / (1 - p)) with p
// first kept at least 0.000001 away from 0 and 1. Without that limit, 0 and 1 would give
// infinities.
TEST(DiarizerActivityType, EvaluationFunctions) {
    const auto sigmoid = nimbrel::evaluationFunction(DiarizerActivityType::sigmoids);
    EXPECT_FLOAT_EQ(sigmoid(0.37f), 0.37f);
    const auto logit = nimbrel::evaluationFunction(DiarizerActivityType::logits);
    const float low = std::log(0.000001f / (1 - 0.000001f));
    EXPECT_FLOAT_EQ(logit(0.0f), low);
    EXPECT_FLOAT_EQ(logit(0.000001f), low);
    EXPECT_NEAR(logit(0.0f), -13.8f, 0.05f);
    // Floats just below 1 are about 6e-8 apart, so 1 - p is only roughly 0.000001 here; the wide
    // tolerance absorbs that rounding.
    EXPECT_NEAR(logit(1.0f), 13.8f, 0.05f);
    EXPECT_FLOAT_EQ(logit(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(logit(0.8f), std::log(0.8f / 0.2f));
}

// Two segments with the same slot, start and end are equal even when finalisation, frame duration,
// activity and id all differ, so equality must not be used to tell instances apart.
TEST(DiarizerSegment, ComparesByFramesAndSlotOnly) {
    const DiarizerSegment a(1, 10, 20, true, 0.08f, 0.9f);
    const DiarizerSegment b(1, 10, 20, false, 0.04f, 0.1f);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, DiarizerSegment(2, 10, 20, true, 0.08f));
    // Starts earlier, so it sorts first despite its later end and higher slot.
    EXPECT_LT(DiarizerSegment(3, 5, 30, true, 0.08f), a);  // start first
    EXPECT_LT(DiarizerSegment(3, 10, 15, true, 0.08f), a);  // then end
    EXPECT_LT(DiarizerSegment(0, 10, 20, true, 0.08f), a);  // then slot
    EXPECT_GT(DiarizerSegment(0, 11, 12, true, 0.08f), a);
}

TEST(DiarizerSegment, DerivedValuesAndTimes) {
    // Negative frames are legal: -2 to 8 is 10 frames, and at 0.5 s per frame the start time is -1
    // s.
    const DiarizerSegment segment(3, -2, 8, true, 0.5f);
    EXPECT_EQ(segment.length(), 10);
    EXPECT_FLOAT_EQ(segment.duration(), 5.0f);
    EXPECT_FLOAT_EQ(segment.startTime(), -1.0f);
    EXPECT_FLOAT_EQ(segment.endTime(), 4.0f);
    EXPECT_EQ(segment.speakerLabel(), "Speaker 3");
    EXPECT_FLOAT_EQ(segment.activity, 0.0f);

    const auto timed = DiarizerSegment::fromTimes(1, 0.2f, 1.0f, false, 0.08f, 0.7f);
    // 0.2 / 0.08 = 2.5 rounds up to 3. Start and end are rounded separately, so 0.8 s of input
    // stays 10 frames here.
    EXPECT_EQ(timed.startFrame, 3);
    EXPECT_EQ(timed.endFrame, 13);  // 12.5
    EXPECT_FALSE(timed.isFinalized);
    EXPECT_FLOAT_EQ(timed.activity, 0.7f);
}

// The end frame counts as shared: 0-10 and 10-20 overlap, 0-10 and 11-20 do not. Both call
// directions are checked because the result must be symmetric.
TEST(DiarizerSegment, OverlapCountsTouchingSegments) {
    const DiarizerSegment a(0, 0, 10, true, 0.08f);
    EXPECT_TRUE(a.overlaps(DiarizerSegment(1, 10, 20, true, 0.08f)));
    EXPECT_TRUE(DiarizerSegment(1, 10, 20, true, 0.08f).overlaps(a));
    EXPECT_FALSE(a.overlaps(DiarizerSegment(1, 11, 20, true, 0.08f)));
    EXPECT_FALSE(DiarizerSegment(1, 11, 20, true, 0.08f).overlaps(a));
    EXPECT_TRUE(a.overlaps(DiarizerSegment(1, 2, 3, true, 0.08f)));
}

TEST(DiarizerSegment, AbsorbWeightsActivityByLength) {
    DiarizerSegment a(0, 0, 10, true, 0.08f, 0.9f);
    a.absorb(DiarizerSegment(0, 20, 50, true, 0.08f, 0.5f));
    EXPECT_EQ(a.startFrame, 0);
    EXPECT_EQ(a.endFrame, 50);
    // Works out as (9 + 15) / 40 = 0.6. The divisor is the sum of the two lengths, not the merged
    // span of 50, so the gap from 10 to 20 does not dilute the average.
    EXPECT_FLOAT_EQ(a.activity, (0.9f * 10 + 0.5f * 30) / 40);

    // Two zero-length segments give a total weight of zero; the activity must become 0 and not the
    // NaN of 0 / 0, while the bounds still widen to 3-5.
    DiarizerSegment empty(0, 5, 5, true, 0.08f, 0.9f);
    empty.absorb(DiarizerSegment(0, 3, 3, true, 0.08f, 0.7f));
    EXPECT_FLOAT_EQ(empty.activity, 0.0f);
    EXPECT_EQ(empty.startFrame, 3);
    EXPECT_EQ(empty.endFrame, 5);

    DiarizerSegment grown(0, 10, 20, true, 0.08f);
    // Extending only ever widens: 15 lies before the current end and 12 after the current start,
    // so both calls change nothing.
    grown.extendEnd(15);
    grown.extendStart(12);
    EXPECT_EQ(grown.startFrame, 10);
    EXPECT_EQ(grown.endFrame, 20);
    grown.extendEnd(25);
    grown.extendStart(-1);
    EXPECT_EQ(grown.startFrame, -1);
    EXPECT_EQ(grown.endFrame, 25);
}

TEST(DiarizerChunkResult, LookupsInsideTheirBlockOnly) {
    // Two slots: two finalised frames, one tentative.
    const DiarizerChunkResult chunk(40, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.5f, 0.6f}, 1);
    EXPECT_EQ(chunk.tentativeStartFrame(), 42);
    // Values lie frame by frame, at index frame * speakers + speaker: speaker 1 in frame 0 is
    // index 1, speaker 0 in frame 1 is index 2.
    EXPECT_FLOAT_EQ(chunk.probability(1, 0, 2), 0.2f);
    EXPECT_FLOAT_EQ(chunk.probability(0, 1, 2), 0.3f);
    EXPECT_FLOAT_EQ(chunk.tentativeProbability(1, 0, 2), 0.6f);
    // Checking the flat index alone is not enough: speaker 2 in frame 0 maps to index 2, which
    // exists but belongs to speaker 0 of the next frame. Speaker and frame must each be in range.
    for (const auto& [speaker, frame] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {2, 0}, {-1, 0}, {0, -1}}) {
        EXPECT_EQ(chunk.probability(speaker, frame, 2), 0.0f) << speaker << "," << frame;
    }
    EXPECT_EQ(chunk.tentativeProbability(0, 1, 2), 0.0f);
    // A frame count larger than the array must not read past it.
    const DiarizerChunkResult overstated(0, {0.1f, 0.2f}, 5, {}, 3);
    EXPECT_EQ(overstated.probability(0, 3, 2), 0.0f);
    EXPECT_EQ(overstated.tentativeProbability(0, 0, 2), 0.0f);
}

TEST(DiarizerTimelineError, Descriptions) {
    // The text is compared whole, so a change of wording breaks this test; the total comes first
    // and the speaker count second.
    EXPECT_STREQ(DiarizerTimelineError(DiarizerTimelineError::MisalignedFinalizedPredictions{12, 5}).what(),
                 "The number of finalized predictions (12) isn't a multiple of the speaker count (5).");
    EXPECT_STREQ(DiarizerTimelineError(DiarizerTimelineError::MisalignedTentativePredictions{7, 2}).what(),
                 "The number of tentative predictions (7) isn't a multiple of the speaker count (2).");
}

TEST(SegmentScratch, FreshStateMeansNone) {
    const nimbrel::SegmentScratch fresh;
    EXPECT_FALSE(fresh.speaking);
    EXPECT_FALSE(fresh.hasSegment);
    // Segment frames may be negative, so 0 or -1 could be a real position; the smallest 64-bit
    // value stands for "none" instead.
    EXPECT_EQ(fresh.startFrame, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(fresh.endFrame, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(fresh.unmergedStartFrame, std::numeric_limits<std::int64_t>::min());
}

}  // namespace DiarizerTypesTests
